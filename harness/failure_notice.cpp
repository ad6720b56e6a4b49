// Writing a failed test's notice into its output, with the backtrace hint once per process.
#include "harness/failure_notice.h"

#include <atomic>
#include <filesystem>
#include <iostream>

#include "platform/environment.h"
#include "platform/thread.h"

namespace harness {
namespace {

// Shared by all threads that write notices. The first notice sets it whether or not that notice
// shows the hint.
std::atomic<bool> hint_given{false};

// Source paths are recorded relative to the source root with '/'; the notice shows them
// with this platform's separator.
std::string native_source_path(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    // The separator is a wide character on Windows, hence the cast.
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return native;
}

}  // namespace

// Only builds text and touches no shared state; write_failure_notice() supplies the thread and
// decides on the hint. Without `where` the place is left out and the line ends in "failed:".
std::string failure_notice(std::string_view thread_name, std::uint64_t thread_id,
                           const std::source_location* where, std::string_view message,
                           bool with_hint, const std::vector<std::string>& backtrace) {
  std::string notice = "\nthread '";
  notice += thread_name.empty() ? "<unnamed>" : thread_name;
  notice += "' (" + std::to_string(thread_id) + ") failed";
  if (where != nullptr) {
    notice += " at " + native_source_path(where->file_name()) + ":" +
              std::to_string(where->line()) + ":" + std::to_string(where->column());
  }
  notice += ":\n";
  notice += message;
  notice += "\n";
  if (!backtrace.empty()) {
    notice += "stack backtrace:\n";
    for (std::size_t i = 0; i < backtrace.size(); ++i) {
      notice += "  " + std::to_string(i) + ": " + backtrace[i] + "\n";
    }
  }
  if (with_hint) {
    notice += "note: set ";
    notice += backtrace_variable;
    notice += "=1 to see the backtrace of a failure\n";
  }
  return notice;
}

bool backtraces_enabled() {
  const auto value = platform::get_environment_variable(backtrace_variable);
  // An empty value counts as on.
  return value && *value != "0";
}

void write_failure_notice(const std::source_location* where, std::string_view message,
                          const std::vector<std::string>& backtrace) {
  // The exchange is atomic, so when several tests fail at once exactly one thread sees false and
  // may give the hint. This has to run on the failing thread itself, because the name and id are
  // those of the caller.
  const bool first = !hint_given.exchange(true);
  std::cerr << failure_notice(platform::current_thread_name(), platform::current_thread_id(), where,
                              message, first && !backtraces_enabled(), backtrace)
            << std::flush;
}

}  // namespace harness
