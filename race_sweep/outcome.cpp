// The wall-clock text of a run, and its reason with its names written as placeholders.
#include "race_sweep/outcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace race_sweep {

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
