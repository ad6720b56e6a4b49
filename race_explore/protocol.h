// The messages between the scheduler and the tracers: one datagram each, its fields
// separated by a tab, with `\`, tab and line feed escaped in a field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace race_explore {

// The fields joined into one message:  {"go", "42"} -> "go\t42"
std::string encode_message(const std::vector<std::string>& fields);

// The fields of a message, escapes undone:  "op\t7\ta\\tb" -> {"op", "7", "a\tb"}
std::vector<std::string> decode_message(std::string_view message);

}  // namespace race_explore
