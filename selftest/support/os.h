// What the project's own tests need of the OS beyond the platform layer: facts only a test
// asks for, clean-up after a failed check, and the variables that name a child's temporary
// folder. One backend per OS, chosen by CMake, as for the platform layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace selftest {

// The exit code a parent sees for a child that called abort(): none on POSIX, where a
// signal ends it, and 3 from the Windows C runtime.
#ifdef _WIN32
inline constexpr std::int32_t abort_exit_code = 3;
#else
inline constexpr std::int32_t abort_exit_code = platform::no_exit_code;
#endif

// What the suite writes to stderr each time wine fails to start a program at all, so that
// a run's log counts these retries (test.sh prints the count).
inline constexpr const char* wine_start_retry_notice = "selftest: wine could not start ";

// Process::start for the suite's own children. On Windows, where wine now and then fails a
// start under load with ERROR_INTERNAL_ERROR (os error 1359) before anything runs, that
// failure and only that one is tried again, twice at most, each retry written to stderr
// with wine_start_retry_notice. Elsewhere Process::start as it is.
platform::Result<platform::Process> start_process(const platform::ProcessOptions& options);

// Whether a report of a program under test shows that wine failed to start one of its
// children (os error 1359): a failure of wine's, which a test may run again (reporting it
// with wine_start_retry_notice). Always false off Windows.
bool shows_wine_start_failure(std::string_view report);

// The stack size the system reserved for the calling thread.
std::size_t stack_size_of_this_thread();

// Whether the process with `id` that had started by `started_ns` (nanoseconds since 1970)
// still runs; if so, ends it, as clean-up (on Windows, waiting up to 30 s for its end).
// A process that got the id later is left alone:
// Windows hands an ended process's id out again at once. (Linux hands ids out in turn, so
// one comes back only after the whole range has been used.)
bool end_if_still_running(std::uint32_t id, std::int64_t started_ns);

// For a failure message: one line ("pid ppid pgid sid state wchan") per process whose id,
// group or session is one of `ids`, to show what a process that outlived a run is, and
// what of its starter is left. Linux reads it from /proc; elsewhere empty.
std::string describe_processes_around(const std::vector<std::uint32_t>& ids);

// Ends the process with `id` at once, giving it no chance to clean up (SIGKILL,
// TerminateProcess), and not the processes it started.
void end_outright(std::uint32_t id);

#ifndef _WIN32
// Sends `signal` to the process with `id`.
void send_signal(std::uint32_t id, int signal);

// One process of a group as /proc shows it: its id, its parent's, and its state letter.
struct GroupMember {
  std::uint32_t id;
  std::uint32_t parent;
  char state;
};

// The processes whose process group is `group`, as Linux's /proc shows them; elsewhere
// none.
std::vector<GroupMember> group_members(std::uint32_t group);

// The members as "id (parent) state" lines, for a failure message.
std::string describe_members(const std::vector<GroupMember>& members);
#else
// The ids of the processes this process started that still exist, running or suspended,
// in ascending order.
std::vector<std::uint32_t> children_of_this_process();

// Whether the process with `id` is gone, or ends within `bound`.
bool ends_within(std::uint32_t id, std::chrono::milliseconds bound);
#endif

// A pipe whose ends any child may inherit, as a library that knows nothing of the
// platform layer might make one.
platform::PipePair make_inheritable_pipe();

// Settings that make `folder` a child's system temporary directory (TMPDIR on POSIX, TMP
// and TEMP on Windows).
std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder);

}  // namespace selftest
