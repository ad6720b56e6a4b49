// Building a Windows command line from an argument list.
//
// Windows hands a child one command-line string; the child's C runtime splits it again.
// quote_windows_argument() and build_windows_command_line() produce the string for which
// that split returns exactly the original list. They are pure functions, built on every
// platform so that the conversion can be tested anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument in the form the standard splitter reads back unchanged:
//   ""        -> "\"\""
//   "a b"     -> "\"a b\""
//   "a\"b"    -> "\"a\\\"b\""
//   "a\\"     -> "a\\"         (no quoting needed, backslashes stay literal)
//   "a b\\"   -> "\"a b\\\\\""  (backslashes before the closing quote are doubled)
std::string quote_windows_argument(std::string_view argument);

// The program path followed by every argument, each quoted as needed, joined by blanks.
// The program path is always put between quotes: the splitter reads the first word by a
// simpler rule (no backslash escapes), and a path never holds a quote.
std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& arguments);

}  // namespace platform
