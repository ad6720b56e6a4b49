// Comparing runs of one schedule, and running each violation once more.
#include "race_explore/replay_check.h"

#include <algorithm>

#include "race_explore/report.h"
#include "stream_hook_race/delivery.h"

namespace race_explore {
namespace {

// An operation as runs are compared: a write's byte count left out, as it may change with
// the length of a process id the product writes (a pid file), which no schedule decides.
std::string compared_text(const Operation& operation) {
  // A detail made of digits alone is taken as a byte count. The empty check is needed because
  // all_of is true for an empty range. So "12" and "13" compare equal, while "read" against
  // "write" still differs.
  const bool count =
      !operation.detail.empty() && std::all_of(operation.detail.begin(), operation.detail.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
  if (!count) return operation.text();
  // Cleared on a copy, as the caller prints the operation with its detail when it reports a
  // difference.
  Operation without = operation;
  without.detail.clear();
  return without.text();
}

// A schedule without constraints holds nothing back, which is what makes it the baseline.
std::string schedule_name(const Schedule& schedule) {
  return schedule.empty() ? "the baseline" : "schedule " + schedule_text(schedule);
}

}  // namespace

std::string operations_difference(const std::vector<Operation>& one,
                                  const std::vector<Operation>& other, std::string_view one_name,
                                  std::string_view other_name) {
  const std::size_t shared = std::min(one.size(), other.size());
  // Goes one past the last shared operation, so that a run which is merely longer is noticed. With
  // 3 and 5 operations and the first 3 alike, at == 3 gives "operation 4 was the end in" the one
  // and the fourth operation in the other. At that index at least one run has ended, so the loop
  // decides there at the latest.
  for (std::size_t at = 0; at <= shared; ++at) {
    const bool one_ended = at == one.size();
    const bool other_ended = at == other.size();
    if (one_ended && other_ended) return "";
    // The two end checks must come first: they keep the indexing inside both lists.
    if (!one_ended && !other_ended && compared_text(one[at]) == compared_text(other[at])) continue;
    // The full text is shown, byte count included, though the comparison left the count out.
    const std::string a = one_ended ? "the end" : one[at].text();
    const std::string b = other_ended ? "the end" : other[at].text();
    return "operation " + std::to_string(at + 1) + " was " + a + " in " + std::string(one_name) +
           " and " + b + " in " + std::string(other_name);
  }
  return "";
}

std::string first_uncontrolled(const std::vector<ScheduleResult>& results) {
  for (const ScheduleResult& result : results) {
    if (!result.uncontrolled.empty()) {
      return "in " + schedule_name(result.schedule) + ": " + result.uncontrolled;
    }
  }
  return "";
}

// The first run is the reference, so the loop starts at index 1, which is named "run 2". With no
// runs or a single one the loop body is never entered, and the answer is empty. Operations alone
// are compared here, not outcomes.
std::string replay_difference(const std::vector<ScheduleResult>& runs) {
  for (std::size_t run = 1; run < runs.size(); ++run) {
    const std::string name = "run " + std::to_string(run + 1);
    const std::string difference =
        operations_difference(runs.front().operations, runs[run].operations, "run 1", name);
    if (!difference.empty()) {
      return name + " of " + schedule_name(runs.front().schedule) +
             " did other operations than run 1: " + difference;
    }
  }
  return "";
}

std::string violations_not_replayed(const std::vector<ScheduleResult>& firsts,
                                    const ExploreSettings& settings) {
  std::vector<Schedule> schedules;
  for (const ScheduleResult& first : firsts) schedules.push_back(first.schedule);
  if (schedules.empty()) return "";
  // The second results are matched to `firsts` by index, so they must come back in the order of
  // `schedules`.
  const auto again = run_schedules(schedules, settings, [](const ScheduleResult&) {});
  for (std::size_t at = 0; at < again.size(); ++at) {
    const ScheduleResult& first = firsts[at];
    const std::string name = schedule_name(first.schedule);
    // What the second run could not hold is the reason, not the product's timing.
    if (!again[at].uncontrolled.empty()) {
      return "in the second run of " + name + ": " + again[at].uncontrolled;
    }
    // Operations are compared before outcomes: the first operation that went differently says more
    // than the outcome it led to.
    std::string difference = operations_difference(first.operations, again[at].operations,
                                                   "its first run", "its second");
    // Equal operations do not settle it, since the comparison ignores their results and byte
    // counts; the outcome can still differ.
    if (difference.empty() && first.outcome != again[at].outcome) {
      difference =
          std::string("it came out ") + std::string(stream_hook_race::outcome_name(first.outcome)) +
          " in its first run and " +
          std::string(stream_hook_race::outcome_name(again[at].outcome)) + " in its second";
    }
    if (!difference.empty()) return name + " broke exactly-once but did not replay: " + difference;
  }
  return "";
}

}  // namespace race_explore
