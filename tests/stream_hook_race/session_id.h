// The listener's session id: the "session_id" of the info.json it writes in the home.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace stream_hook_race {

class StreamListener;

// Waits until the listener's info.json holds a session id, looking every 2 ms, up to
// `bound` or until the listener has ended, whichever comes first; gives whether it does.
// Fails nothing: read_session_id says what is wrong.
bool await_session_id(const std::filesystem::path& home, StreamListener& listener,
                      std::chrono::milliseconds bound);

// The "session_id" string of the listener's <home>/.qev/joxery/<name>/info.json, read
// once (or, in a build with an info wait, read again every 10 ms while it cannot be read
// and the listener runs, up to the wait). A file that cannot be read fails the test with
// "info.json missing: cannot read <path>: <error>", followed, when the listener had ended
// by then, by how it ended: "; the listener had exited with status 3".
std::string read_session_id(const std::filesystem::path& home, StreamListener& listener,
                            std::source_location where = std::source_location::current());

// The same for a listener known by its name only, whose end it cannot tell.
std::string read_session_id(const std::filesystem::path& home, const std::string& listener_name,
                            std::source_location where = std::source_location::current());

// What an info.json text gives: its "session_id" string, or the failure message.
struct SessionIdReading {
  std::optional<std::string> session_id;
  std::string failure;
};
SessionIdReading session_id_of(std::string_view text);

}  // namespace stream_hook_race
