// Running the race many times per pause, on one or more threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "race_sweep/outcome.h"
#include "race_sweep/scenario.h"

namespace race_sweep {

struct SweepPlan {
  std::vector<std::chrono::milliseconds> pauses;
  // Runs per pause.
  std::size_t runs = 0;
  // Runs at the same time.
  std::size_t jobs = 1;
  Settle settle;
};

// Makes every run of `plan`, the pauses taking turns (so that a drift of the machine over
// the sweep, or an interruption, touches every pause alike), at most `plan.jobs` at once.
// `on_record` gets each finished run, one call at a time, in order of completion; when it
// returns false no further run starts (the runs under way still end and are reported).
void run_sweep(const SweepPlan& plan, const std::function<bool(const RunRecord&)>& on_record);

}  // namespace race_sweep
