// The inverse of the Windows command-line quoting, for tests: how the C runtime and
// CommandLineToArgvW take the arguments after the program name apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace selftest {

// The splitting rules of the Microsoft C runtime for arguments after the program name:
// 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1
// give n backslashes and a literal quote; other backslashes are literal; blanks and tabs
// outside quotes separate arguments; "" inside quotes is a literal quote.
inline std::vector<std::string> split_windows_arguments(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return arguments;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        if (i < line.size() && (quoted || !blank(line[i]))) argument.push_back(line[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace selftest
