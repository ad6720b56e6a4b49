// The harness's options, one row each: names, how they take values, the help text. Every
// other part of the command line finds an option through this table by name.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harness {

// How an option takes values: none, one, or one per use.
enum class Kind { flag, value, repeatable };

// One option: its names, how it takes values, and its row of the help screen.
struct OptionSpec {
  char short_name;  // 0 for none
  std::string_view long_name;
  Kind kind;
  // The value's placeholder on the help screen.
  std::string_view hint;
  std::string_view help;
};

// The options in the order of the help screen; the hidden --nocapture comes last.
inline constexpr std::array<OptionSpec, 24> option_table{{
    {0, "include-ignored", Kind::flag, "", "Run ignored and not ignored tests"},
    {0, "ignored", Kind::flag, "", "Run only ignored tests"},
    {0, "force-run-in-process", Kind::flag, "",
     "Forces tests to run in-process when built without exception support"},
    {0, "exclude-expected-failures", Kind::flag, "",
     "Excludes tests that are expected to end abnormally"},
    {0, "test", Kind::flag, "", "Run tests and not benchmarks"},
    {0, "bench", Kind::flag, "", "Run benchmarks instead of tests"},
    {0, "list", Kind::flag, "", "List all tests and benchmarks"},
    {0, "fail-fast", Kind::flag, "", "Don't start new tests after the first failure"},
    {'h', "help", Kind::flag, "", "Display this message"},
    {0, "logfile", Kind::value, "PATH", "Write logs to the specified file (deprecated)"},
    {0, "no-capture", Kind::flag, "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {0, "test-threads", Kind::value, "n_threads",
     "Number of threads used for running tests in parallel"},
    {0, "skip", Kind::repeatable, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {'q', "quiet", Kind::flag, "",
     "Display one character per test instead of one line. Alias to --format=terse"},
    {0, "exact", Kind::flag, "", "Exactly match filters rather than by substring"},
    {0, "color", Kind::value, "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;\n"},
    {0, "format", Kind::value, "pretty|terse|json|junit",
     "Configure formatting of output:\n"
     "pretty = Print verbose output;\n"
     "terse  = Display one character per test;\n"
     "json   = Output a json document;\n"
     "junit  = Output a JUnit document\n"},
    {0, "show-output", Kind::flag, "", "Show captured stdout of successful tests"},
    {'Z', "", Kind::value, "unstable-options",
     "Enable nightly-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {0, "report-time", Kind::flag, "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`HARNESS_TIME_UNIT`, `HARNESS_TIME_INTEGRATION` and\n"
     "`HARNESS_TIME_DOCUMENTATION` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse"},
    {0, "ensure-time", Kind::flag, "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`HARNESS_TIME_UNIT`, `HARNESS_TIME_INTEGRATION` and\n"
     "`HARNESS_TIME_DOCUMENTATION` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.\n"},
    {0, "shuffle", Kind::flag, "", "Run tests in random order"},
    {0, "shuffle-seed", Kind::value, "SEED",
     "Run tests in random order; seed the random number generator with SEED"},
    {0, "nocapture", Kind::flag, "", "Deprecated, use `--no-capture`"},
}};
inline constexpr std::size_t shown_options = option_table.size() - 1;

// The row of the option called `name` (its long name, or its short name when it has no
// long one); a name not in the table does not compile.
consteval std::size_t option(std::string_view name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    const OptionSpec& entry = option_table[i];
    if (entry.long_name == name) return i;
    if (entry.long_name.empty() && name.size() == 1 && entry.short_name == name[0]) return i;
  }
  throw "no such option";
}

// What reading found: the values of each option (empty strings for flags), by row, and
// the free arguments.
struct Reading {
  std::array<std::vector<std::string>, option_table.size()> values;
  std::vector<std::string> free;

  bool flag(std::size_t row) const { return !values[row].empty(); }
  // The option's value, or null when it was not given.
  const std::string* value(std::size_t row) const {
    return values[row].empty() ? nullptr : &values[row].front();
  }
};

// Reads the arguments after the program path; an error text for the first bad one.
//   {"a", "--skip=x", "-qZy", "--", "-b"} -> free {a, -b}; skip {x}; quiet; Z {y}
std::variant<Reading, std::string> read_arguments(const std::vector<std::string>& arguments);

// The name an error message uses for the option at `row`: its long name, else its letter.
std::string option_name(std::size_t row);

}  // namespace harness
