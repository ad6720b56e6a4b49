// Reading the harness's environment variables and the numbers in them.
#include "harness/environment_settings.h"

#include <chrono>
#include <limits>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/utf8.h"

namespace harness {

// Gives a reference into this object, so it is valid only as long as the thresholds are. `unknown`
// leaves the switch by `break` and shares the final return with a value outside the enumerators.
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
    // A value that is not UTF-8 becomes an empty optional, so callers handle it just as they
    // handle an unset variable.
    if (value && !platform::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
}

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  // One "+" is dropped, so a lone "+" leaves nothing and is reported as an invalid digit, unlike
  // text that was empty from the start.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::string("invalid digit found in string");
  std::uint64_t number = 0;
  bool too_large = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With `max` 255, "256" reaches number 25 and digit 6,
    // and 25 > (255 - 6) / 10 = 24 marks it; for "255" the test is 25 > 25, which lets it through.
    // The scan goes on after a mark, since a later bad character takes precedence over the size.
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

std::variant<TimeThreshold, std::string> parse_time_threshold(std::string_view name,
                                                              std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    return std::string("Duration variable " + std::string(name) +
                       " expected to have 2 numbers separated by comma, but got " +
                       std::string(value));
  }
  std::uint64_t parts[2];
  // Only the first comma splits, so "100,200,300" leaves "200,300" as the second text, which is
  // then refused as a number. A space after the comma is refused too.
  const std::string_view texts[2] = {value.substr(0, comma), value.substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const auto number = parse_unsigned(texts[i], std::numeric_limits<std::uint64_t>::max());
    if (!std::holds_alternative<std::uint64_t>(number)) {
      return std::string("Duration value in variable " + std::string(name) +
                         " is expected to be a number, but got " + std::string(texts[i]));
    }
    parts[i] = std::get<std::uint64_t>(number);
    // Test times are measured in the monotonic clock's units; a longer limit would wrap
    // there and make every test exceed it.
    if (parts[i] > longest_duration_ms) {
      return std::string("Duration value in variable " + std::string(name) +
                         " is too large: " + std::string(texts[i]) + " (at most " +
                         std::to_string(longest_duration_ms) + " ms)");
    }
  }
  if (parts[0] > parts[1]) {
    return std::string("Test execution warn time should be less or equal to the critical time");
  }
  return TimeThreshold{std::chrono::milliseconds(parts[0]), std::chrono::milliseconds(parts[1])};
}

bool switched_on(const EnvironmentLookup& environment, std::string_view name) {
  const auto text = environment(name);
  // A variable set to the empty string counts as on, and so does "00".
  return text && *text != "0";
}

}  // namespace harness
