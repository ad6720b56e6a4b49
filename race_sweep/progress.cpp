// Writing the progress line.
#include "race_sweep/progress.h"

#include <vector>

#include "stream_hook_race/progress_line.h"

namespace race_sweep {

// Lists the pieces in the order they should survive, the count of runs first and the time left
// last, and leaves the cutting to the given width to fit_line.
std::string progress_text(const Progress& progress, std::size_t columns) {
  using stream_hook_race::clock_text;
  std::vector<std::string> pieces = {
      std::to_string(progress.done) + " of " + std::to_string(progress.total) + " runs",
      std::to_string(progress.not_exactly_once) + " not exactly once",
      "pause " + std::to_string(progress.pause_ms) + " ms",
      clock_text(progress.elapsed) + " elapsed"};
  const std::string left =
      stream_hook_race::time_left_text(progress.done, progress.total, progress.elapsed);
  // The estimate may be empty; it is then left out rather than added as a blank last piece.
  if (!left.empty()) pieces.push_back(left);
  return stream_hook_race::fit_line(pieces, columns);
}

}  // namespace race_sweep
