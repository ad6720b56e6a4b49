// The JSON lines and the summary document.
#include "race_explore/json_output.h"

#include <nlohmann/json.hpp>

#include "race_explore/part.h"

namespace race_explore {
namespace {

using Json = nlohmann::ordered_json;

// Indent -1 keeps a record on one line, since a line break inside a string is written as an
// escape, so a reader can split the output at line ends. With the replace handler, bytes that are
// not valid UTF-8 become the replacement character; the default handler would throw and lose the
// record.
std::string line_of(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Null stands for "there is none". text_or_empty in merge.cpp turns it back into an empty string,
// so the value survives being written and read again.
Json or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// read_summary looks these keys up by name, so renaming one here makes merging refuse the summary.
// Only the fault may be null; the reader takes a null in another field for an error.
Json conditions_json(const Conditions& conditions) {
  return {{"product", conditions.product},   {"fault", or_null(conditions.fault)},
          {"mode", conditions.mode},         {"restart", conditions.restart},
          {"depth", conditions.depth},       {"jobs", conditions.jobs},
          {"quiet_ms", conditions.quiet_ms}, {"time", conditions.time},
          {"started", conditions.started}};
}

// These counts are for readers of the output. A merge does not read them back but starts from the
// outcome of each schedule.
Json tally_json(const Tally& tally) {
  return {{"schedules", tally.schedules},
          {"stream", tally.stream},
          {"hook", tally.hook},
          {"both", tally.both},
          {"neither", tally.neither},
          {"other", tally.other},
          {"infeasible", tally.infeasible}};
}

// What a schedule came to, as its JSON line and the summary both tell it.
Json outcome_json(const ScheduleResult& result) {
  // The schedule and the outcome are written as text that parse_schedule and outcome_of must be
  // able to read back when parts are merged.
  return {{"schedule", schedule_text(result.schedule)},
          {"outcome", std::string(stream_hook_race::outcome_name(result.outcome))},
          {"stream_count", result.stream_count},
          {"hook_count", result.hook_count},
          {"infeasible", result.infeasible},
          {"message", or_null(result.message)}};
}

// Runs that cannot be trusted (`untrusted` says why) show nothing, whatever they came to.
bool exactly_once(const Tally& tally, const std::string& untrusted) {
  // One run that ended as other is enough to withhold the claim, even with no violation, because
  // it did not show what was delivered.
  return untrusted.empty() && tally.violations() == 0 && tally.other == 0;
}

std::string verdict(const Tally& tally, const std::string& untrusted) {
  return untrusted.empty() ? verdict_text(tally) : "no verdict: " + untrusted;
}

}  // namespace

std::string conditions_line(const Conditions& conditions) {
  Json json = {{"record", "exploration"}};
  // The ordered object appends new keys, so "record" stays first and a reader can tell the kind of
  // line from its start.
  json.update(conditions_json(conditions));
  return line_of(json);
}

std::string schedule_line(const ScheduleResult& result) {
  // Made an array explicitly, so that a schedule without operations writes [] and not null.
  Json operations = Json::array();
  for (const Operation& operation : result.operations) {
    operations.push_back({{"process", operation.process},
                          {"index", operation.index},
                          {"call", operation.call},
                          {"object", operation.object},
                          {"detail", operation.detail},
                          {"result", operation.result},
                          {"delivers", operation.delivers}});
  }
  Json line = {{"record", "schedule"}};
  line.update(outcome_json(result));
  // The operations go last because they are the long part of the line. They appear only here: the
  // summary document leaves them out.
  line.update({{"run_ms", result.run_ms}, {"notes", result.notes}, {"operations", operations}});
  return line_of(line);
}

std::string end_line(const std::string& ended, const Tally& tally, const std::string& untrusted) {
  return line_of({{"record", "end"},
                  {"ended", ended},
                  {"exactly_once", exactly_once(tally, untrusted)},
                  {"counts", tally_json(tally)},
                  {"verdict", verdict(tally, untrusted)}});
}

std::string summary_document(const Conditions& conditions, const std::string& ended,
                             const Part& part) {
  // Counted from this part's own results, so for one shard the counts and the verdict cover that
  // shard and not the whole list.
  const Tally tally = part_tally(part);
  const std::string& untrusted = part.untrusted;
  Json violations = Json::array();
  // Results and causes are matched by index, so both vectors must have the same length and order.
  for (const ViolationGroup& group : violation_groups(part.results, part.causes)) {
    const ScheduleResult& first = *group.schedules.front();
    std::size_t both = 0;
    // Each match adds one, and "neither" below is the remainder: of 5 schedules with 2 both, 3 are
    // neither. That holds only while a group contains no other outcome.
    for (const ScheduleResult* result : group.schedules) both += result->outcome == Outcome::both;
    // The crash flag is tested before the text, so a crash group is called a crash point whatever
    // its cause begins with.
    violations.push_back(
        {{"cause", group.crash                                ? "crash point"
                   : group.cause.starts_with(baseline_itself) ? "baseline"
                                                              : "racing pair"},
         {"text", group.cause},
         {"schedules", group.schedules.size()},
         {"both", both},
         {"neither", group.schedules.size() - both},
         {"first", schedule_text(first.schedule)},
         {"first_counts", {{"stream", first.stream_count}, {"hook", first.hook_count}}},
         {"replay", replay_command(first)}});
  }
  Json schedules = Json::array();
  // Positions, results and causes are parallel vectors: one index must mean the same schedule in
  // all three. The position is written out because a shard's schedules need not be neighbours in
  // the list.
  for (std::size_t at = 0; at < part.results.size(); ++at) {
    Json schedule = {{"position", part.positions[at]}};
    schedule.update(outcome_json(part.results[at]));
    schedule["cause"] = or_null(part.causes[at]);
    schedules.push_back(schedule);
  }
  // The race counts as exercised when each side delivered in at least one schedule, not
  // necessarily the same one. With stream 3, hook 0 and both 0 it is false; a single both makes it
  // true, as it counts for either side. "shard", "list" and "schedules" carry what read_summary
  // needs to rebuild the part.
  const Json document = {
      {"conditions", conditions_json(conditions)},
      {"ended", ended},
      {"interrupted", part.interrupted},
      {"baseline_operations", part.baseline_operations},
      {"counts", tally_json(tally)},
      {"exactly_once", exactly_once(tally, untrusted)},
      {"race_exercised", tally.stream + tally.both > 0 && tally.hook + tally.both > 0},
      {"verdict", verdict(tally, untrusted)},
      {"untrusted", or_null(untrusted)},
      {"violations", violations},
      {"shard", {{"part", part.shard.part}, {"parts", part.shard.parts}}},
      {"list",
       {{"schedules", part.list_size},
        {"fingerprint", part.fingerprint},
        {"constraints", part.constraints},
        {"rounds", part.rounds},
        {"baseline_outcome", std::string(stream_hook_race::outcome_name(part.baseline_outcome))},
        {"baseline_notes", part.baseline_notes}}},
      {"schedules", schedules}};
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace race_explore
