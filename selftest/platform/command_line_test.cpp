#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The splitting rules of the Microsoft C runtime for arguments after the program name:
// 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1
// give n backslashes and a literal quote; other backslashes are literal; blanks and tabs
// outside quotes separate arguments; "" inside quotes is a literal quote.
std::vector<std::string> split_arguments(std::string_view line) {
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

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

const QuoteCase quote_cases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"a b", "\"a b\""},
    {"a\tb", "\"a\tb\""},
    {"a\"b", "\"a\\\"b\""},
    {"\"", "\"\\\"\""},
    {"a\\b", "a\\b"},
    {"a\\", "a\\"},
    {"a b\\", "\"a b\\\\\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"\\\\\"", "\"\\\\\\\\\\\"\""},
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
    {"{\"session_id\":\"x\"}", "\"{\\\"session_id\\\":\\\"x\\\"}\""},
};

TEST(WindowsCommandLine, QuotesEachArgumentByTheConvention) {
  for (const QuoteCase& c : quote_cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted);
    EXPECT_EQ(split_arguments(c.quoted), std::vector<std::string>{c.argument});
  }
}

TEST(WindowsCommandLine, ProgramIsQuotedAndArgumentsFollow) {
  EXPECT_EQ(platform::build_windows_command_line("C:\\a b\\jox.exe", {"send", "", "x y"}),
            "\"C:\\a b\\jox.exe\" send \"\" \"x y\"");
  EXPECT_EQ(platform::build_windows_command_line("jox.exe", {}), "\"jox.exe\"");
}

TEST(WindowsCommandLine, RandomArgumentListsSplitBackUnchanged) {
  std::mt19937 engine(20261215);
  const std::string alphabet = "ab \t\\\"";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 8);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> arguments(static_cast<std::size_t>(length(engine) % 4 + 1));
    for (std::string& argument : arguments) {
      for (int n = length(engine); n > 0; --n) argument.push_back(alphabet[pick(engine)]);
    }
    const std::string line = platform::build_windows_command_line("p", arguments);
    ASSERT_EQ(split_arguments(line.substr(4)), arguments) << line;
  }
}

}  // namespace
