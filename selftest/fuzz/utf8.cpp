// The lossy UTF-8 decoder against a second, simple decoder written from the definition:
// each maximal subpart of an ill-formed sequence becomes one U+FFFD. The validator must
// agree with both.
#include "platform/utf8.h"
#include "selftest/fuzz/fuzz_input.h"

namespace {

// The longest prefix of `bytes` that begins a well-formed sequence, 0 for none; `whole`
// says whether that prefix is a complete character. Table 3-7 of the Unicode Standard.
std::size_t well_formed_prefix(std::string_view bytes, bool& whole) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  whole = false;
  if (lead < 0x80) {
    whole = true;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead == 0xE0)
    length = 3, low = 0xA0;
  else if (lead == 0xED)
    length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF)
    length = 3;
  else if (lead == 0xF0)
    length = 4, low = 0x90;
  else if (lead == 0xF4)
    length = 4, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3)
    length = 4;
  else
    return 0;
  std::size_t good = 1;
  for (; good < length && good < bytes.size(); ++good) {
    const unsigned char byte = at(good);
    const unsigned char min = good == 1 ? low : 0x80;
    const unsigned char max = good == 1 ? high : 0xBF;
    if (byte < min || byte > max) break;
  }
  whole = good == length;
  return good;
}

std::string reference_decode(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    bool whole = false;
    const std::size_t prefix = well_formed_prefix(bytes, whole);
    if (whole) {
      out.append(bytes.substr(0, prefix));
    } else {
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(prefix == 0 ? 1 : prefix);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const std::string decoded = platform::decode_utf8_lossy(bytes);
  if (decoded != reference_decode(bytes)) fuzz::broken("the decoders disagree");
  if (!platform::is_valid_utf8(decoded)) fuzz::broken("the decoded text is not valid UTF-8");
  if (platform::is_valid_utf8(bytes) != (decoded == bytes)) {
    fuzz::broken("valid input must decode to itself, invalid input must not");
  }
  return 0;
}
