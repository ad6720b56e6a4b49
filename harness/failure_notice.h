// The notice a failed test leaves in its output: an empty line, the thread and the place
// of the failed check, the message and, for the first failure in the process, a hint on
// how to see a backtrace.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The environment variable that turns on backtraces of failures.
inline constexpr std::string_view backtrace_variable = "HARNESS_BACKTRACE";

// The notice's text. `where` is absent for a failure that did not come from a check; a
// non-empty `backtrace` follows the message.
//   "\nthread 'name' (4312) failed at tests/x.cpp:12:5:\nmessage\n" plus the hint line
std::string failure_notice(std::string_view thread_name, std::uint64_t thread_id,
                           const std::source_location* where, std::string_view message,
                           bool with_hint, const std::vector<std::string>& backtrace = {});

// True when HARNESS_BACKTRACE is set to anything but "0".
bool backtraces_enabled();

// Writes the notice for the calling thread to std::cerr (so a capturing test keeps it);
// the hint comes with the first notice of the process only, and
// only while backtraces are off.
void write_failure_notice(const std::source_location* where, std::string_view message,
                          const std::vector<std::string>& backtrace = {});

}  // namespace harness
