#include "stream_hook_race/text.h"

#include <cstdint>
#include <cstdio>

namespace stream_hook_race {
namespace {

std::string hex_escape(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': quoted += "\\\""; continue;
      case '\\': quoted += "\\\\"; continue;
      case '\n': quoted += "\\n"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\t': quoted += "\\t"; continue;
      case '\0': quoted += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      quoted += hex_escape("\\u{%x}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, encoded as C2 80..C2 9F.
      quoted += hex_escape("\\u{%x}", static_cast<unsigned char>(text[++i]));
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += "\"";
  return quoted;
}

std::size_t count_occurrences(std::string_view text, std::string_view token) {
  if (token.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    ++count;
  }
  return count;
}

std::string exactly_once_message(std::size_t stream_count, std::size_t hook_count,
                                 std::string_view stream_text, std::string_view hook_text) {
  return "exactly-once invariant violated: stream_count=" + std::to_string(stream_count) +
         " hook_count=" + std::to_string(hook_count) + " (expected total=1)\nstream stdout: " +
         quoted_form(stream_text) + "\nhook stdout: " + quoted_form(hook_text);
}

}  // namespace stream_hook_race
