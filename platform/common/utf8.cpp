// UTF-8 validation and lossy decoding; portable.
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The well-formed sequences that start with `lead`: their length and the range the second
// byte must fall in (later bytes are always 80..BF). Length 0 for a byte that starts none.
struct SequenceShape {
  std::size_t length;
  std::uint8_t second_low;
  std::uint8_t second_high;
};

constexpr SequenceShape shape_of(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // below A0 would be overlong
  if (lead == 0xED) return {3, 0x80, 0x9F};  // above 9F would be a surrogate
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // below 90 would be overlong
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // above 8F would exceed U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};  // 80..C1 and F5..FF never start a sequence
}

// How many bytes from `at` form a well-formed sequence (its full length), or, when they do
// not, the length of the maximal ill-formed subpart as a negative number.
std::ptrdiff_t measure(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  const SequenceShape shape = shape_of(lead);
  if (shape.length == 0) return -1;
  for (std::size_t k = 1; k < shape.length; ++k) {
    if (at + k >= bytes.size()) return -static_cast<std::ptrdiff_t>(k);
    const auto byte = static_cast<std::uint8_t>(bytes[at + k]);
    const std::uint8_t low = k == 1 ? shape.second_low : 0x80;
    const std::uint8_t high = k == 1 ? shape.second_high : 0xBF;
    if (byte < low || byte > high) return -static_cast<std::ptrdiff_t>(k);
  }
  return static_cast<std::ptrdiff_t>(shape.length);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::ptrdiff_t length = measure(bytes, at);
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::ptrdiff_t length = measure(bytes, at);
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text.append(replacement_character);
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace platform
