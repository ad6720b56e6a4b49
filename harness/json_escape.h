// Escaping text for a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// A text for a JSON string, byte by byte: \" \\ \b \t \n \f \r, other bytes below 32 and
// 127 as \u00xx, everything else (non-ASCII included) unchanged.
//   "a\"b" -> a\"b;  ESC -> \u001b
std::string json_escape(std::string_view text);

}  // namespace harness
