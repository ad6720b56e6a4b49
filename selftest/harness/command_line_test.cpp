// The harness's command line: options, their evaluation order and messages, the
// environment settings, the help screen.
#include "harness/command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace harness;

using Environment = std::map<std::string, std::string, std::less<>>;

// Parses `arguments` (after a program path) under `environment`.
ParseResult parse(std::vector<std::string> arguments, const Environment& environment = {},
                  std::string* printed = nullptr) {
  // The parser expects the program path as the first element, so the helper adds one and the cases
  // list only what a user would type. `arguments` is a copy, so the caller's list keeps its
  // contents.
  arguments.insert(arguments.begin(), "prog");
  std::string out;
  ParseResult result = parse_command_line(
      arguments,
      [&](std::string_view name) -> std::optional<std::string> {
        // The transparent `std::less<>` in Environment lets the map be searched with a string_view
        // directly, without building a string first.
        const auto found = environment.find(name);
        // An unset variable is nullopt, while a variable set to nothing is an empty string. The
        // two must stay apart, because the gate below is open with an empty value.
        if (found == environment.end()) return std::nullopt;
        return found->second;
      },
      out);
  // This overwrites rather than appends, so a string reused over several calls holds the output of
  // the last call only, and is emptied when that call printed nothing.
  if (printed != nullptr) *printed = out;
  return result;
}

// Reduces a result to one comparable string, so a row that unexpectedly parses fails with a
// readable mismatch instead of an exception from `std::get`. Every alternative other than an error
// or help reads as "<options>", a FatalSetting included.
std::string error_of(const ParseResult& result) {
  if (const auto* error = std::get_if<CommandLineError>(&result)) return error->message;
  return std::holds_alternative<HelpShown>(result) ? "<help>" : "<options>";
}

// Opens the unstable options by being present at all. Most tests also pass `-Z unstable-options`,
// since the variable alone does not turn those options on.
const Environment gate = {{"HARNESS_UNSTABLE", ""}};

// One row of the table below. `environment` comes last and has a default, so rows that need no
// variables can leave it out.
struct ErrorCase {
  std::vector<std::string> arguments;
  std::string message;
  Environment environment = {};
};

// Rows with two faults pin which one is reported, and that is not always the first one typed:
// `--ensure-time --report-time` must name report-time, and `--fail-fast --force-run-in-process`
// must name force-run-in-process. An unknown option beats a help request, and a bad colour beats a
// bad format. Reordering the parser's checks shows up here.
TEST(CommandLine, ErrorsAsWritten) {
  const ErrorCase cases[] = {
      {{"--bogus"}, "Unrecognized option: 'bogus'"},
      {{"--help", "--bogus"}, "Unrecognized option: 'bogus'"},
      {{"--bogus=1"}, "Unrecognized option: 'bogus'"},
      {{"-x"}, "Unrecognized option: 'x'"},
      {{"--x"}, "Unrecognized option: 'x'"},
      {{"--lis"}, "Unrecognized option: 'lis'"},
      {{"-h", "-h"}, "Option 'help' given more than once"},
      {{"-q", "--quiet"}, "Option 'quiet' given more than once"},
      {{"-Z", "a", "-Zb"}, "Option 'Z' given more than once"},
      {{"--list", "--exact", "--list", "--exact"}, "Option 'list' given more than once"},
      {{"--skip"}, "Argument to option 'skip' missing"},
      {{"-Z"}, "Argument to option 'Z' missing"},
      {{"--list=x"}, "Option 'list' does not take an argument"},
      {{"--list="}, "Option 'list' does not take an argument"},
      {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--test-threads="},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--test-threads", "-1"},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "+"},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "99999999999999999999"},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in target "
       "type)"},
      {{"--color", "blue"}, "argument for --color must be auto, always, or never (was blue)"},
      {{"--color", "blue", "--format", "xml"},
       "argument for --color must be auto, always, or never (was blue)"},
      {{"--format", "xml"}, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--format", "xml"},
       "argument for --format must be pretty, terse, json or junit (was xml)",
       gate},
      {{"--format", "json"},
       "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {{"--format=junit"},
       "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {{"-Z", "unstable-options"}, "the option `Z` is only accepted on the nightly compiler"},
      {{"-Z", "other"}, "Unrecognized option to `Z`", gate},
      {{"--fail-fast"},
       "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {{"--fail-fast", "--force-run-in-process"},
       "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {{"--exclude-expected-failures"},
       "The \"exclude-expected-failures\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {{"--ensure-time", "--report-time"},
       "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {{"--ensure-time"},
       "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {{"--shuffle"},
       "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {{"--shuffle-seed", "1"},
       "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {{"-Zunstable-options", "--shuffle-seed", "x"},
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)",
       gate},
      {{"--ignored", "--include-ignored"},
       "the options --include-ignored and --ignored are mutually exclusive"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // argument list tells which row failed.
  for (const ErrorCase& c : cases) {
    std::string printed;
    EXPECT_EQ(error_of(parse(c.arguments, c.environment, &printed)), c.message)
        << testing::PrintToString(c.arguments);
    // An error must come back with no output, even in the row where `--help` stands before the
    // unknown option.
    EXPECT_EQ(printed, "");
  }
}

