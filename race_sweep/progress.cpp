// Writing the progress line.
#include "race_sweep/progress.h"

#include <cstdio>
#include <vector>

#include "stream_hook_race/progress_line.h"

namespace race_sweep {

// The pieces stand in order of importance, since a narrow terminal loses the last ones first.
std::string progress_text(const Progress& progress, std::size_t columns) {
  using stream_hook_race::clock_text;
  std::vector<std::string> pieces = {
      std::to_string(progress.done) + " of " + std::to_string(progress.total) + " runs",
      std::to_string(progress.not_exactly_once) + " not exactly once",
      "pause " + std::to_string(progress.pause_ms) + " ms",
      clock_text(progress.elapsed) + " elapsed"};
  const std::string left =
      stream_hook_race::time_left_text(progress.done, progress.total, progress.elapsed);
  if (!left.empty()) pieces.push_back(left);
  return stream_hook_race::fit_line(pieces, columns);
}

std::string estimate_text(std::size_t done, std::size_t total, std::chrono::milliseconds elapsed) {
  // No run done gives a rate of 0 instead of a division by zero. 5 runs in 6000 ms make 1.2 s a
  // run, so 600 runs come to 720 s, or 12 min.
  const double per_run =
      done == 0 ? 0 : static_cast<double>(elapsed.count()) / 1000.0 / static_cast<double>(done);
  const double whole = per_run * static_cast<double>(total);
  char text[160];
  // 89.5 rather than 90, because %.0f rounds: 89.6 would show as 90 s, so it goes to minutes.
  if (whole < 89.5) {
    std::snprintf(text, sizeof text, "%zu runs, about %.0f s at %.1f s a run (from the first %zu)",
                  total, whole, per_run, done);
  } else if (whole < 89.5 * 60) {
    std::snprintf(text, sizeof text,
                  "%zu runs, about %.0f min at %.1f s a run (from the first %zu)", total,
                  whole / 60, per_run, done);
  } else {
    // Rounded before the split, so the minutes never show as 60: 7190 s becomes 120 min, then 2 h
    // 0 min.
    const long long minutes = static_cast<long long>(whole / 60 + 0.5);
    std::snprintf(text, sizeof text,
                  "%zu runs, about %lld h %lld min at %.1f s a run (from the first %zu)", total,
                  minutes / 60, minutes % 60, per_run, done);
  }
  return text;
}

bool progress_line_due(std::chrono::steady_clock::time_point started,
                       std::chrono::steady_clock::time_point last,
                       std::chrono::steady_clock::time_point now) {
  constexpr auto every = std::chrono::seconds(10);
  // Each division counts whole 10 s steps since the start: last at 9 s and now at 11 s gives 1 >
  // 0, so a line is due; several missed steps still bring one line.
  return (now - started) / every > (last - started) / every;
}

}  // namespace race_sweep
