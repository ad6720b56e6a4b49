// The JSON lines and the summary document.
#include "race_explore/json_output.h"

#include <nlohmann/json.hpp>

namespace race_explore {
namespace {

using Json = nlohmann::ordered_json;

std::string line_of(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json conditions_json(const Conditions& conditions) {
  return {{"product", conditions.product}, {"fault", or_null(conditions.fault)},
          {"mode", conditions.mode},       {"depth", conditions.depth},
          {"jobs", conditions.jobs},       {"quiet_ms", conditions.quiet_ms},
          {"started", conditions.started}};
}

Json tally_json(const Tally& tally) {
  return {{"schedules", tally.schedules},
          {"stream", tally.stream},
          {"hook", tally.hook},
          {"both", tally.both},
          {"neither", tally.neither},
          {"other", tally.other},
          {"infeasible", tally.infeasible}};
}

}  // namespace

std::string conditions_line(const Conditions& conditions) {
  Json json = {{"record", "exploration"}};
  json.update(conditions_json(conditions));
  return line_of(json);
}

std::string schedule_line(const ScheduleResult& result) {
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
  return line_of({{"record", "schedule"},
                  {"schedule", schedule_text(result.schedule)},
                  {"outcome", std::string(stream_hook_race::outcome_name(result.outcome))},
                  {"stream_count", result.stream_count},
                  {"hook_count", result.hook_count},
                  {"infeasible", result.infeasible},
                  {"message", or_null(result.message)},
                  {"run_ms", result.run_ms},
                  {"notes", result.notes},
                  {"operations", operations}});
}

std::string end_line(const std::string& ended, const Tally& tally) {
  return line_of({{"record", "end"},
                  {"ended", ended},
                  {"exactly_once", tally.violations() == 0 && tally.other == 0},
                  {"counts", tally_json(tally)},
                  {"verdict", verdict_text(tally)}});
}

std::string summary_document(const Conditions& conditions, const std::string& ended,
                             const Tally& tally, const ScheduleResult& baseline,
                             const std::vector<ScheduleResult>& results) {
  Json violations = Json::array();
  for (const ViolationGroup& group : violation_groups(baseline, results)) {
    const ScheduleResult& first = *group.schedules.front();
    std::size_t both = 0;
    for (const ScheduleResult* result : group.schedules) both += result->outcome == Outcome::both;
    violations.push_back(
        {{"cause", group.crash ? "crash point" : "racing pair"},
         {"text", group.cause},
         {"schedules", group.schedules.size()},
         {"both", both},
         {"neither", group.schedules.size() - both},
         {"first", schedule_text(first.schedule)},
         {"first_counts", {{"stream", first.stream_count}, {"hook", first.hook_count}}},
         {"replay", "race_explore --replay '" + schedule_text(first.schedule) + "'"}});
  }
  const Json document = {
      {"conditions", conditions_json(conditions)},
      {"ended", ended},
      {"baseline_operations", baseline.operations.size()},
      {"counts", tally_json(tally)},
      {"exactly_once", tally.violations() == 0 && tally.other == 0},
      {"race_exercised", tally.stream + tally.both > 0 && tally.hook + tally.both > 0},
      {"verdict", verdict_text(tally)},
      {"violations", violations}};
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace race_explore
