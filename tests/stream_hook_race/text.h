// Text helpers of the race test: escaping, the quoted form and counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stream_hook_race {

// `text` between double quotes with \" \\ \n \r \t \0 escapes; any other control character
// (C0, DEL, C1) as \u{hex}; printable characters, non-ASCII included, as they are.
//   a"b -> "a\"b";  "x\n" -> "x\n" written with a backslash;  ESC -> "\u{1b}";  "" -> ""
std::string quoted_form(std::string_view text);

// Occurrences of a non-empty `token` in `text`, left to right without overlap.
//   ("aaaa", "aa") -> 2
std::size_t count_occurrences(std::string_view text, std::string_view token);

// The message of a failed exactly-once verdict, before the equality failure's framing.
std::string exactly_once_message(std::size_t stream_count, std::size_t hook_count,
                                 std::string_view stream_text, std::string_view hook_text);

}  // namespace stream_hook_race
