// parse_command_line: the evaluation order of the options, with its checks and messages.
#include "harness/command_line.h"

#include <limits>

#include "harness/environment_settings.h"
#include "harness/option_table.h"

namespace harness {
namespace {

// Turns the arguments and the environment into RunOptions, or into the first problem found.
// read_arguments splits the arguments; the options are then examined in a fixed order, so when
// several are wrong the earliest check here decides the message, not their order on the command
// line. The -Z check comes early because its result, gate_open, decides whether the unstable
// flags, formats and shuffle settings count. Bad arguments come back as CommandLineError,
// malformed variables as FatalSetting.
std::string gate_flag_error(std::string_view kind, std::string_view name) {
  return "The \"" + std::string(name) + "\" " + std::string(kind) +
         " is only accepted on the nightly compiler with -Z unstable-options";
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const EnvironmentLookup& environment, std::string& out) {
  // front() on an empty vector is undefined, so the help screen gets a placeholder name.
  const std::string program = arguments.empty() ? "..." : arguments.front();
  auto read = read_arguments(arguments);
  if (auto* error = std::get_if<std::string>(&read)) return CommandLineError{*error};
  const Reading& reading = std::get<Reading>(read);
  auto error = [](std::string message) { return CommandLineError{std::move(message)}; };

  // Help wins over everything except a reading error: the value checks below do not run, so a bad
  // --color beside --help goes unreported.
  if (reading.flag(option("help"))) {
    out += help_screen(program);
    return HelpShown{};
  }

  bool gate_open = false;
  // Opening the gate takes both the variable, whose presence is enough here, and the exact value
  // `unstable-options`. Without the variable, -Z is refused before its value is looked at.
  if (const std::string* z = reading.value(option("Z"))) {
    if (!environment(env::unstable)) {
      return error("the option `Z` is only accepted on the nightly compiler");
    }
    if (*z != "unstable-options") return error("Unrecognized option to `Z`");
    gate_open = true;
  }

  RunOptions options;
  // With several of these given and the gate closed, the message names the first in this list.
  for (const std::size_t gated :
       {option("force-run-in-process"), option("exclude-expected-failures"), option("fail-fast")}) {
    if (reading.flag(gated) && !gate_open) {
      return error(gate_flag_error("flag", option_name(gated)));
    }
  }
  options.force_run_in_process = reading.flag(option("force-run-in-process"));
  options.exclude_expected_failures = reading.flag(option("exclude-expected-failures"));
  options.fail_fast = reading.flag(option("fail-fast"));

  for (const std::size_t timed : {option("report-time"), option("ensure-time")}) {
    if (reading.flag(timed) && !gate_open) {
      return error(gate_flag_error("flag", option_name(timed)));
    }
  }
  // Either flag turns timing on, but only ensure-time sets `enforce`. The threshold variables are
  // read only in here, so a malformed one does not stop a run without timing.
  if (reading.flag(option("report-time")) || reading.flag(option("ensure-time"))) {
    TimeOptions time{.enforce = reading.flag(option("ensure-time"))};
    // The pointers lead into `time`, so a parsed threshold lands there directly, and a variable
    // that is not set leaves the default in place.
    const std::pair<std::string_view, TimeThreshold*> variables[] = {
        {env::time_unit, &time.thresholds.unit},
        {env::time_integration, &time.thresholds.integration},
        {env::time_documentation, &time.thresholds.documentation}};
    for (const auto& [name, threshold] : variables) {
      const auto text = environment(name);
      if (!text) continue;
      auto parsed = parse_time_threshold(name, *text);
      if (auto* message = std::get_if<std::string>(&parsed)) return FatalSetting{*message};
      *threshold = std::get<TimeThreshold>(parsed);
    }
    // The copy is made after the loop, since later writes through the pointers would not reach it.
    options.time_options = time;
  }

  if (reading.flag(option("shuffle")) && !gate_open)
    return error(gate_flag_error("flag", "shuffle"));
  // The flag without the gate was refused above, while the variable without the gate is simply
  // ignored.
  options.shuffle =
      reading.flag(option("shuffle")) || (gate_open && switched_on(environment, env::shuffle));

  // The option beats the variable: when it is given, env::shuffle_seed is not read, so a malformed
  // value there has no effect. A seed alone does not set options.shuffle.
  if (const std::string* seed = reading.value(option("shuffle-seed"))) {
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
        return FatalSetting{std::string(env::shuffle_seed) + " is `" + *text +
                            "`, should be a number."};
      }
      options.shuffle_seed = std::get<std::uint64_t>(number);
    }
  }

  if (reading.flag(option("include-ignored"))) options.run_ignored = RunIgnored::yes;
  if (reading.flag(option("ignored"))) options.run_ignored = RunIgnored::only;
  options.exact = reading.flag(option("exact"));
  options.list = reading.flag(option("list"));
  options.skip = reading.values[option("skip")];
  options.bench = reading.flag(option("bench"));
  // Plain --bench turns the tests off, and --bench with --test runs both. Without --bench the
  // tests run whether or not --test is given.
  options.run_tests = !options.bench || reading.flag(option("test"));
  if (const std::string* path = reading.value(option("logfile"))) options.logfile = *path;
  // Given together, the two flags would have left RunIgnored::only from the assignments above, so
  // the pair is refused before the options are returned.
  if (reading.flag(option("include-ignored")) && reading.flag(option("ignored"))) {
    return error("the options --include-ignored and --ignored are mutually exclusive");
  }
  options.filters = reading.free;
  // Both spellings mean the same, and unlike the shuffle variables this one works without the
  // gate.
  options.no_capture = reading.flag(option("no-capture")) || reading.flag(option("nocapture")) ||
                       switched_on(environment, env::no_capture);

  if (const std::string* threads = reading.value(option("test-threads"))) {
    // The limit is that of size_t, so the cast below cannot lose digits where size_t is narrower
    // than 64 bits.
    const auto number = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (const auto* problem = std::get_if<std::string>(&number)) {
      return error("argument for --test-threads must be a number > 0 (error: " + *problem + ")");
    }
    // Zero parses as a number, so it needs a check and a message of its own.
    if (std::get<std::uint64_t>(number) == 0) {
      return error("argument for --test-threads must not be 0");
    }
    options.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }

  if (const std::string* choice = reading.value(option("color"))) {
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

  // --quiet only sets the default that --format may replace: --quiet with --format pretty gives
  // pretty.
  options.format = reading.flag(option("quiet")) ? OutputFormat::terse : OutputFormat::pretty;
  if (const std::string* name = reading.value(option("format"))) {
    if (*name == "pretty") {
      options.format = OutputFormat::pretty;
    } else if (*name == "terse") {
      options.format = OutputFormat::terse;
    } else if (*name == "json" || *name == "junit") {
      // The gate is checked only for the two known unstable names, so a misspelt format gets the
      // list of choices instead.
      if (!gate_open) return error(gate_flag_error("format", *name));
      options.format = *name == "json" ? OutputFormat::json : OutputFormat::junit;
    } else {
      return error("argument for --format must be pretty, terse, json or junit (was " + *name +
                   ")");
    }
  }
  options.show_output = reading.flag(option("show-output"));
  // A machine-readable report must stay well-formed: its caller puts the warning on
  // standard error (logfile_warning_line).
  if (options.logfile && !is_machine_readable(options.format)) out += logfile_warning;
  return options;
}

}  // namespace harness
