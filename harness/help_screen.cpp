// The help screen: the usage line, a row per option with its help text wrapped into the
// description column, and the closing text.
#include "harness/command_line.h"
#include "harness/option_table.h"

namespace harness {
namespace {

constexpr std::string_view closing_text =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "Override this with --no-capture or by setting HARNESS_NOCAPTURE to anything but `0`.\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    .test_fn = f        - Makes the TestDescriptor a test; f takes no arguments\n"
    "                          and returns nothing for a pass or a failure text.\n"
    "    .bench_fn = f       - Makes the TestDescriptor a benchmark; f takes one\n"
    "                          argument, the benchmark's timer.\n"
    "    .should_fail = {..} - The test passes only if it ends abnormally; with\n"
    "                          a text, the failure message must contain it.\n"
    "    .ignore = true      - The test is skipped in normal runs; run it with\n"
    "                          --ignored or --include-ignored.\n";

constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Word-wraps one option's help text into the description column, appending it to `out`.
// The words are found by hand: the help screen is the whole work of a --help start, and
// searches for either of two blanks cost a library call per character.
void append_description(std::string& out, std::string_view help) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::size_t line_size = 0;
  bool first_line = true;
  std::size_t at = 0;
  while (at < help.size()) {
    if (blank(help[at])) {
      // A line end in the help text ends the line here too.
      if (help[at] == '\n' && line_size > 0) {
        line_size = 0;
        first_line = false;
      }
      ++at;
      continue;
    }
    std::size_t word_end = at;
    while (word_end < help.size() && !blank(help[word_end])) ++word_end;
    const std::string_view word = help.substr(at, word_end - at);
    at = word_end;
    if (line_size > 0 && line_size + 1 + word.size() > description_width) {
      line_size = 0;
      first_line = false;
    }
    if (line_size > 0) {
      out += ' ';
      ++line_size;
    } else if (!first_line) {
      out += '\n';
      out.append(description_column, ' ');
    }
    out += word;
    line_size += word.size();
  }
}

}  // namespace

std::string help_screen(std::string_view program) {
  std::string screen;
  screen.reserve(4096);
  screen += "Usage: ";
  screen += program;
  screen += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (std::size_t i = 0; i < shown_options; ++i) {
    const OptionSpec& option = option_table[i];
    const std::size_t row_start = screen.size();
    screen += "    ";
    if (option.short_name != 0) {
      screen += '-';
      screen += option.short_name;
      screen += option.long_name.empty() ? " " : ", ";
    } else {
      screen += "    ";
    }
    if (!option.long_name.empty()) {
      screen += "--";
      screen += option.long_name;
      screen += ' ';
    }
    screen += option.hint;
    const std::size_t row_size = screen.size() - row_start;
    if (row_size < description_column) {
      screen.append(description_column - row_size, ' ');
    } else {
      screen += '\n';
      screen.append(description_column, ' ');
    }
    append_description(screen, option.help);
    screen += '\n';
  }
  screen += "\n\n";
  screen += closing_text;
  return screen;
}

}  // namespace harness
