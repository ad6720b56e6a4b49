// Windows command-line quoting, checked against its inverse on every platform and against
// the system's own parsers under wine.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/process.h"
#include "selftest/support/hex.h"
#include "selftest/support/os.h"
#include "selftest/support/windows_arguments.h"

namespace {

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
    EXPECT_EQ(selftest::split_windows_arguments(c.quoted), std::vector<std::string>{c.argument});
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
    ASSERT_EQ(selftest::split_windows_arguments(line.substr(4)), arguments) << line;
  }
}

#ifdef _WIN32
// The lists the system's parsers read back in the child: its C runtime's argv, then
// CommandLineToArgvW's split, each with the program name first.
struct ParsedTwice {
  std::vector<std::string> runtime;
  std::vector<std::string> shell;
};

// The child's report: per parser a count line, then one hex line per argument.
ParsedTwice read_report(const std::string& text) {
  std::istringstream lines(text);
  ParsedTwice parsed;
  for (std::vector<std::string>* list : {&parsed.runtime, &parsed.shell}) {
    std::string line;
    if (!std::getline(lines, line)) break;
    for (int n = std::stoi(line); n > 0 && std::getline(lines, line); --n) {
      list->push_back(selftest::from_hex(line));
    }
  }
  return parsed;
}

// A random argument: blanks, tabs, quotes, runs of backslashes (before quotes, at the end),
// letters, and characters from beyond ASCII, including one outside the 16-bit plane.
std::string random_argument(std::mt19937& engine) {
  static const char* const pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "\t",
                                       "\"",
                                       "\\",
                                       "\\\\",
                                       "\\\"",
                                       "\xC3\xA9",
                                       "\xE5\xAD\x97",
                                       "\xF0\x9F\x98\x80",
                                       "="};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 7);
  std::string argument;
  for (int n = length(engine); n > 0; --n) argument += pieces[pick(engine)];
  return argument;
}
#endif

// The parsers under test are the Windows C runtime's and CommandLineToArgvW.
#ifdef _WIN32
TEST(WindowsCommandLine, SystemParsersReadRandomListsBackUnchanged) {
  constexpr std::uint32_t seed = 20261216;
  // Each child joins two jobs, which wine makes slow under load; the quoting rules
  // themselves get millions of lists from the fuzz target against their inverse.
  constexpr int lists = 1000;
  // Children started together: a start costs more in waiting than in work.
  constexpr int batch = 4;
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> count(0, 5);
  for (int first = 0; first < lists; first += batch) {
    std::vector<std::vector<std::string> > argument_lists;
    std::vector<platform::Process> children;
    for (int round = first; round < first + batch && round < lists; ++round) {
      std::vector<std::string> arguments(static_cast<std::size_t>(count(engine)));
      for (std::string& argument : arguments) argument = random_argument(engine);
      const platform::ProcessOptions options{.program = SELFTEST_ARGV_CHILD_PATH,
                                             .arguments = arguments,
                                             .stdin_mode = platform::Stdio::null_device,
                                             .stdout_mode = platform::Stdio::pipe,
                                             .stderr_mode = platform::Stdio::pipe};
      auto child = selftest::start_process(options);
      ASSERT_TRUE(child) << platform::describe_error(child.error());
      argument_lists.push_back(std::move(arguments));
      children.push_back(std::move(*child));
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::string where =
          "seed " + std::to_string(seed) + ", list " + std::to_string(first + static_cast<int>(i)) +
          ", command line " +
          platform::build_windows_command_line(SELFTEST_ARGV_CHILD_PATH, argument_lists[i]);
      // Each child writes less than a pipe holds, so reading them in turn never stalls one.
      // Bounded, so that a child that never ends fails the test instead of hanging it.
      const platform::DrainOptions bounded{.deadline = platform::monotonic_now() +
                                                       std::chrono::seconds(60)};
      auto output =
          platform::read_both_to_end(children[i].stdout_pipe(), children[i].stderr_pipe(), bounded);
      ASSERT_TRUE(output) << platform::describe_error(output.error()) << "; " << where;
      const auto ended = children[i].wait_for(std::chrono::seconds(60));
      ASSERT_TRUE(ended && *ended) << "the child did not end; " << where;
      ASSERT_EQ(**ended, 0) << output->second;
      std::vector<std::string> expected = argument_lists[i];
      expected.insert(expected.begin(), SELFTEST_ARGV_CHILD_PATH);
      const ParsedTwice parsed = read_report(output->first);
      ASSERT_EQ(parsed.runtime, expected) << "C runtime, " << where;
      ASSERT_EQ(parsed.shell, expected) << "CommandLineToArgvW, " << where;
    }
  }
}
#endif

}  // namespace
