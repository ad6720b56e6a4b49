// UTF-8 validation and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as well-formed UTF-8: valid sequences pass unchanged and each maximal ill-formed
// subpart becomes one U+FFFD, the substitution the Unicode Standard recommends.
//   "a\xFF" -> "a\uFFFD";  "\xE2\x82" -> "\uFFFD";  "\xC0\xAF" -> "\uFFFD\uFFFD"
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace platform
