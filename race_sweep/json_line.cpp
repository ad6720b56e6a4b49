// Writing a run as a JSON line.
#include "race_sweep/json_line.h"

#include <nlohmann/json.hpp>

namespace race_sweep {

// Builds one JSON object from a finished run and dumps it once in compact form, which escapes line
// breaks inside strings and so keeps the record on one line. The ordered type keeps the keys as
// they are inserted here. A value the run does not have is written as null, so its key is still
// there for a reader.
std::string json_line(const RunRecord& record) {
  // Both branches build the JSON type, because the conditional operator needs one common type for
  // a value and null.
  const auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const MessageRecord& message : record.messages) {
    messages.push_back({{"stream_count", message.stream_count},
                        {"hook_count", message.hook_count},
                        {"outcome", outcome_name(message.outcome)}});
  }
  nlohmann::ordered_json line = {
      {"record", "run"},
      {"index", record.index},
      {"started", record.started},
      {"pause_ms", record.pause.count()},
      {"offset_ms", record.offset ? nlohmann::ordered_json(record.offset->count())
                                  : nlohmann::ordered_json(nullptr)},
      {"outcome", outcome_name(record.outcome)},
      {"stream_count", record.stream_count},
      {"hook_count", record.hook_count},
      {"messages", messages},
      {"stream_in_send_order", optional(record.stream_in_send_order)},
      {"run_ms", record.run_ms},
      {"hook_check_ms", record.hook_check_ms},
      {"stream_read_ms", optional(record.stream_read_ms)},
      {"hook_check_started_ms", optional(record.hook_check_started_ms)},
      {"nemesis_ms", optional(record.nemesis_ms)},
      {"nemesis_after_hook_check_ms", optional(record.nemesis_after_hook_check_ms)},
      {"listener_ended", record.listener_ended}};
  // Added last, and only for a run that could not tell.
  if (record.outcome == Outcome::other) line["message"] = record.message;
  // Invalid UTF-8 in a message becomes U+FFFD instead of an exception.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace race_sweep
