// Win32 backend: the monotonic and wall clocks, and sleeping (a millisecond at least).
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

WallTime wall_clock_now() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // FILETIME counts 100 ns units since 1601-01-01; 1970 is 11,644,473,600 s later.
  constexpr std::uint64_t units_1601_to_1970 = 116'444'736'000'000'000ull;
  const std::uint64_t units =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  if (units < units_1601_to_1970) return WallTime{.before_epoch = true};
  const std::uint64_t since_epoch = units - units_1601_to_1970;
  return WallTime{.seconds = since_epoch / 10'000'000,
                  .nanoseconds = static_cast<std::uint32_t>(since_epoch % 10'000'000) * 100};
}

// Sleep counts whole milliseconds, and the C++ runtime here turns a shorter pause into no
// pause at all, so a loop with a step below a millisecond would spin: round up.
void sleep_for(std::chrono::microseconds duration) {
  if (duration.count() <= 0) return;
  ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(duration).count(), INFINITE - 1)));
}

}  // namespace platform
