// The summaries read back, checked against each other and merged.
#include "race_explore/merge.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace race_explore {
namespace {

using Json = nlohmann::json;

// Compares against outcome_name, so the spelling is kept in one place. A new outcome must be added
// to this list too, or summaries that contain it are refused. The exception for an unknown name
// ends up as read_summary's error text.
Outcome outcome_of(const std::string& name) {
  for (const Outcome outcome :
       {Outcome::stream, Outcome::hook, Outcome::both, Outcome::neither, Outcome::other}) {
    if (stream_hook_race::outcome_name(outcome) == name) return outcome;
  }
  throw std::runtime_error("'" + name + "' is not an outcome");
}

// Accepts null or a string; another type throws, which read_summary reports as a malformed
// summary.
std::string text_or_empty(const Json& json) {
  return json.is_null() ? std::string() : json.get<std::string>();
}

// What the parts of one exploration share, each as a reader compares it.
std::vector<std::pair<std::string, std::string>> identity_of(const Summary& summary) {
  // The entries must keep a fixed number and order, because merge_summaries compares two of these
  // lists index by index and uses the first of each pair in its message. Jobs and start time are
  // left out, so parts may differ in them.
  const Conditions& conditions = summary.conditions;
  const Part& part = summary.part;
  return {
      {"product", conditions.product},
      {"stand-in fault", conditions.fault.empty() ? "none" : conditions.fault},
      {"mode", conditions.mode},
      {"restart", conditions.restart ? "yes" : "no"},
      {"depth", std::to_string(conditions.depth)},
      {"quiet time", std::to_string(conditions.quiet_ms) + " ms"},
      {"clock", conditions.time},
      {"number of parts", std::to_string(part.shard.parts)},
      {"list's size", std::to_string(part.list_size)},
      {"list's fingerprint", part.fingerprint},
      {"constraints found", std::to_string(part.constraints)},
      {"rounds", std::to_string(part.rounds)},
      {"baseline's operations", std::to_string(part.baseline_operations)},
      {"baseline's outcome", std::string(stream_hook_race::outcome_name(part.baseline_outcome))}};
}

// Why `part`'s schedules are not its share of the list, or nothing.
std::string share_problem(const Part& part) {
  // The size of the share is counted by asking the shard about each position, so it follows the
  // same rule that chose which schedules to run.
  std::size_t expected = 0;
  for (std::size_t position = 0; position < part.list_size; ++position) {
    expected += part.shard.holds(position);
  }
  for (std::size_t at = 0; at < part.positions.size(); ++at) {
    const std::size_t position = part.positions[at];
    // Positions must strictly ascend, which also rules out duplicates. Together with the range and
    // share tests, this makes the count below sufficient: distinct positions from the share, as
    // many as the share has, are the whole share.
    if (position >= part.list_size || !part.shard.holds(position) ||
        (at > 0 && position <= part.positions[at - 1])) {
      return "holds schedule " + std::to_string(position) + ", which is not in its share";
    }
  }
  // Catches gaps the loop lets through. If the share is 0, 2, 4 and the part holds 0 and 4, both
  // pass above, but 2 is not 3.
  if (part.positions.size() != expected) {
    return "holds " + std::to_string(part.positions.size()) + " schedules, not the " +
           std::to_string(expected) + " of its share";
  }
  return "";
}

}  // namespace

