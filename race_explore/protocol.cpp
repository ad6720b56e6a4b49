// Encoding and decoding the scheduler's messages.
#include "race_explore/protocol.h"

namespace race_explore {

// Encoding escapes each tab inside a field, so that a raw tab can only be a separator and decoding
// gives back the same fields; an empty list alone comes back as one empty field.
std::string encode_message(const std::vector<std::string>& fields) {
  std::string message;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) message += '\t';
    for (const char c : fields[index]) {
      switch (c) {
        case '\\': message += "\\\\"; break;
        case '\t': message += "\\t"; break;
        case '\n': message += "\\n"; break;
        default: message += c;
      }
    }
  }
  return message;
}

std::vector<std::string> decode_message(std::string_view message) {
  std::vector<std::string> fields(1);
  for (std::size_t at = 0; at < message.size(); ++at) {
    const char c = message[at];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && at + 1 < message.size()) {
      const char next = message[++at];
      // An escaped backslash falls to the last case, as does an unknown escape, which loses its
      // backslash.
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace race_explore
