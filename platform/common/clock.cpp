// Wall-clock arithmetic and sleeping; portable.
#include "platform/clock.h"

#include <algorithm>
#include <string>

namespace platform {
namespace {

// 128 bits hold nanoseconds since 1970 for longer than any clock will run.
__extension__ using uint128 = unsigned __int128;

uint128 nanoseconds_since_epoch(const WallTime& time) {
  if (time.before_epoch) return 0;
  return static_cast<uint128>(time.seconds) * 1'000'000'000u + time.nanoseconds;
}

}  // namespace

std::string nanoseconds_since_epoch_text(const WallTime& time) {
  uint128 value = nanoseconds_since_epoch(time);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::uint64_t nanoseconds_since_epoch_mod_2_64(const WallTime& time) {
  return static_cast<std::uint64_t>(nanoseconds_since_epoch(time));
}

}  // namespace platform
