// The progress line, shown on a terminal while the sweep runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace race_sweep {

// The progress line's parts.
struct Progress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t not_exactly_once = 0;
  // The pause of the run under way.
  long long pause_ms = 0;
  std::chrono::seconds elapsed{0};
};

// The progress line without its line end, never longer than `columns` - 1 characters (so
// that it never wraps): the parts that do not fit are left out from the last, the count
// of runs is cut as a last resort. The time left is estimated from the time per run so
// far.
//   "37 of 600 runs, 0 not exactly once, pause 25 ms, 0:21 elapsed, about 5:20 left"
std::string progress_text(const Progress& progress, std::size_t columns);

// The estimate of the whole sweep once `done` of its `total` runs took `elapsed` (wall
// time, however many run at once), without its line end:
//   "600 runs, about 12 min at 1.2 s a run (from the first 5)"
// The time is in seconds below 90 s, in minutes below 90 min, then in hours and minutes.
std::string estimate_text(std::size_t done, std::size_t total, std::chrono::milliseconds elapsed);

// When standard error is no terminal: whether a progress line is due at `now`, one every
// 10 s from the start of the sweep (`started`); `last` is when the last was written (none
// yet: the start).
bool progress_line_due(std::chrono::steady_clock::time_point started,
                       std::chrono::steady_clock::time_point last,
                       std::chrono::steady_clock::time_point now);

}  // namespace race_sweep
