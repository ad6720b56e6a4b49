// The ends of race_explore's runs: the exit status, the report of an exploration's part,
// a replay's runs, and a merge of parts.
#pragma once

#include <string>

#include "race_explore/command_line.h"
#include "race_explore/explore.h"
#include "race_explore/outputs.h"
#include "race_explore/part.h"
#include "race_explore/so_far.h"

namespace race_explore {

inline constexpr int violated = 101;
inline constexpr int uncontrolled = 2;

// The exit status of schedules with `tally`, their outputs written; 2 when the runs
// cannot be trusted (`untrusted` says why: a run the tracers could not control, a
// schedule that did not replay), whatever they came to.
int status_of(const Tally& tally, const Outputs& outputs, const std::string& untrusted);

// What an exploration prints and writes once its part is counted, `picture` the SVG asked
// for (empty when none is); its exit status.
int finish(const Conditions& conditions, const Part& part, Outputs& outputs, SoFar* so_far,
           const std::string& picture);

// Runs the schedule `settings.replay` `settings.runs` times, each run's outcome (and with
// --operations its operations) printed as it ends; its exit status.
int replay(const Settings& settings, const Conditions& conditions, const ExploreSettings& explore,
           Outputs& outputs, SoFar& so_far);

// Merges the parts' summaries and reports the whole as one exploration would.
int merge(const Settings& settings);

}  // namespace race_explore
