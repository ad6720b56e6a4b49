// Reading the lower-case hex that the stand-in's record and the tests' children write.
#pragma once

#include <cstddef>
#include <string>

namespace selftest {

// The bytes that pairs of hex digits stand for: "4a0a" -> "J\n".
inline std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace selftest
