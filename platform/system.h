// Facts about this process and the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// This process's id.
std::uint32_t current_process_id();

// True once the process with `id` has ended (on POSIX also while it waits, ended, to be
// reaped by its parent), and when that cannot be told; false while it still runs.
bool process_has_ended(std::uint32_t id);

// One process as the system shows it: its id, its parent's, its process group and
// session, and its state letter (Linux's: 'R' running, 'S' sleeping, 'D' in a wait that no
// signal ends, 'T' or 't' stopped, 'Z' ended and not yet reaped, 'X' dead, ...).
struct ProcessStatus {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::uint32_t group = 0;
  std::uint32_t session = 0;
  char state = '?';
};

// The status of the process `id`, as Linux's /proc/<id>/stat shows it; nothing when it
// cannot be read (the process has gone, say), and always nothing elsewhere.
std::optional<ProcessStatus> process_status(std::uint32_t id);

// The status of every process /proc lists (Linux); one that ends meanwhile is left out.
// Empty elsewhere.
std::vector<ProcessStatus> list_processes();

// Where the process `id` waits in the kernel, the whole of Linux's /proc/<id>/wchan ("0"
// or empty when the kernel does not tell); nothing when it cannot be read, and elsewhere.
std::optional<std::string> process_wait_channel(std::uint32_t id);

// The status in the text of a /proc/<id>/stat: "<id> (<name>) <state> <parent> <group>
// <session> ...", where the name may itself hold spaces and parentheses, so that it ends
// at the last ')'. Nothing when the text is not of that form.
std::optional<ProcessStatus> parse_process_status(std::string_view stat);

// The number of logical processors the system reports, 0 when it reports none.
unsigned logical_processor_count();

// The system's load averages over 1, 5 and 15 minutes; none where the system keeps none
// (Windows).
std::optional<std::array<double, 3>> load_average();

// The program's arguments as UTF-8 (on Windows read from the wide command line, since the
// narrow argv is in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// A write to a pipe or socket whose reader has gone fails with an error instead of
// ending the process (POSIX's SIGPIPE). Children start with the default again.
void ignore_broken_pipe_signal();

// Makes the standard streams byte-exact: on Windows the C runtime would otherwise turn
// every line feed into CR LF. Does nothing on POSIX.
void use_binary_standard_streams();

}  // namespace platform