// Bad JSON, a missing key, a wrong type or an unknown name throws inside, and the catch turns it
// into the returned text. Callers therefore check which alternative they got and need no handler
// for these.
std::variant<Summary, std::string> read_summary(const std::string& text) {
  try {
    const Json json = Json::parse(text);
    Summary summary;
    const Json& conditions = json.at("conditions");
    summary.conditions = {.product = conditions.at("product").get<std::string>(),
                          .fault = text_or_empty(conditions.at("fault")),
                          .mode = conditions.at("mode").get<std::string>(),
                          .restart = conditions.at("restart").get<bool>(),
                          .depth = conditions.at("depth").get<std::size_t>(),
                          .jobs = conditions.at("jobs").get<std::size_t>(),
                          .quiet_ms = conditions.at("quiet_ms").get<long long>(),
                          .time = conditions.at("time").get<std::string>(),
                          .started = conditions.at("started").get<std::string>()};
    Part& part = summary.part;
    part.shard = {.part = json.at("shard").at("part").get<std::size_t>(),
                  .parts = json.at("shard").at("parts").get<std::size_t>()};
    // Parts are numbered from 1. merge_summaries uses the number less one as an index, so 0 or a
    // number above the count must not get past here. A count of 0 is refused as well, since no
    // part number fits it.
    if (part.shard.part < 1 || part.shard.part > part.shard.parts) {
      return "its part " + shard_text(part.shard) + " is not one of its parts";
    }
    const Json& list = json.at("list");
    part.list_size = list.at("schedules").get<std::size_t>();
    part.fingerprint = list.at("fingerprint").get<std::string>();
    part.constraints = list.at("constraints").get<std::size_t>();
    part.rounds = list.at("rounds").get<std::size_t>();
    part.baseline_operations = json.at("baseline_operations").get<std::size_t>();
    part.baseline_outcome = outcome_of(list.at("baseline_outcome").get<std::string>());
    part.baseline_notes = list.at("baseline_notes").get<std::vector<std::string>>();
    // These two keys may be absent, in which case the part keeps its default values. The keys read
    // with at() alone are required.
    if (json.contains("untrusted")) part.untrusted = text_or_empty(json.at("untrusted"));
    if (json.contains("interrupted")) part.interrupted = json.at("interrupted").get<bool>();
    for (const Json& one : json.at("schedules")) {
      const std::string schedule_name = one.at("schedule").get<std::string>();
      const auto schedule = parse_schedule(schedule_name);
      // Thrown rather than returned, so that the message gets the same prefix as other malformed
      // content.
      if (!schedule) throw std::runtime_error("'" + schedule_name + "' is not a schedule");
      ScheduleResult result;
      result.schedule = *schedule;
      result.outcome = outcome_of(one.at("outcome").get<std::string>());
      result.stream_count = one.at("stream_count").get<std::size_t>();
      result.hook_count = one.at("hook_count").get<std::size_t>();
      result.infeasible = one.at("infeasible").get<bool>();
      result.message = text_or_empty(one.at("message"));
      // The three vectors grow together, once per schedule, which keeps their indexes aligned. The
      // file's order is kept as it is; share_problem later insists that it ascends.
      part.positions.push_back(one.at("position").get<std::size_t>());
      part.causes.push_back(text_or_empty(one.at("cause")));
      part.results.push_back(std::move(result));
    }
    return summary;
  } catch (const std::exception& error) {
    return std::string("not a race_explore summary: ") + error.what();
  }
}

