// Clocks and sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// The monotonic clock that every timed wait uses: never set back, unaffected by the wall
// clock.
using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point monotonic_now() { return MonotonicClock::now(); }

// A reading of the wall clock relative to 1970-01-01 00:00:00 UTC.
struct WallTime {
  // True when the clock reads earlier than 1970; the other fields are then zero.
  bool before_epoch = false;
  // Whole seconds since the epoch.
  std::uint64_t seconds = 0;
  // Nanoseconds within the second, 0 to 999,999,999.
  std::uint32_t nanoseconds = 0;
};

// The wall clock at the finest resolution the platform offers (1 ns on POSIX, 100 ns on
// Windows).
WallTime wall_clock_now();

// Nanoseconds since 1970 as decimal text, 0 for a clock before 1970. The value can exceed
// 64 bits (after the year 2554), so it is formatted from 128 bits.
//   {false, 1, 5} -> "1000000005"
std::string nanoseconds_since_epoch_text(const WallTime& time);

// Nanoseconds since 1970 reduced modulo 2^64.
std::uint64_t nanoseconds_since_epoch_mod_2_64(const WallTime& time);

// Pauses the calling thread.
void sleep_for(std::chrono::microseconds duration);

}  // namespace platform
