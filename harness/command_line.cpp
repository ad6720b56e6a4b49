#include "harness/command_line.h"

#include <array>
#include <limits>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/utf8.h"

namespace harness {
namespace {

enum class Kind { flag, value, repeatable };

struct OptionSpec {
  char short_name;  // 0 for none
  std::string_view long_name;
  Kind kind;
  std::string_view hint;
  std::string_view help;
};

// The options in the order of the help screen; the hidden --nocapture comes last.
constexpr std::array<OptionSpec, 24> option_table{{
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
constexpr std::size_t shown_options = option_table.size() - 1;

// Indices into option_table, for reading the results.
enum Option : std::size_t {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_expected_failures,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  unstable_z,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  nocapture,
};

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

// What reading found: the values of each option (empty strings for flags) and the free
// arguments.
struct Reading {
  std::array<std::vector<std::string>, option_table.size()> values;
  std::vector<std::string> free;
};

std::optional<std::size_t> find_long(std::string_view name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (!option_table[i].long_name.empty() && option_table[i].long_name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_short(char name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (option_table[i].short_name == name) return i;
  }
  return std::nullopt;
}

// Reads the arguments after the program path; an error text for the first bad one.
//   {"a", "--skip=x", "-qZy", "--", "-b"} -> free {a, -b}; skip {x}; quiet; Z {y}
std::variant<Reading, std::string> read_arguments(const std::vector<std::string>& arguments) {
  Reading reading;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--") {
      reading.free.insert(reading.free.end(),
                          arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      reading.free.push_back(argument);
      continue;
    }
    // Takes the value of option `index` written as `name`: attached, or the next argument.
    auto take_value = [&](std::size_t index, std::string_view name,
                          std::optional<std::string> attached) -> std::optional<std::string> {
      if (option_table[index].kind == Kind::flag) {
        if (attached) return "Option '" + std::string(name) + "' does not take an argument";
        reading.values[index].emplace_back();
        return std::nullopt;
      }
      if (!attached) {
        if (at + 1 >= arguments.size()) {
          return "Argument to option '" + std::string(name) + "' missing";
        }
        attached = arguments[++at];
      }
      reading.values[index].push_back(std::move(*attached));
      return std::nullopt;
    };
    if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string> attached;
      if (equals != std::string_view::npos) attached = std::string(body.substr(equals + 1));
      const auto index = name.size() == 1 ? find_short(name[0]) : find_long(name);
      if (!index) return "Unrecognized option: '" + std::string(name) + "'";
      if (auto error = take_value(*index, name, std::move(attached))) return *error;
      continue;
    }
    for (std::size_t k = 1; k < argument.size(); ++k) {
      const std::string_view name = std::string_view(argument).substr(k, 1);
      const auto index = find_short(argument[k]);
      if (!index) return "Unrecognized option: '" + std::string(name) + "'";
      std::optional<std::string> attached;
      const bool takes_value = option_table[*index].kind != Kind::flag;
      if (takes_value && k + 1 < argument.size()) attached = argument.substr(k + 1);
      if (auto error = take_value(*index, name, std::move(attached))) return *error;
      if (takes_value) break;
    }
  }
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (option_table[i].kind != Kind::repeatable && reading.values[i].size() > 1) {
      const std::string name = option_table[i].long_name.empty()
                                   ? std::string(1, option_table[i].short_name)
                                   : std::string(option_table[i].long_name);
      return "Option '" + name + "' given more than once";
    }
  }
  return reading;
}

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

bool flag(const Reading& reading, Option option) { return !reading.values[option].empty(); }

const std::string* value(const Reading& reading, Option option) {
  return reading.values[option].empty() ? nullptr : &reading.values[option].front();
}

std::string gate_flag_error(std::string_view kind, std::string_view name) {
  return "The \"" + std::string(name) + "\" " + std::string(kind) +
         " is only accepted on the nightly compiler with -Z unstable-options";
}

// True for a variable that is set to anything but exactly "0".
bool switched_on(const EnvironmentLookup& environment, std::string_view name) {
  const auto text = environment(name);
  return text && *text != "0";
}

}  // namespace

const TimeThreshold& TimeThresholds::of(TestKind kind) const {
  switch (kind) {
    case TestKind::unit: return unit;
    case TestKind::integration: return integration;
    case TestKind::documentation: return documentation;
    case TestKind::unknown: break;
  }
  return unknown;
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    auto value = platform::get_environment_variable(name);
    if (value && !platform::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
}

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::string("invalid digit found in string");
  std::uint64_t number = 0;
  bool too_large = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (max - digit) / 10) too_large = true;
    if (!too_large) number = number * 10 + digit;
  }
  if (too_large) return std::string("number too large to fit in target type");
  return number;
}

