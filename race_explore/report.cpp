// The explorer's table, verdict, violations and reasons.
#include "race_explore/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "race_explore/explore.h"

namespace race_explore {

// The total goes up before the columns are chosen, and each result then lands in exactly one of
// them, so the columns add up to it: 30 + 6 + 3 + 0 + 0 + 2 = 41.
void Tally::count(const ScheduleResult& result) {
  ++schedules;
  // A violating schedule goes on to the switch even when infeasible; otherwise it would be missing
  // from violations() and the verdict could read "exactly once".
  if (!result.violates() && result.infeasible) {
    ++infeasible;
    return;
  }
  switch (result.outcome) {
    case Outcome::stream: ++stream; break;
    case Outcome::hook: ++hook; break;
    case Outcome::both: ++both; break;
    case Outcome::neither: ++neither; break;
    case Outcome::other: ++other; break;
  }
}

// The order of the checks is their precedence. With 3 both and 2 other among 41, the verdict is
// "not exactly once: 3 of 41", as a violation seen outweighs schedules that could not tell; a
// reason not to trust the runs outweighs even that. Infeasible schedules do not change the
// verdict, but stay in the total it names.
std::string verdict_text(const Tally& tally, const std::string& untrusted) {
  if (!untrusted.empty()) return "not shown: " + untrusted;
  if (tally.violations() > 0) {
    return "not exactly once: " + std::to_string(tally.violations()) + " of " +
           std::to_string(tally.schedules) + " schedules delivered twice or not at all";
  }
  // Nothing ran (an interruption before the first schedule ended): nothing was seen.
  if (tally.schedules == 0) return "not shown: no schedule ran";
  if (tally.other > 0) {
    return "not shown: " + std::to_string(tally.other) + " of " + std::to_string(tally.schedules) +
           " schedules could not tell";
  }
  return "exactly once in all " + std::to_string(tally.schedules) + " schedules";
}

std::string table_text(const Tally& tally, const std::string& untrusted) {
  // Room for the largest values: seven numbers of up to 20 digits, six gaps of two spaces, the
  // line feed and the terminator come to 154. The widths in the format follow the headings below,
  // so a renamed column needs both changed.
  char row[160];
  std::snprintf(row, sizeof row, "%9zu  %6zu  %4zu  %4zu  %7zu  %5zu  %10zu\n", tally.schedules,
                tally.stream, tally.hook, tally.both, tally.neither, tally.other, tally.infeasible);
  std::string text = "schedules  stream  hook  both  neither  other  infeasible\n";
  text += row;
  text += "verdict: " + verdict_text(tally, untrusted) + "\n";
  return text;
}

namespace {

// What a crash point ended a process after: the last change it had made in the baseline
// before the operation it was ended at; the crash points after one change group together.
//   "listener ended after `rename(q/m, c/m)`, its last change"
std::string crash_text(const std::vector<Operation>& baseline, const Constraint& crash) {
  const Operation* last_change = nullptr;
  for (const Operation& operation : baseline) {
    if (operation.process != crash.held) continue;
    // Stops before looking at the operation the process was ended at, as that one was not carried
    // out. For a crash before index 5 with changes at 2 and 4 and a read at 3, the change at 4 is
    // kept.
    if (operation.index == crash.before) break;
    if (!operation.only_reads()) last_change = &operation;
  }
  std::string text = std::string(role_name(crash.held.front())) + " ended";
  if (last_change == nullptr) return text + " before its first change";
  const std::string done = last_change->text();
  // The operation's text begins with its role, which `text` already names, so it is cut from the
  // first backquote on. This relies on the text having one: substr throws when find gives npos.
  return text + " after " + done.substr(done.find('`')) + ", its last change";
}

}  // namespace

// The causes are tried from the most certain to the least: a crash point in the schedule, then the
// baseline's own violation, then a racing pair.
std::string violation_cause(const ScheduleResult& baseline, const ScheduleResult& result) {
  const auto crash = std::find_if(result.schedule.begin(), result.schedule.end(),
                                  [](const Constraint& one) { return one.crash; });
  if (crash != result.schedule.end()) return crash_text(baseline.operations, *crash);
  // The baseline's own violation shows again in any order that keeps it; a pair the order
  // moved has nothing to do with it.
  if (baseline.violates() && result.outcome == baseline.outcome) {
    return baseline_cause(baseline.operations);
  }
  const auto pair = racing_pair(baseline.operations, result.operations);
  return pair ? pair->text() : no_racing_pair;
}

std::string baseline_cause(const std::vector<Operation>& baseline) {
  std::string text = std::string(baseline_itself) + ":";
  for (const char side : {'L', 'H'}) {
    // Goes by the key's first letter, so "L", "L/1" and "L2/3" are all the listener's side. The
    // empty check guards front().
    const auto of_side = [side](const Operation& one) {
      return !one.process.empty() && one.process.front() == side;
    };
    // Searches from the end, so a side that delivered more than once is described by its last
    // delivery.
    const auto delivery =
        std::find_if(baseline.rbegin(), baseline.rend(),
                     [&](const Operation& one) { return of_side(one) && one.delivers; });
    text += side == 'L' ? " " : "; ";
    if (delivery == baseline.rend()) {
      const auto last = std::find_if(baseline.rbegin(), baseline.rend(), of_side);
      text += std::string(role_name(side)) + " delivered nothing";
      if (last != baseline.rend()) text += ", its last operation " + last->text();
      continue;
    }
    // Without its byte count, which follows the length of the process ids the token holds:
    // one cause in every run.
    Operation delivered = *delivery;
    delivered.detail = "-";
    text += delivered.text();
    // In a reverse walk, delivery + 1 is the operation just before the delivery, so this finds the
    // side's nearest earlier read.
    const auto read = std::find_if(delivery + 1, baseline.rend(), [&](const Operation& one) {
      return of_side(one) && one.only_reads();
    });
    if (read != baseline.rend()) text += " after " + read->text();
  }
  return text;
}

// The pointer leads into `violations` and is good only as long as that vector is left unchanged.
const ScheduleResult* shown_first(const ScheduleResult& baseline,
                                  const std::vector<ScheduleResult>& violations) {
  if (violations.empty()) return nullptr;
  const auto named =
      std::find_if(violations.begin(), violations.end(), [&baseline](const ScheduleResult& one) {
        return violation_cause(baseline, one) != no_racing_pair;
      });
  return named != violations.end() ? &*named : &violations.front();
}

std::vector<ViolationGroup> violation_groups(const std::vector<ScheduleResult>& results,
                                             const std::vector<std::string>& causes) {
  std::vector<ViolationGroup> groups;
  for (std::size_t at = 0; at < results.size(); ++at) {
    const ScheduleResult& result = results[at];
    // causes[at] is read for violations alone, and needs `causes` to reach that index.
    if (!result.violates() || causes[at].empty()) continue;
    const std::string& cause = causes[at];
    const bool crash = has_crash_point(result.schedule);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&cause](const ViolationGroup& one) { return one.cause == cause; });
    // Takes the iterator insert returns, since growing the vector can invalidate the old one. New
    // groups go to the end, which keeps them in the order first found.
    if (group == groups.end())
      group = groups.insert(groups.end(), ViolationGroup{cause, crash, {}});
    group->schedules.push_back(&result);
  }
  // One bug can show both with its pair and without (a schedule that moved another
  // operation too): what to look at first is the one that names it.
  std::stable_partition(groups.begin(), groups.end(),
                        [](const ViolationGroup& one) { return one.cause != no_racing_pair; });
  return groups;
}

