// The wall-clock text of a run, and its reason with its names written as placeholders.
#include "race_sweep/outcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace race_sweep {

std::string utc_text(std::chrono::sys_seconds time, unsigned milliseconds) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03uZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()), milliseconds % 1000);
  return text;
}

std::string utc_now_text() {
  const platform::WallTime now = platform::wall_clock_now();
  return utc_text(std::chrono::sys_seconds(std::chrono::seconds(now.seconds)),
                  now.nanoseconds / 1'000'000);
}

std::string reason_of_any_run(std::string message, const RunNames& names) {
  const auto write_as = [&message](const std::string& name, std::string_view placeholder) {
    if (name.empty()) return;
    for (std::size_t at = message.find(name); at != std::string::npos;
         at = message.find(name, at + placeholder.size())) {
      message.replace(at, name.size(), placeholder);
    }
  };
  // The home first: the listener's folder lies in it.
  for (const std::string& home : names.home) write_as(home, "<home>");
  write_as(names.listener, "<listener>");
  for (const std::string& token : names.tokens) write_as(token, "<token>");
  return message;
}

}  // namespace race_sweep
