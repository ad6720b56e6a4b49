// Writing the progress line.
#include "stream_hook_race/progress_line.h"

#include <cstdio>

#include "platform/console.h"

namespace stream_hook_race {

std::string clock_text(std::chrono::seconds duration) {
  const long long seconds = duration.count();
  char text[48];
  if (seconds >= 3600) {
    // For 4000 s: 4000 / 3600 = 1, 4000 / 60 % 60 = 6 and 4000 % 60 = 40.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string fit_line(const std::vector<std::string>& pieces, std::size_t columns) {
  // The check for 0 keeps the unsigned subtraction from wrapping round to a huge width.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  std::string line;
  for (const std::string& piece : pieces) {
    const std::string longer = line.empty() ? piece : line + ", " + piece;
    // Stops at the first piece that does not fit, even if a shorter one follows. With 10 columns,
    // "abc" and "defg" make exactly the 9 characters allowed.
    if (longer.size() > room) break;
    line = longer;
  }
  if (line.empty() && !pieces.empty()) line = pieces.front().substr(0, room);
  return line;
}

std::string time_left_text(std::size_t done, std::size_t total, std::chrono::seconds elapsed) {
  // Keeps out a division by zero and a wrapped `total - done`.
  if (done == 0 || done >= total) return "";
  // Multiplying first loses less to rounding: 3 of 10 runs in 60 s give 60 * 7 / 3 = 140 s, "about
  // 2:20 left".
  const auto left = elapsed * static_cast<long long>(total - done) / static_cast<long long>(done);
  return "about " + clock_text(left) + " left";
}

std::size_t ProgressLine::columns() { return platform::stderr_terminal_columns().value_or(80); }

void ProgressLine::show(const std::string& line) {
  if (!shown_) return;
  // Spaces over what is left of a longer line before.
  const std::size_t blank = width_ > line.size() ? width_ - line.size() : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(blank, ' ').c_str());
  // Drawn again so that the cursor rests after the text, not after the blanks.
  if (blank > 0) std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  width_ = line.size();
}

void ProgressLine::erase() {
  // A width of 0 means nothing is on display, so a second erase does nothing.
  if (!shown_ || width_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace stream_hook_race
