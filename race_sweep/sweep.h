// Running the race many times per pause (and nemesis offset), on one or more threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "race_sweep/scenario.h"
#include "race_sweep/tally.h"

namespace race_sweep {

struct SweepPlan {
  std::vector<std::chrono::milliseconds> pauses;
  // The nemesis's offsets; empty without a nemesis.
  std::vector<std::chrono::milliseconds> offsets;
  // Runs per pause and offset.
  std::size_t runs = 0;
  // Runs at the same time.
  std::size_t jobs = 1;
  Settle settle;
  Nemesis nemesis;
  // Messages per run, and how many of them are sent at a time.
  std::size_t messages = 1;
  std::size_t senders = 1;
  // How long the stream is watched after hook-check for a message hook-check delivered.
  std::chrono::milliseconds watch = longest_watch;

  // Each pause with each offset (or alone, without a nemesis): a row of the table.
  std::vector<PauseTally> rows() const;
  // Every run of the plan.
  std::size_t total() const { return rows().size() * runs; }
  // What the run with `index` does: the rows take turns.
  RunShape shape_of(std::size_t index) const;
};

// Makes every run of `plan`, the rows taking turns (so that a drift of the machine over
// the sweep, or an interruption, touches every row alike), at most `plan.jobs` at once.
// `on_record` gets each finished run, one call at a time, in order of completion; when it
// returns false no further run starts (the runs under way still end and are reported).
void run_sweep(const SweepPlan& plan, const std::function<bool(const RunRecord&)>& on_record);

}  // namespace race_sweep
