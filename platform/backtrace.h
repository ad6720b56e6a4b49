// The call stack of the calling thread, for failure reports.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One line per frame, innermost first, symbolised as far as the build allows (function
// names from the dynamic symbol table on Linux; module path and offset into it on
// Windows, ending with the thread's start routine).
// `skip` leaves out that many innermost frames besides this function's own.
std::vector<std::string> capture_backtrace(int skip = 0);

}  // namespace platform
