// A sweep's rows, and the shape of each of its runs.
#include "race_sweep/plan.h"

#include <algorithm>

namespace race_sweep {

using std::chrono::milliseconds;

// Rows and runs follow one layout: offsets in the outer loop, pauses in the inner one, so shape_of
// can turn a run's index back into its row by arithmetic.
std::vector<PauseTally> SweepPlan::rows() const {
  std::vector<PauseTally> rows;
  if (offsets.empty()) {
    for (const long long pause : pauses) rows.push_back({.pause = milliseconds(pause)});
    return rows;
  }
  for (const long long offset : offsets) {
    for (const long long pause : pauses) {
      rows.push_back({.pause = milliseconds(pause), .offset = milliseconds(offset)});
    }
  }
  return rows;
}

RunShape SweepPlan::shape_of(std::size_t index) const {
  // Counting no offsets as one keeps the divisor above zero, as long as there are pauses. With 3
  // pauses and 2 offsets, index 10 is row 10 % 6 = 4: pause 4 % 3 = 1, offset 4 / 3 = 1.
  const std::size_t row = index % (pauses.size() * std::max<std::size_t>(offsets.size(), 1));
  return {.pause = milliseconds(pauses[row % pauses.size()]),
          .settle = settle,
          .nemesis = nemesis,
          .offset = milliseconds(offsets.empty() ? 0 : offsets[row / pauses.size()]),
          .messages = messages,
          .senders = senders,
          .watch = watch};
}

}  // namespace race_sweep