// The quotes matter: a schedule such as L5<H would otherwise make the shell redirect input.
// --restart is added only beside a crash point, as the restart waits for a crash.
std::string replay_command(const ScheduleResult& result) {
  const bool crash = has_crash_point(result.schedule);
  return "race_explore --replay '" + schedule_text(result.schedule) + "'" +
         (crash && result.restart ? " --restart" : "");
}

std::string violations_text(const std::vector<ViolationGroup>& groups) {
  if (groups.empty()) return "";
  // Matched by its beginning, because baseline_cause adds the operations of both sides after it.
  const bool own = std::any_of(groups.begin(), groups.end(), [](const ViolationGroup& one) {
    return one.cause.starts_with(baseline_itself);
  });
  // The first group's kind picks the heading for all of them, and a crash heading goes before the
  // baseline's.
  std::string text = groups.front().crash ? "violations by crash point, first found first:\n"
                     : own                ? "violations by cause, first found first:\n"
                                          : "violations by racing pair, first found first:\n";
  for (const ViolationGroup& group : groups) {
    const ScheduleResult& first = *group.schedules.front();
    std::size_t both = 0;
    // Adds 1 for each schedule that delivered twice. The rest must be neither, since groups hold
    // violations alone: 5 schedules with 3 both print "5 schedules (3 both, 2 neither)".
    for (const ScheduleResult* result : group.schedules) both += result->outcome == Outcome::both;
    const std::size_t neither = group.schedules.size() - both;
    text += "  " + group.cause + "\n";
    text += "    " + std::to_string(group.schedules.size()) +
            (group.schedules.size() == 1 ? " schedule" : " schedules") + " (";
    if (both > 0) text += std::to_string(both) + " both";
    if (both > 0 && neither > 0) text += ", ";
    if (neither > 0) text += std::to_string(neither) + " neither";
    text += "); first " + schedule_text(first.schedule) + ": stream " +
            std::to_string(first.stream_count) + ", hook " + std::to_string(first.hook_count) +
            "\n";
    text += "    replay: " + replay_command(first) + "\n";
  }
  return text;
}

// A schedule that came out as both counts as a delivery for each side, so one such schedule
// silences both warnings. A tally with no deliveries at all gives both.
std::string warnings_text(const Tally& tally) {
  std::string text;
  if (tally.hook + tally.both == 0) {
    text +=
        "race_explore: hook-check delivered in no schedule: the race between the two sides "
        "was never run, however many schedules passed\n";
  }
  if (tally.stream + tally.both == 0) {
    text +=
        "race_explore: the stream delivered in no schedule: the race between the two sides "
        "was never run, however many schedules passed\n";
  }
  return text;
}

std::string reasons_text(const std::vector<ScheduleResult>& results) {
  // The map merges equal messages and sorts them by text, so the list does not depend on the order
  // the schedules ran in.
  std::map<std::string, std::size_t> reasons;
  for (const ScheduleResult& result : results) {
    if (result.outcome == Outcome::other) ++reasons[result.message];
  }
  std::string text;
  for (const auto& [reason, count] : reasons) {
    text += "  " + reason + " (" + std::to_string(count) + ")\n";
  }
  return text.empty() ? text : "schedules that could not tell:\n" + text;
}

}  // namespace race_explore
