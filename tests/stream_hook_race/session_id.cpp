// The listener's session id, read from the info.json it writes in the home.
#include "stream_hook_race/session_id.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "harness/check.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/listener.h"

namespace stream_hook_race {
namespace {

std::filesystem::path info_path(const std::filesystem::path& home,
                                const std::string& listener_name) {
  return home / ".qev" / "joxery" / platform::path_from_utf8(listener_name) / "info.json";
}

}  // namespace

bool await_session_id(const std::filesystem::path& home, StreamListener& listener,
                      std::chrono::milliseconds bound) {
  const std::filesystem::path path = info_path(home, listener.listener_name());
  const auto deadline = platform::monotonic_now() + bound;
  const auto holds_id = [&path] {
    const auto text = platform::read_file(path);
    return text && session_id_of(*text).session_id;
  };
  for (;;) {
    if (holds_id()) return true;
    // A listener that has ended writes nothing more: one last look, as it may have written
    // the file just before its end, and no waiting for the rest of the bound.
    if (listener_exit_code(listener)) return holds_id();
    if (platform::monotonic_now() >= deadline) return false;
    platform::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// read_session_id's steps; `ended` says how the listener ended once it has, if it can tell.
std::string read_session_id_at(const std::filesystem::path& path,
                               const std::function<std::optional<std::string>()>& ended,
                               std::source_location where) {
  // Read once, unless the build gives a listener that starts slowly time to write it.
  const auto wait_ends = platform::monotonic_now() + child_bounds().info_wait;
  auto text = platform::read_file(path);
  while (!text && platform::monotonic_now() < wait_ends) {
    if (ended()) {
      // Nothing more will come; what it wrote just before its end is read once more.
      text = platform::read_file(path);
      break;
    }
    platform::sleep_for(std::chrono::milliseconds(10));
    text = platform::read_file(path);
  }
  if (!text) {
    const std::string doing = "cannot read " + platform::path_to_utf8(path);
    std::string message = "info.json missing: " + platform::describe_error(text.error(), doing);
    // A listener that crashed before it wrote the file is the likely cause: say so.
    if (const std::optional<std::string> how = ended()) message += "; the listener " + *how;
    harness::fail(std::move(message), where);
  }
  SessionIdReading reading = session_id_of(*text);
  if (!reading.session_id) harness::fail(std::move(reading.failure), where);
  return std::move(*reading.session_id);
}

}  // namespace

std::string read_session_id(const std::filesystem::path& home, StreamListener& listener,
                            std::source_location where) {
  return read_session_id_at(
      info_path(home, listener.listener_name()),
      [&listener] { return how_listener_ended(listener); }, where);
}

std::string read_session_id(const std::filesystem::path& home, const std::string& listener_name,
                            std::source_location where) {
  return read_session_id_at(
      info_path(home, listener_name), [] { return std::optional<std::string>(); }, where);
}

SessionIdReading session_id_of(std::string_view text) {
  if (!platform::is_valid_utf8(text)) {
    return {.failure = "info.json missing: the file is not valid UTF-8"};
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Not only syntax errors: a number beyond what a double holds (7e772) is refused too.
    return {.failure = std::string("info.json parse: ") + error.what()};
  }
  if (document.is_object()) {
    const auto member = document.find("session_id");
    if (member != document.end() && member->is_string()) {
      return {.session_id = member->get<std::string>()};
    }
  }
  return {.failure = "session_id field missing"};
}

}  // namespace stream_hook_race
