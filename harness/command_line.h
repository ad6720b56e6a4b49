// The harness's command line: what parsing it gives, and the help screen. The options
// themselves are in option_table.h, the environment variables in environment_settings.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/environment_settings.h"
#include "harness/run_options.h"

namespace harness {

// A malformed environment setting: the harness makes it a fatal stop (status 101) with
// this message, before any report.
struct FatalSetting {
  std::string message;
};

// The help screen was shown.
struct HelpShown {};

// A command-line error; the caller writes "error: {message}" and ends with 101.
struct CommandLineError {
  std::string message;
};

using ParseResult = std::variant<RunOptions, HelpShown, CommandLineError, FatalSetting>;

// The deprecation warning for --logfile, without a line end.
inline constexpr std::string_view logfile_warning = "warning: `--logfile` is deprecated";

// JSON lines and JUnit XML.
inline bool is_machine_readable(OutputFormat format) {
  return format == OutputFormat::json || format == OutputFormat::junit;
}

// Parses `arguments` (the program path first). What parsing itself prints (the help screen,
// the logfile warning before a human-readable report) is appended to `out`, for the caller
// to write to standard output. Before a machine-readable report the caller writes the
// logfile warning and a line end to standard error instead.
// A malformed shuffle-seed or time-threshold variable gives a FatalSetting.
ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const EnvironmentLookup& environment, std::string& out);

// The help screen for `program`.
std::string help_screen(std::string_view program);

}  // namespace harness
