// What an exploration prints for its part.
#include "race_explore/part.h"

namespace race_explore {

// Counts the part's own results, so for one part of several the totals are that part's and not the
// whole list's. With no results every column stays 0, which the verdict line turns into "no
// schedule ran" unless the part is untrusted.
Tally part_tally(const Part& part) {
  Tally tally;
  for (const ScheduleResult& result : part.results) tally.count(result);
  return tally;
}

std::string part_report(const Conditions& conditions, const Part& part) {
  const bool crash = conditions.mode == "crash-listener";
  if (part.rounds == 0) {
    // Nothing but the baseline ran: it broke exactly-once itself.
    return "race_explore: the baseline (" + std::to_string(part.baseline_operations) +
           " operations, " + std::string(stream_hook_race::outcome_name(part.baseline_outcome)) +
           ") breaks exactly-once itself, so no schedule was explored (--all explores them "
           "too), quiet time " +
           std::to_string(conditions.quiet_ms) + " ms" +
           (conditions.time == "virtual" ? " on the virtual clock" : "") + "\n" +
           table_text(part_tally(part), part.untrusted) +
           violations_text(violation_groups(part.results, part.causes));
  }
  // list_size counts the baseline too, so a list of 41 prints "40 schedules". It must be at least
  // 1 here, as the subtraction is unsigned and would wrap at 0.
  std::string text = "race_explore: the baseline (" + std::to_string(part.baseline_operations) +
                     " operations, " +
                     std::string(stream_hook_race::outcome_name(part.baseline_outcome)) + ") and " +
                     std::to_string(part.list_size - 1) + " schedules " +
                     (crash ? std::string("with the listener crashed") +
                                  (conditions.restart ? " and started again" : "")
                            : "at depth " + std::to_string(conditions.depth)) +
                     " (" + std::to_string(part.constraints) + " constraints found in " +
                     std::to_string(part.rounds) + (part.rounds == 1 ? " round" : " rounds") +
                     "), quiet time " + std::to_string(conditions.quiet_ms) + " ms" +
                     (conditions.time == "virtual" ? " on the virtual clock" : "") + "\n";
  // Here the baseline is not taken off: with a list of 41, a first part holding 11 results prints
  // "11 of the 41 runs", under a headline that says 40 schedules.
  if (part.shard.parts > 1) {
    text += "race_explore: part " + std::to_string(part.shard.part) + " of " +
            std::to_string(part.shard.parts) + ": " + std::to_string(part.results.size()) +
            " of the " + std::to_string(part.list_size) +
            " runs (the baseline is the first) are counted here; --merge the parts' summaries "
            "for the whole\n";
  }
  // The groups point into part.results and read part.causes by the same index, so the two must
  // stay equally long and in step. The violations and the reasons are each empty text when there
  // are none, which leaves just the headline and the table.
  return text + table_text(part_tally(part), part.untrusted) +
         violations_text(violation_groups(part.results, part.causes)) + reasons_text(part.results);
}

std::string notes_text(const Part& part) {
  std::string text;
  for (const std::string& note : part.baseline_notes) text += "note: " + note + "\n";
  return text;
}

}  // namespace race_explore