namespace {

// The longest duration, in whole milliseconds, that the monotonic clock can hold.
const std::uint64_t longest_duration_ms = static_cast<std::uint64_t>(
    std::chrono::floor<std::chrono::milliseconds>(platform::MonotonicClock::duration::max())
        .count());

}  // namespace

TimeThreshold parse_time_threshold(std::string_view name, std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    throw FatalStop("Duration variable " + std::string(name) +
                    " expected to have 2 numbers separated by comma, but got " +
                    std::string(value));
  }
  std::uint64_t parts[2];
  const std::string_view texts[2] = {value.substr(0, comma), value.substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const auto number = parse_unsigned(texts[i], std::numeric_limits<std::uint64_t>::max());
    if (!std::holds_alternative<std::uint64_t>(number)) {
      throw FatalStop("Duration value in variable " + std::string(name) +
                      " is expected to be a number, but got " + std::string(texts[i]));
    }
    parts[i] = std::get<std::uint64_t>(number);
    // Test times are measured in the monotonic clock's units; a longer limit would wrap
    // there and make every test exceed it.
    if (parts[i] > longest_duration_ms) {
      throw FatalStop("Duration value in variable " + std::string(name) +
                      " is too large: " + std::string(texts[i]) + " (at most " +
                      std::to_string(longest_duration_ms) + " ms)");
    }
  }
  if (parts[0] > parts[1]) {
    throw FatalStop("Test execution warn time should be less or equal to the critical time");
  }
  return {std::chrono::milliseconds(parts[0]), std::chrono::milliseconds(parts[1])};
}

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

ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const EnvironmentLookup& environment, std::string& out) {
  const std::string program = arguments.empty() ? "..." : arguments.front();
  auto read = read_arguments(arguments);
  if (auto* error = std::get_if<std::string>(&read)) return CommandLineError{*error};
  const Reading& reading = std::get<Reading>(read);
  auto error = [](std::string message) { return CommandLineError{std::move(message)}; };

  if (flag(reading, help)) {
    out += help_screen(program);
    return HelpShown{};
  }

  bool gate_open = false;
  if (const std::string* z = value(reading, unstable_z)) {
    if (!environment(env::unstable)) {
      return error("the option `Z` is only accepted on the nightly compiler");
    }
    if (*z != "unstable-options") return error("Unrecognized option to `Z`");
    gate_open = true;
  }

  RunOptions options;
  for (const Option gated : {force_run_in_process, exclude_expected_failures, fail_fast}) {
    if (flag(reading, gated) && !gate_open) {
      return error(gate_flag_error("flag", option_table[gated].long_name));
    }
  }
  options.force_run_in_process = flag(reading, force_run_in_process);
  options.exclude_expected_failures = flag(reading, exclude_expected_failures);
  options.fail_fast = flag(reading, fail_fast);

  for (const Option timed : {report_time, ensure_time}) {
    if (flag(reading, timed) && !gate_open) {
      return error(gate_flag_error("flag", option_table[timed].long_name));
    }
  }
  if (flag(reading, report_time) || flag(reading, ensure_time)) {
    TimeOptions time{.enforce = flag(reading, ensure_time)};
    const std::pair<std::string_view, TimeThreshold*> variables[] = {
        {env::time_unit, &time.thresholds.unit},
        {env::time_integration, &time.thresholds.integration},
        {env::time_documentation, &time.thresholds.documentation}};
    for (const auto& [name, threshold] : variables) {
      if (const auto text = environment(name)) *threshold = parse_time_threshold(name, *text);
    }
    options.time_options = time;
  }

  if (flag(reading, shuffle) && !gate_open) return error(gate_flag_error("flag", "shuffle"));
  options.shuffle = flag(reading, shuffle) || (gate_open && switched_on(environment, env::shuffle));

  if (const std::string* seed = value(reading, shuffle_seed)) {
    if (!gate_open) return error(gate_flag_error("option", "shuffle-seed"));
    const auto number = parse_unsigned(*seed, std::numeric_limits<std::uint64_t>::max());
    if (const auto* problem = std::get_if<std::string>(&number)) {
      return error("argument for --shuffle-seed must be a number (error: " + *problem + ")");
    }
    options.shuffle_seed = std::get<std::uint64_t>(number);
  } else if (gate_open) {
    if (const auto text = environment(env::shuffle_seed)) {
      const auto number = parse_unsigned(*text, std::numeric_limits<std::uint64_t>::max());
      if (!std::holds_alternative<std::uint64_t>(number)) {
        throw FatalStop(std::string(env::shuffle_seed) + " is `" + *text +
                        "`, should be a number.");
      }
      options.shuffle_seed = std::get<std::uint64_t>(number);
    }
  }

  if (flag(reading, include_ignored)) options.run_ignored = RunIgnored::yes;
  if (flag(reading, ignored)) options.run_ignored = RunIgnored::only;
  options.exact = flag(reading, exact);
  options.list = flag(reading, list);
  options.skip = reading.values[skip];
  options.bench = flag(reading, bench);
  options.run_tests = !options.bench || flag(reading, test);
  if (const std::string* path = value(reading, logfile)) options.logfile = *path;
  if (flag(reading, include_ignored) && flag(reading, ignored)) {
    return error("the options --include-ignored and --ignored are mutually exclusive");
  }
  options.filters = reading.free;
  options.no_capture = flag(reading, no_capture) || flag(reading, nocapture) ||
                       switched_on(environment, env::no_capture);

  if (const std::string* threads = value(reading, test_threads)) {
    const auto number = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (const auto* problem = std::get_if<std::string>(&number)) {
      return error("argument for --test-threads must be a number > 0 (error: " + *problem + ")");
    }
    if (std::get<std::uint64_t>(number) == 0) {
      return error("argument for --test-threads must not be 0");
    }
    options.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }

  if (const std::string* choice = value(reading, color)) {
    if (*choice == "auto") {
      options.color = ColorChoice::automatic;
    } else if (*choice == "always") {
      options.color = ColorChoice::always;
    } else if (*choice == "never") {
      options.color = ColorChoice::never;
    } else {
      return error("argument for --color must be auto, always, or never (was " + *choice + ")");
    }
  }

  options.format = flag(reading, quiet) ? OutputFormat::terse : OutputFormat::pretty;
  if (const std::string* name = value(reading, format)) {
    if (*name == "pretty") {
      options.format = OutputFormat::pretty;
    } else if (*name == "terse") {
      options.format = OutputFormat::terse;
    } else if (*name == "json" || *name == "junit") {
      if (!gate_open) return error(gate_flag_error("format", *name));
      options.format = *name == "json" ? OutputFormat::json : OutputFormat::junit;
    } else {
      return error("argument for --format must be pretty, terse, json or junit (was " + *name +
                   ")");
    }
  }
  options.show_output = flag(reading, show_output);
  // A machine-readable report must stay well-formed: its caller puts the warning on
  // standard error (logfile_warning_line).
  if (options.logfile && !is_machine_readable(options.format)) out += logfile_warning;
  return options;
}

}  // namespace harness
