// How the harness ends the process early: status 101 after a fatal-stop notice or an
// error line, with everything written so far flushed.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Ends the process with status 101 once everything written so far is out. Tests abandoned
// by fail-fast may still run, so no destructor of this process runs after this.
[[noreturn]] void end_with_failure();

// "fatal error: {message}" on standard error, then end_with_failure().
[[noreturn]] void fatal_stop(std::string_view message);

// "error: {message}" on standard error, then end_with_failure().
[[noreturn]] void error_exit(const std::string& message);

}  // namespace harness
