// Running the race many times per pause (and nemesis offset), on one or more threads.
#pragma once

#include <functional>

#include "race_sweep/plan.h"
#include "race_sweep/tally.h"

namespace race_sweep {

// Makes every run of `plan`, the rows taking turns (so that a drift of the machine over
// the sweep, or an interruption, touches every row alike), at most `plan.jobs` at once.
// `on_record` gets each finished run, one call at a time, in order of completion; when it
// returns false no further run starts (the runs under way still end and are reported).
void run_sweep(const SweepPlan& plan, const std::function<bool(const RunRecord&)>& on_record);

}  // namespace race_sweep
