// What a sweep runs: its pauses and nemesis offsets, how many runs of each, and how each
// run is made. The command line reads it, the conditions record it and the sweep follows
// it.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "race_sweep/scenario.h"
#include "race_sweep/tally.h"

namespace race_sweep {

// Its defaults are those of a command line that sets none of it.
struct SweepPlan {
  // Runs per pause and offset.
  std::size_t runs = 100;
  // The pauses between the send and hook-check, in ms.
  std::vector<long long> pauses = {0, 10, 25, 50, 100, 200};
  // Runs at the same time.
  std::size_t jobs = 1;
  Settle settle;
  // A fault in every run, and its offsets in ms after the send ended (empty without a
  // nemesis).
  Nemesis nemesis;
  std::vector<long long> offsets;
  // Messages per run, and how many of them are sent at a time (no more than messages).
  std::size_t messages = 1;
  std::size_t senders = 1;
  // How long the stream is watched, after hook-check, for a message hook-check delivered.
  std::chrono::milliseconds watch = longest_watch;

  // Each pause with each offset (or alone, without a nemesis): a row of the table.
  std::vector<PauseTally> rows() const;
  // Every run of the plan.
  std::size_t total() const { return rows().size() * runs; }
  // What the run with `index` does: the rows take turns.
  RunShape shape_of(std::size_t index) const;
};

}  // namespace race_sweep
