// One run of `jox send` that hands the listener a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>

namespace stream_hook_race {

// The exit code of a send, and its stderr as a failure message shows it (decoded; a long
// one by its first and last 16 KiB).
struct SendOutcome {
  std::int32_t exit_code = 0;
  std::string shown_stderr;
};

// Why a send that did not exit 0 failed, as a program that classifies runs says it:
//   exit 3, stderr "queue unavailable" -> "send exited with 3; stderr: queue unavailable"
std::string failed_send_reason(const SendOutcome& sent);

// Runs `jox send <listener_name> racesender` in the isolated home with `line` and a line
// feed on its stdin; its stdout is read and thrown away. A failed start ("spawn send
// failed"), a failed write of the line, or a send that fails or overruns the command bound
// ("wait send failed") ends the test at `where`.
SendOutcome run_send(const std::filesystem::path& home, const std::string& listener_name,
                     const std::string& line,
                     std::source_location where = std::source_location::current());

}  // namespace stream_hook_race
