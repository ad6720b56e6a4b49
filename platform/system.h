// Facts about this process and the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// This process's id.
std::uint32_t current_process_id();

// True once the process with `id` has ended (on POSIX also while it waits, ended, to be
// reaped by its parent), and when that cannot be told; false while it still runs.
bool process_has_ended(std::uint32_t id);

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