TEST(CommandLine, ReadingRules) {
  // `--skip` takes the next word whatever it looks like, so `--exact` becomes a skip pattern and
  // the exact flag stays off. A lone `-` is a filter, and after `--` every word is one, which is
  // why `--list` and `-q` change neither the list flag nor the format.
  const auto options = std::get<RunOptions>(
      parse({"a", "--skip", "--exact", "-", "--skip=s2", "b", "--", "--list", "-q"}));
  EXPECT_EQ(options.filters, (std::vector<std::string>{"a", "-", "b", "--list", "-q"}));
  EXPECT_EQ(options.skip, (std::vector<std::string>{"--exact", "s2"}));
  EXPECT_FALSE(options.exact);
  EXPECT_FALSE(options.list);
  EXPECT_EQ(options.format, OutputFormat::pretty);

  EXPECT_EQ(std::get<RunOptions>(parse({"--test-threads=+4"})).test_threads, 4u);
  EXPECT_EQ(std::get<RunOptions>(parse({"-q"})).format, OutputFormat::terse);
  // An explicit format outranks the terse output that `-q` alone selects.
  EXPECT_EQ(std::get<RunOptions>(parse({"-q", "--format", "pretty"})).format, OutputFormat::pretty);
  EXPECT_EQ(std::get<RunOptions>(parse({"--color=never"})).color, ColorChoice::never);
  // The seed is 2^64 - 1, the largest value 64 bits hold, with the optional plus sign in front.
  const auto gated = std::get<RunOptions>(parse(
      {"-Zunstable-options", "--format", "json", "--shuffle-seed", "+18446744073709551615"}, gate));
  EXPECT_EQ(gated.format, OutputFormat::json);
  EXPECT_EQ(gated.shuffle_seed, 18446744073709551615u);
}

TEST(CommandLine, HelpWinsOverLaterFaultsAndGroupsSplit) {
  std::string printed;
  // `-hq` must split into `-h` and `-q`. Help then hides the bad colour value, unlike an unknown
  // option, which is reported even when help is asked for.
  EXPECT_TRUE(std::holds_alternative<HelpShown>(parse({"-hq", "--color", "blue"}, {}, &printed)));
  EXPECT_EQ(printed, help_screen("prog"));
  // A one-letter name is accepted after two dashes as well.
  EXPECT_TRUE(std::holds_alternative<HelpShown>(parse({"--h"})));
}

TEST(CommandLine, SelectionAndRunFlags) {
  auto options = std::get<RunOptions>(parse({"--include-ignored", "--bench"}));
  EXPECT_EQ(options.run_ignored, RunIgnored::yes);
  // `--bench` alone switches the tests off; adding `--test`, as in the next case, brings them
  // back.
  EXPECT_FALSE(options.run_tests);
  EXPECT_TRUE(options.bench);
  options = std::get<RunOptions>(parse({"--ignored", "--bench", "--test"}));
  EXPECT_EQ(options.run_ignored, RunIgnored::only);
  EXPECT_TRUE(options.run_tests);
  // Both spellings must set the same field, though the help screen shows only the second.
  EXPECT_TRUE(std::get<RunOptions>(parse({"--nocapture"})).no_capture);
  EXPECT_TRUE(std::get<RunOptions>(parse({"--no-capture"})).no_capture);
}

