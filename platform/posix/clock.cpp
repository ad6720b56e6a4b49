// POSIX backend: the monotonic and wall clocks, and sleeping.
#include <time.h>

#include <thread>

#include "platform/clock.h"

namespace platform {

WallTime wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return WallTime{.before_epoch = true};
  return WallTime{.seconds = static_cast<std::uint64_t>(now.tv_sec),
                  .nanoseconds = static_cast<std::uint32_t>(now.tv_nsec)};
}

void sleep_for(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace platform
