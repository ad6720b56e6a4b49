// The info.json reader on any text: it gives a session id or one of its failure messages,
// never throws, and a session id it gives is the document's "session_id" string.
#include <nlohmann/json.hpp>

#include "selftest/fuzz/fuzz_input.h"
#include "stream_hook_race/listener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const stream_hook_race::SessionIdReading reading = stream_hook_race::session_id_of(text);
  if (!reading.session_id) {
    if (reading.failure.empty()) fuzz::broken("a failure without a message");
    return 0;
  }
  const nlohmann::json document = nlohmann::json::parse(text);
  if (document.at("session_id").get<std::string>() != *reading.session_id) {
    fuzz::broken("the session id is not the document's");
  }
  return 0;
}