TEST(CommandLine, EnvironmentVariablesByRole) {
  // Only the value "0" is expected to leave capturing on here; an empty value counts as set, just
  // like "yes".
  EXPECT_FALSE(std::get<RunOptions>(parse({}, {{"HARNESS_NOCAPTURE", "0"}})).no_capture);
  EXPECT_TRUE(std::get<RunOptions>(parse({}, {{"HARNESS_NOCAPTURE", ""}})).no_capture);
  EXPECT_TRUE(std::get<RunOptions>(parse({}, {{"HARNESS_NOCAPTURE", "yes"}})).no_capture);
  // Shuffle variables count only with the gate open.
  EXPECT_FALSE(std::get<RunOptions>(parse({}, {{"HARNESS_SHUFFLE", "1"}})).shuffle);
  Environment shuffled = gate;
  shuffled["HARNESS_SHUFFLE"] = "1";
  shuffled["HARNESS_SHUFFLE_SEED"] = "7";
  const auto options = std::get<RunOptions>(parse({"-Z", "unstable-options"}, shuffled));
  EXPECT_TRUE(options.shuffle);
  EXPECT_EQ(options.shuffle_seed, 7u);
  // The seed variable is still 7 at this point, so this also shows that a seed from the
  // environment does not start shuffling by itself.
  shuffled["HARNESS_SHUFFLE"] = "0";
  EXPECT_FALSE(std::get<RunOptions>(parse({"-Z", "unstable-options"}, shuffled)).shuffle);
  // The seed on the command line wins over the 7 in the environment.
  EXPECT_EQ(std::get<RunOptions>(parse({"-Z", "unstable-options", "--shuffle-seed", "9"}, shuffled))
                .shuffle_seed,
            9u);
}

// Malformed variables give a FatalSetting, a separate alternative from the CommandLineError that
// bad arguments give, so these cases read the variant directly instead of going through
// `error_of`.
TEST(CommandLine, FatalStopsForMalformedVariables) {
  Environment environment = gate;
  environment["HARNESS_SHUFFLE_SEED"] = "-3";
  auto stop = std::get<FatalSetting>(parse({"-Z", "unstable-options"}, environment));
  EXPECT_EQ(stop.message, "HARNESS_SHUFFLE_SEED is `-3`, should be a number.");
  // Pairs of a variable's value and the expected message. Only the first comma separates, so
  // "1,2,3" leaves "2,3" as the second number. The last row is one past the limit: a signed 64-bit
  // count of nanoseconds ends at 9223372036854775807, which is 9223372036854 whole milliseconds.
  const std::pair<std::string, std::string> time_cases[] = {
      {"500",
       "Duration variable HARNESS_TIME_INTEGRATION expected to have 2 numbers separated by comma, "
       "but got 500"},
      {"a,1",
       "Duration value in variable HARNESS_TIME_INTEGRATION is expected to be a number, but got a"},
      {"1,2,3",
       "Duration value in variable HARNESS_TIME_INTEGRATION is expected to be a number, but got "
       "2,3"},
      {"900,800", "Test execution warn time should be less or equal to the critical time"},
      // Beyond what the clock holds a limit would wrap and fail every test.
      {"1,9223372036855",
       "Duration value in variable HARNESS_TIME_INTEGRATION is too large: "
       "9223372036855 (at most 9223372036854 ms)"},
  };
  for (const auto& [value, message] : time_cases) {
    // Starting again from the gate drops the bad seed set above and the previous row's value, so
    // each stop can come only from the value under test.
    environment = gate;
    environment["HARNESS_TIME_INTEGRATION"] = value;
    const ParseResult parsed = parse({"-Z", "unstable-options", "--report-time"}, environment);
    // ASSERT, because the `std::get` that follows would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<FatalSetting>(parsed)) << value;
    EXPECT_EQ(std::get<FatalSetting>(parsed).message, message);
    // Without time options the variable is never read.
    EXPECT_TRUE(std::holds_alternative<RunOptions>(parse({"-Z", "unstable-options"}, environment)));
  }
  environment = gate;
  environment["HARNESS_TIME_UNIT"] = "+10,20";
  const auto options =
      std::get<RunOptions>(parse({"-Zunstable-options", "--ensure-time"}, environment));
  // The checks below dereference the optional, so the test has to end here if it is empty.
  ASSERT_TRUE(options.time_options);
  EXPECT_TRUE(options.time_options->enforce);
  EXPECT_EQ(options.time_options->thresholds.unit.warn, std::chrono::milliseconds(10));
  EXPECT_EQ(options.time_options->thresholds.unit.critical, std::chrono::milliseconds(20));
  // Setting the unit variable leaves the integration limits at their defaults.
  EXPECT_EQ(options.time_options->thresholds.integration.critical, std::chrono::seconds(1));
  // A warn time equal to the critical one is allowed.
  environment["HARNESS_TIME_UNIT"] = "800,800";
  const auto equal =
      std::get<RunOptions>(parse({"-Zunstable-options", "--report-time"}, environment));
  ASSERT_TRUE(equal.time_options);
  EXPECT_EQ(equal.time_options->thresholds.unit.warn, std::chrono::milliseconds(800));
  EXPECT_EQ(equal.time_options->thresholds.unit.critical, std::chrono::milliseconds(800));
}