// Each document is first read and judged alone, then compared with the first one, then the set is
// checked for repeated and missing parts, and only then are the schedules joined. The first
// problem found is returned as text, and nothing is merged.
std::variant<Summary, std::string> merge_summaries(
    const std::vector<std::pair<std::string, std::string>>& named_documents) {
  std::vector<Summary> summaries;
  for (const auto& [name, text] : named_documents) {
    auto read = read_summary(text);
    if (const auto* failed = std::get_if<std::string>(&read)) return name + ": " + *failed;
    Summary& summary = std::get<Summary>(read);
    if (summary.conditions.mode == "replay") {
      return name + ": a replay's summary, not a part of an exploration";
    }
    // A part that was interrupted holds only some of its schedules.
    if (summary.part.interrupted) {
      return name + ": part " + std::to_string(summary.part.shard.part) + " of " +
             std::to_string(summary.part.shard.parts) + " was interrupted after " +
             std::to_string(summary.part.results.size()) + " of its schedules: run that part again";
    }
    // A part that gave no verdict makes none of the whole.
    if (!summary.part.untrusted.empty()) {
      return name + ": part " + std::to_string(summary.part.shard.part) + " of " +
             std::to_string(summary.part.shard.parts) +
             " gave no verdict: " + summary.part.untrusted;
    }
    // Done after the check for interruption, since an interrupted part would usually fail here
    // too, with a count that does not tell the reason.
    if (const std::string problem = share_problem(summary.part); !problem.empty()) {
      return name + ": part " + std::to_string(summary.part.shard.part) + " of " +
             std::to_string(summary.part.shard.parts) + " " + problem;
    }
    // Every document either gets here or ends the merge, so summaries[i] belongs to
    // named_documents[i]. The loops below rely on that to name the document at fault.
    summaries.push_back(std::move(summary));
  }
  // Must come before the calls to front() below, which need at least one element.
  if (summaries.empty()) return std::string("no summary to merge");
  const std::string& first_name = named_documents.front().first;
  const auto first_identity = identity_of(summaries.front());
  const std::size_t parts = summaries.front().part.shard.parts;
  // One slot for each part, holding the name of the document that supplied it, or null while none
  // has.
  std::vector<const std::string*> named_part(parts, nullptr);
  for (std::size_t at = 0; at < summaries.size(); ++at) {
    const std::string& name = named_documents[at].first;
    const auto identity = identity_of(summaries[at]);
    // The number of parts is among the compared fields, so once this loop passes, the part number
    // is within named_part, which was sized from the first summary. The loop must therefore stay
    // ahead of the indexing below.
    for (std::size_t field = 0; field < identity.size(); ++field) {
      if (identity[field].second != first_identity[field].second) {
        return name + " differs from " + first_name + " in the " + identity[field].first + ": " +
               identity[field].second + ", not " + first_identity[field].second;
      }
    }
    // A reference to the slot itself, so the assignment below fills named_part.
    const std::string*& holder = named_part[summaries[at].part.shard.part - 1];
    if (holder != nullptr) {
      return name + " and " + *holder + " are both part " +
             std::to_string(summaries[at].part.shard.part) + " of " + std::to_string(parts);
    }
    // Points at the string in named_documents, which outlives this function's use of it.
    holder = &name;
  }
  // With 3 parts and documents for parts 1 and 3, the slot at index 1 is still null, and the
  // message says that part 2 of 3 is missing.
  for (std::size_t part = 1; part <= parts; ++part) {
    if (named_part[part - 1] == nullptr) {
      std::string given;
      for (const auto& [name, text] : named_documents) given += (given.empty() ? "" : ", ") + name;
      return "part " + std::to_string(part) + " of " + std::to_string(parts) +
             " is missing: it is none of " + given;
    }
  }
  // The union, in the list's order.
  Summary merged{.conditions = summaries.front().conditions, .part = summaries.front().part};
  // Starts as a copy of the first summary. The list's figures are the same in all of them, while
  // jobs, start time and baseline notes are simply the first document's. Interrupted and untrusted
  // parts were refused above, so neither mark is carried over.
  Part& whole = merged.part;
  // The result is no longer the first document's share, so its shard goes back to the default.
  whole.shard = {};
  whole.positions.clear();
  whole.results.clear();
  whole.causes.clear();
  // Each entry is the position in the list, then the document's index and the schedule's index
  // within it. The position comes first because pairs are compared by their first member.
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> order;
  for (std::size_t at = 0; at < summaries.size(); ++at) {
    for (std::size_t one = 0; one < summaries[at].part.positions.size(); ++one) {
      order.push_back({summaries[at].part.positions[one], {at, one}});
    }
  }
  // If one document holds positions 0 and 2 and the next holds 1 and 3, the sorted entries take
  // turns between the two, giving 0, 1, 2, 3.
  std::sort(order.begin(), order.end());
  for (const auto& [position, where] : order) {
    const Part& from = summaries[where.first].part;
    // Position, result and cause are taken from the same index and appended together, so the
    // merged part keeps the alignment that summary_document depends on.
    whole.positions.push_back(position);
    whole.results.push_back(from.results[where.second]);
    whole.causes.push_back(from.causes[where.second]);
  }
  return merged;
}

}  // namespace race_explore
