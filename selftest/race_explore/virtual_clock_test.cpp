// Where the virtual clock goes when every process waits: with an operation held, straight to
// the end of the quiet time, however many sleepers are due before it, so that a product
// that wakes often to look for work costs one wake-up per quiet time, not one per step.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "race_explore/virtual_clock.h"

namespace {

using race_explore::clock_turn;

TEST(VirtualClock, GoesToTheQuietEndWhenHeldAndToTheFirstSleeperWhenNot) {
  const struct {
    const char* what;
    std::int64_t now;
    bool held;
    std::vector<std::int64_t> wakes;
    bool quiet_passed;
    std::optional<std::int64_t> to;
  } cases[] = {
      // The quiet time ends at 30 in every case.
      {"held, sleepers due before the quiet end", 0, true, {1, 5, 29}, false, 30},
      {"held, a sleeper due after it", 0, true, {40}, false, 30},
      {"held, nobody asleep", 10, true, {}, false, 30},
      {"held, the quiet end reached", 30, true, {1, 40}, true, std::nullopt},
      {"held, past the quiet end", 45, true, {}, true, std::nullopt},
      {"nothing held: the first sleeper", 0, false, {20, 5, 40}, false, 5},
      {"nothing held: a sleeper already due", 10, false, {5}, false, 10},
      {"nothing held, nobody asleep", 0, false, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto turn = clock_turn(c.now, 30, c.held, c.wakes);
    EXPECT_EQ(turn.quiet_passed, c.quiet_passed) << c.what;
    EXPECT_EQ(turn.to, c.to) << c.what;
  }
}

}  // namespace
