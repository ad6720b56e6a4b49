// What race_explore prints: the table of schedules by outcome, the verdict, and each
// violation by its racing pair with the command that replays it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "race_explore/traced_run.h"

namespace race_explore {

// How the schedules came out. A schedule counts as its outcome; one whose hold had to be
// let go counts as infeasible unless it broke exactly-once (what it did was done).
struct Tally {
  std::size_t schedules = 0;
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t other = 0;
  std::size_t infeasible = 0;

  void count(const ScheduleResult& result);
  std::size_t violations() const { return both + neither; }
};

// The table and the verdict line:
//   schedules  stream  hook  both  neither  other  infeasible
//          41      30     6     3        0      0           2
//   verdict: not exactly once: 3 of 41 schedules delivered twice or not at all
// Runs that cannot be trusted (`untrusted` says why) show nothing, whatever they came to.
std::string table_text(const Tally& tally, const std::string& untrusted = "");

// What the verdict line says after "verdict: ":
//   "exactly once in all 41 schedules", "not exactly once: 3 of 41 schedules delivered
//   twice or not at all", "not shown: 2 of 41 schedules could not tell", and for runs
//   that cannot be trusted "not shown: <why>"
std::string verdict_text(const Tally& tally, const std::string& untrusted = "");

// What a violating schedule broke exactly-once through: its racing pair with the baseline's
// operations ("no racing pair found" when there is none), or its crash point's last change;
// when the baseline itself broke it as this one does (the same outcome): the baseline's.
std::string violation_cause(const ScheduleResult& baseline, const ScheduleResult& result);

// The cause of a violation whose operations order no two of the baseline's other way round.
inline constexpr const char* no_racing_pair = "no racing pair found";

// The violating schedules with one cause: their racing pair (or the crash point's last
// change), in the order first found, the groups with a named cause before those with
// none. `causes` stands beside `results`, each violation's cause; a violation without one
// (a replay's, which has no baseline) is in no group.
struct ViolationGroup {
  std::string cause;
  bool crash = false;
  std::vector<const ScheduleResult*> schedules;
};
// The cause of a violation when the baseline itself breaks exactly-once: each side's
// delivering write and the last read of that side before it, or, for a side that
// delivered nothing, its last operation:
//   "the baseline itself: listener `write(<stdout>)` after listener `openat(q/m, read)`;
//   hook-check `write(<stdout>)` after hook-check `openat(q/m, read)`"
std::string baseline_cause(const std::vector<Operation>& baseline);
inline constexpr const char* baseline_itself = "the baseline itself";

// Of violating schedules, the first whose cause is named, as the report shows it first (the
// first of all when none is named); null when there are none.
const ScheduleResult* shown_first(const ScheduleResult& baseline,
                                  const std::vector<ScheduleResult>& violations);

std::vector<ViolationGroup> violation_groups(const std::vector<ScheduleResult>& results,
                                             const std::vector<std::string>& causes);

// The command that replays `result`'s schedule:  race_explore --replay 'L21!' --restart
std::string replay_command(const ScheduleResult& result);

// The violations grouped by racing pair, first found first, each with its schedules'
// outcomes, its first schedule and the command that replays it; empty without one.
std::string violations_text(const std::vector<ViolationGroup>& groups);

// Warnings for stderr: a side that delivered in no schedule (so that the race between the
// sides was never run, and "exactly once" says little); empty otherwise.
std::string warnings_text(const Tally& tally);

// The reasons schedules could not tell, each once with its count; empty when all could.
std::string reasons_text(const std::vector<ScheduleResult>& results);

}  // namespace race_explore
