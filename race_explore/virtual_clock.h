// Where the scheduler's virtual clock goes when every process of a run waits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace race_explore {

struct ClockTurn {
  // The quiet time is over with an operation held: the next one is released.
  bool quiet_passed = false;
  // Else the monotonic reading, in nanoseconds, the clock moves to; none: it stays.
  std::optional<std::int64_t> to;
};

// The turn for the clock reading `now`, the quiet time ending at `quiet_end`, whether an
// operation is `held`, and the sleepers' wake times: with an operation held, straight to
// the end of the quiet time (every sleeper due by then wakes there); with none, to the
// first sleeper's wake time.
//   clock_turn(0, 30, true, {1, 5, 40}) -> to 30      clock_turn(30, 30, true, {40}) -> passed
//   clock_turn(0, 30, false, {5, 1})    -> to 1       clock_turn(0, 30, false, {})   -> stays
ClockTurn clock_turn(std::int64_t now, std::int64_t quiet_end, bool held,
                     const std::vector<std::int64_t>& wakes);

}  // namespace race_explore
