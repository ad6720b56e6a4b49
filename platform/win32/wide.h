// Win32 backend: conversions between UTF-8 and the UTF-16 that Win32's wide calls take.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

}  // namespace platform::win32
