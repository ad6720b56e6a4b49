// The progress line of the race programs, shown on a terminal while their runs go on.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace stream_hook_race {

// "M:SS", or "H:MM:SS" from an hour.
//   21 s -> "0:21"    4000 s -> "1:06:40"
std::string clock_text(std::chrono::seconds duration);

// The pieces joined by ", ", never longer than `columns` - 1 characters (so that the line
// never wraps): the pieces that do not fit are left out from the last, the first is cut as
// a last resort.
std::string fit_line(const std::vector<std::string>& pieces, std::size_t columns);

// The time left of `total` runs when `done` of them took `elapsed`; nothing before the
// first run or after the last.
//   "about 5:20 left"
std::string time_left_text(std::size_t done, std::size_t total, std::chrono::seconds elapsed);

// The line on standard error when it is a terminal: redrawn in place, fitted to the
// terminal's width, and erased at the end; nothing at all otherwise.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}

  // The terminal's width, for fitting a line.
  static std::size_t columns();
  void show(const std::string& line);
  void erase();

 private:
  bool shown_;
  std::size_t width_ = 0;
};

}  // namespace stream_hook_race
