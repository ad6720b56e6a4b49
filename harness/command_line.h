// The harness's command line: the option table, reading the arguments, the evaluation
// order with its messages, and the help screen.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/run_options.h"

namespace harness {

// Names of the environment variables the harness reads, by role.
namespace env {
inline constexpr std::string_view test_threads = "HARNESS_TEST_THREADS";
inline constexpr std::string_view no_capture = "HARNESS_NOCAPTURE";
inline constexpr std::string_view shuffle = "HARNESS_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "HARNESS_SHUFFLE_SEED";
inline constexpr std::string_view time_unit = "HARNESS_TIME_UNIT";
inline constexpr std::string_view time_integration = "HARNESS_TIME_INTEGRATION";
inline constexpr std::string_view time_documentation = "HARNESS_TIME_DOCUMENTATION";
inline constexpr std::string_view unstable = "HARNESS_UNSTABLE";
inline constexpr std::string_view backtrace = "HARNESS_BACKTRACE";
inline constexpr std::string_view stack_size = "HARNESS_STACK_SIZE";
}  // namespace env

// Reads one environment variable; nothing when it is absent or not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, by the rule above.
EnvironmentLookup process_environment();

// A stop that ends the process with status 101 before any report: a malformed
// environment setting, for one. The harness writes a notice carrying the message.
class FatalStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The help screen was shown.
struct HelpShown {};

// A command-line error; the caller writes "error: {message}" and ends with 101.
struct CommandLineError {
  std::string message;
};

using ParseResult = std::variant<RunOptions, HelpShown, CommandLineError>;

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
// Throws FatalStop for a malformed shuffle-seed or time-threshold variable.
ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const EnvironmentLookup& environment, std::string& out);

// The help screen for `program`.
std::string help_screen(std::string_view program);

// An unsigned decimal number with an optional leading "+", or the reason it is none:
//   "+4" -> 4;  "" -> "cannot parse integer from empty string";  "-1", "+", "1x" ->
//   "invalid digit found in string";  a value above `max` -> "number too large to fit in
//   target type".
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

// "{warn},{critical}" in milliseconds from the variable `name`, split at the first comma;
// throws FatalStop with the message for a malformed value.
TimeThreshold parse_time_threshold(std::string_view name, std::string_view value);

}  // namespace harness
