// The ends of race_explore's runs: the exit status, the report of an exploration's part,
// a replay's runs, and a merge of parts.
#include "race_explore/modes.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "race_explore/merge.h"
#include "race_explore/names.h"
#include "race_explore/replay_check.h"
#include "race_explore/report.h"
#include "race_explore/svg.h"
#include "stream_hook_race/text.h"

namespace race_explore {
namespace {

// Ends each kind of run: it prints the report, completes the output files and picks the exit
// status. An exploration and a merge both go through finish, the merge with a Part rebuilt from
// files instead of from runs; a replay builds its own Part from its results and prints a table
// instead. On each path the outputs are finished before status_of is asked, because a failure in
// the last writes has to show in the status.
std::string outcome_line(const ScheduleResult& result) {
  std::string line = schedule_text(result.schedule) + ": " +
                     std::string(stream_hook_race::outcome_name(result.outcome)) + " (stream " +
                     std::to_string(result.stream_count) + ", hook " +
                     std::to_string(result.hook_count) + ")";
  if (result.infeasible) line += ", infeasible";
  if (!result.message.empty()) line += ": " + result.message;
  return line + "\n";
}

}  // namespace

// The exit status of schedules with `tally`, their outputs written; 2 when the runs
// cannot be trusted (`untrusted` says why: a run the tracers could not control, a
// schedule that did not replay), whatever they came to.
int status_of(const Tally& tally, const Outputs& outputs, const std::string& untrusted) {
  if (!untrusted.empty()) {
    std::cerr << "race_explore: " << untrusted << "; no verdict can be given\n";
    return uncontrolled;
  }
  if (outputs.failure()) {
    std::cerr << "race_explore: " << *outputs.failure() << "\n";
    return uncontrolled;
  }
  if (tally.violations() > 0) return violated;
  // No schedule, or one that could not tell: nothing shows the guarantee kept.
  return tally.other > 0 || tally.schedules == 0 ? uncontrolled : 0;
}

int replay(const Settings& settings, const Conditions& conditions, const ExploreSettings& explore,
           Outputs& outputs, SoFar& so_far) {
  const std::vector<Schedule> schedules(settings.runs, *settings.replay);
  Tally tally;
  so_far.begin("", schedules.size(), false);
  so_far.set_part({.list_size = schedules.size(), .fingerprint = list_fingerprint(schedules)});
  auto results = run_schedules(
      schedules, explore, [&tally, &settings, &outputs, &so_far](const ScheduleResult& result) {
        // The runs are of one schedule: each stands in the list in the order it ended.
        const std::size_t position = tally.schedules;
        tally.count(result);
        outputs.schedule(result);
        std::string lines = outcome_line(result);
        if (settings.operations) {
          for (const Operation& operation : result.operations) {
            lines += "  " + operation_name(operation.process, operation.index) + "  " +
                     operation.text() + " = " + std::to_string(operation.result) + "\n";
          }
        }
        so_far.add(position, result, "", lines);
      });
  so_far.close();
  // A replay has no baseline to name its violations' causes by.
  Part part{.list_size = results.size(),
            .fingerprint = list_fingerprint(schedules),
            .baseline_operations = results.front().operations.size(),
            .baseline_outcome = results.front().outcome,
            .baseline_notes = results.front().notes,
            .positions = std::vector<std::size_t>(results.size()),
            .results = results,
            .causes = std::vector<std::string>(results.size())};
  std::iota(part.positions.begin(), part.positions.end(), std::size_t{0});
  // The product's generated names, as two of the runs wrote them differently, are compared
  // as placeholders.
  if (results.size() >= 2) {
    const auto shapes = learn_name_shapes(results[0].operations, results[1].operations);
    for (ScheduleResult& result : results) write_shaped_names(result.operations, shapes);
  }
  part.untrusted = first_uncontrolled(results);
  if (part.untrusted.empty()) part.untrusted = replay_difference(results);
  // A schedule that never applied shows nothing of its order, whatever the runs came to;
  // a violation is shown whatever the order was.
  if (part.untrusted.empty() && tally.violations() == 0) {
    const auto unmet = std::find_if(results.begin(), results.end(), [](const ScheduleResult& one) {
      return one.infeasible && one.outcome != Outcome::other && !one.message.empty();
    });
    if (unmet != results.end()) {
      part.untrusted = schedule_text(unmet->schedule) + " cannot be replayed: " + unmet->message;
    }
  }
  std::cout << table_text(tally, part.untrusted) << reasons_text(results) << std::flush;
  outputs.finish(
      part, outputs.wants_picture() ? replay_svg(product_label(conditions), results.front()) : "");
  so_far.report_written();
  return status_of(tally, outputs, part.untrusted);
}

int finish(const Conditions& conditions, const Part& part, Outputs& outputs, SoFar* so_far,
           const std::string& picture) {
  if (so_far != nullptr) so_far->close();
  std::cout << part_report(conditions, part) << std::flush;
  const Tally tally = part_tally(part);
  // Whether each side delivered somewhere is a question for the whole list, not a part's.
  if (part.shard.parts == 1) std::cerr << warnings_text(tally) << std::flush;
  std::cout << notes_text(part) << std::flush;
  outputs.finish(part, picture);
  if (so_far != nullptr) so_far->report_written();
  return status_of(tally, outputs, part.untrusted);
}

int merge(const Settings& settings) {
  // All the files are read before any is parsed, and the first one that cannot be read ends the
  // merge.
  std::vector<std::pair<std::string, std::string>> documents;
  for (const std::string& path : settings.merge) {
    auto text = platform::read_file(path);
    if (!text) {
      std::cerr << "race_explore: --merge: "
                << platform::describe_error(text.error(), "cannot read " + path) << "\n";
      return uncontrolled;
    }
    documents.emplace_back(path, std::move(*text));
  }
  auto merged = merge_summaries(documents);
  if (const auto* failed = std::get_if<std::string>(&merged)) {
    std::cerr << "race_explore: --merge: " << *failed << "\n";
    return uncontrolled;
  }
  const Summary& whole = std::get<Summary>(merged);
  Outputs outputs;
  // Opened only once the merge has succeeded, so a refused merge does not touch the summary's
  // path. The empty paths leave the JSON lines and the picture unwritten.
  if (const auto failed = outputs.open("", settings.summary_path, "", whole.conditions)) {
    std::cerr << "race_explore: " << *failed << "\n";
    return uncontrolled;
  }
  return finish(whole.conditions, whole.part, outputs, nullptr, "");
}

}  // namespace race_explore