TEST(CommandLine, LogfileWarningComesLastWithoutLineEnd) {
  std::string printed;
  const auto options = std::get<RunOptions>(parse({"--logfile", "x.log"}, {}, &printed));
  EXPECT_EQ(options.logfile, "x.log");
  EXPECT_EQ(printed, "warning: `--logfile` is deprecated");
  // Before a machine-readable report the caller warns on standard error instead.
  for (const char* format : {"json", "junit"}) {
    // The result is dropped because only the output matters. `printed` still holds the warning
    // from the call above, so the check passes only if this call replaces it with nothing.
    parse({"-Z", "unstable-options", "--format", format, "--logfile", "x.log"}, gate, &printed);
    EXPECT_EQ(printed, "");
  }
  // The bad colour ends parsing before the warning is due, so the error comes back without it.
  EXPECT_EQ(error_of(parse({"--logfile", "x.log", "--color", "x"}, {}, &printed)),
            "argument for --color must be auto, always, or never (was x)");
  EXPECT_EQ(printed, "");
}

TEST(CommandLine, HelpScreenLayout) {
  const std::string screen = help_screen("prog");
  // Descriptions start at column 24. Eight blanks and the 17 characters of `--include-ignored`
  // make 25, so its description moves to the next line and the padding blank stays behind;
  // `--ignored` ends at 17 and is padded.
  const std::string start =
      "Usage: prog [OPTIONS] [FILTERS...]\n"
      "\n"
      "Options:\n"
      "        --include-ignored \n"
      "                        Run ignored and not ignored tests\n"
      "        --ignored       Run only ignored tests\n";
  EXPECT_EQ(screen.substr(0, start.size()), start);
  // Fragments looked for anywhere on the screen, so their order is not checked. Several span a
  // line break to pin the wrapping or the blank lines between sections.
  const char* rows[] = {
      "    -h, --help          Display this message\n",
      "        --logfile PATH  Write logs to the specified file (deprecated)\n",
      "        --no-capture    don't capture stdout/stderr of each task, allow\n"
      "                        printing directly\n",
      "        --test-threads n_threads\n"
      "                        Number of threads used for running tests in parallel\n",
      "        --color auto|always|never\n"
      "                        Configure coloring of output:\n"
      "                        auto = colorize if stdout is a tty and tests are run\n"
      "                        on serially (default);\n"
      "                        always = always colorize output;\n"
      "                        never = never colorize output;\n",
      "    -Z unstable-options Enable nightly-only flags:\n"
      "                        unstable-options = Allow use of experimental features\n",
      "                        generator with SEED\n\n\nThe FILTER string is tested",
      "parallel.\n\nAll tests have their standard output and standard error captured by default.\n",
      "Logging is not captured by default.\n\nTest Attributes:\n\n    ",
  };
  for (const char* row : rows) EXPECT_NE(screen.find(row), std::string::npos) << row;
  // The older spelling still parses but must stay off the screen.
  EXPECT_EQ(screen.find("nocapture"), std::string::npos);
  EXPECT_EQ(screen.back(), '\n');
  EXPECT_EQ(screen.find("\n\n\n\n"), std::string::npos);
  // Walks the screen line by line. It relies on the final line feed checked above: the last `end +
  // 1` then equals the size and ends the loop.
  for (std::size_t start_of_line = 0; start_of_line < screen.size();) {
    const std::size_t end = screen.find('\n', start_of_line);
    const std::string line = screen.substr(start_of_line, end - start_of_line);
    // `rfind` with position 0 tests only for a prefix. Lines with an option name in the first 24
    // columns are not measured; pure description lines may hold 54 characters, 78 columns in all.
    if (line.size() > 24 && line.rfind(std::string(24, ' '), 0) == 0) {
      EXPECT_LE(line.size(), 24u + 54u) << line;
    }
    start_of_line = end + 1;
  }
}

TEST(CommandLine, EmptyArgumentListNamesTheProgramDots) {
  // Calls the parser directly, because the `parse` helper would put a program name in. With no
  // element at all, the result must still be options.
  std::string out;
  EXPECT_TRUE(std::holds_alternative<RunOptions>(parse_command_line(
      {}, [](std::string_view) { return std::optional<std::string>(); }, out)));
}

}  // namespace
