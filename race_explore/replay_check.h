// Whether runs can be trusted: a run the tracers could not control, and a schedule whose
// runs do not do the same operations, give no verdict.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "race_explore/explore.h"
#include "race_explore/traced_run.h"

namespace race_explore {

// The first place where two runs' operations differ as a reader compares them (each
// operation's process, call, path and detail as a report shows it, but neither its result
// nor a write's byte count), the runs named `one` and `other`; empty when they are the same.
//   {L openat(a, read)}, {L openat(b, read)}, "run 1", "run 2" -> "operation 1 was
//     listener `openat(a, read)` in run 1 and listener `openat(b, read)` in run 2"
//   {L openat(a, read)}, {}, ... -> "operation 1 was listener `openat(a, read)` in run 1
//     and the end in run 2"
std::string operations_difference(const std::vector<Operation>& one,
                                  const std::vector<Operation>& other, std::string_view one_name,
                                  std::string_view other_name);

// The first run of `results` that the tracers could not control, as "in schedule L5<H: the
// product cannot be traced: ...", or "in the baseline: ..."; empty when none.
std::string first_uncontrolled(const std::vector<ScheduleResult>& results);

// Runs of one schedule that do not replay the first: the first run whose operations
// differ from the first run's, named with the difference; empty when all are the same.
std::string replay_difference(const std::vector<ScheduleResult>& runs);

// The first violating schedule of each cause (`firsts`, with their operations), run once
// more: the first whose operations or outcome differ from its first run, named with the
// difference; empty when every one replays. A violation that does not replay is not a
// finding.
std::string violations_not_replayed(const std::vector<ScheduleResult>& firsts,
                                    const ExploreSettings& settings);

}  // namespace race_explore
