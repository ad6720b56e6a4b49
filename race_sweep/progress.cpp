// Writing the progress line.
#include "race_sweep/progress.h"

#include <cstdio>
#include <vector>

namespace race_sweep {
namespace {

// "M:SS", or "H:MM:SS" from an hour.
std::string clock_text(std::chrono::seconds duration) {
  const long long seconds = duration.count();
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

std::string progress_text(const Progress& progress, std::size_t columns) {
  std::vector<std::string> pieces = {
      std::to_string(progress.done) + " of " + std::to_string(progress.total) + " runs",
      std::to_string(progress.not_exactly_once) + " not exactly once",
      "pause " + std::to_string(progress.pause_ms) + " ms",
      clock_text(progress.elapsed) + " elapsed"};
  if (progress.done > 0 && progress.done < progress.total) {
    const auto left = progress.elapsed * static_cast<long long>(progress.total - progress.done) /
                      static_cast<long long>(progress.done);
    pieces.push_back("about " + clock_text(left) + " left");
  }
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  std::string line;
  for (const std::string& piece : pieces) {
    const std::string longer = line.empty() ? piece : line + ", " + piece;
    if (longer.size() > room) break;
    line = longer;
  }
  if (line.empty()) line = pieces.front().substr(0, room);
  return line;
}

}  // namespace race_sweep
