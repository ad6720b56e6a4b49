// Descriptions of operating-system errors for failure messages.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// A one-line description of an error: the system's message text, its kind and its code,
// e.g. "No such file or directory (kind: not found, os error 2)".
std::string describe_error(std::error_code error);

// The same, led by what was being done, so the message names what it concerns:
//   ("cannot read /h/info.json", ENOENT) -> "cannot read /h/info.json: No such file or
//   directory (kind: not found, os error 2)"
std::string describe_error(std::error_code error, std::string_view doing);

// The error the last failed system call left on this thread (errno or GetLastError).
std::error_code last_system_error();

}  // namespace platform
