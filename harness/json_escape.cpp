// Escaping text for a JSON string, byte by byte.
#include "harness/json_escape.h"

#include <cstdio>

namespace harness {

// Copies the text into a new string, replacing the bytes that JSON does not allow as they are; the
// surrounding quotes are left to the caller.
std::string json_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case 8: escaped += "\\b"; break;
      case 9: escaped += "\\t"; break;
      case 10: escaped += "\\n"; break;
      case 12: escaped += "\\f"; break;
      case 13: escaped += "\\r"; break;
      default:
        // The unsigned cast above matters here: where char is signed, the bytes of a non-ASCII
        // character would be negative and count as below 32.
        if (byte < 32 || byte == 127) {
          char unicode[8];
          std::snprintf(unicode, sizeof unicode, "\\u%04x", byte);
          escaped += unicode;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

}  // namespace harness
