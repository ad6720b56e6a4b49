// The environment variables the harness reads, and the readers of their values: unsigned
// numbers and time thresholds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// True for a variable that is set to anything but exactly "0".
bool switched_on(const EnvironmentLookup& environment, std::string_view name);

// An unsigned decimal number with an optional leading "+", or the reason it is none:
//   "+4" -> 4;  "" -> "cannot parse integer from empty string";  "-1", "+", "1x" ->
//   "invalid digit found in string";  a value above `max` -> "number too large to fit in
//   target type".
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

// "{warn},{critical}" in milliseconds from the variable `name`, split at the first comma;
// or the fatal-stop message for a malformed value.
std::variant<TimeThreshold, std::string> parse_time_threshold(std::string_view name,
                                                              std::string_view value);

}  // namespace harness
