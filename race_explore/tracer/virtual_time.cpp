// The time calls answered from the virtual clock, and the auxiliary vector rewritten.
#include "race_explore/tracer/virtual_time.h"

#include <elf.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>

#include "race_explore/tracer/calls.h"

namespace race_explore {
namespace {

constexpr std::int64_t billion = 1'000'000'000;

// Which virtual reading a clock shows: the wall clock's, the monotonic one's, or none (a
// processor-time clock, which waiting does not move, is left to the kernel).
enum class ClockKind { realtime, monotonic, other };

ClockKind kind_of(std::uint64_t clock) {
  switch (static_cast<clockid_t>(clock)) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI: return ClockKind::realtime;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM: return ClockKind::monotonic;
    default: return ClockKind::other;
  }
}

// A timespec in the thread's memory, in nanoseconds; nothing when it cannot be read or is
// not a valid time.
std::optional<std::int64_t> read_timespec(pid_t tid, std::uint64_t address) {
  timespec value{};
  if (!read_memory(tid, address, &value, sizeof value)) return std::nullopt;
  if (value.tv_sec < 0 || value.tv_nsec < 0 || value.tv_nsec >= billion) return std::nullopt;
  return std::int64_t{value.tv_sec} * billion + value.tv_nsec;
}

TimeAnswer answered(pid_t tid, std::int64_t result) {
  skip_call(tid, result);
  return {TimeAnswer::Kind::answered};
}

TimeAnswer write_time(pid_t tid, std::uint64_t address, std::int64_t nanoseconds) {
  const timespec value{nanoseconds / billion, nanoseconds % billion};
  return answered(tid, write_memory(tid, address, &value, sizeof value) ? 0 : -EFAULT);
}

// A sleep of `length` from now; an invalid time (none) fails as the kernel fails it.
TimeAnswer sleep_for(pid_t tid, std::optional<std::int64_t> length, const VirtualNow& now) {
  if (!length) return answered(tid, -EINVAL);
  return {TimeAnswer::Kind::sleep, now.monotonic + *length};
}

// A wait whose timeout is `timeout` (nothing: none, it waits for an event alone): one
// without a timeout, or with a zero one, is the kernel's; any other is untimed.
TimeAnswer wait_with(std::optional<std::int64_t> timeout) {
  return !timeout || *timeout == 0 ? TimeAnswer{TimeAnswer::Kind::pass}
                                   : TimeAnswer{TimeAnswer::Kind::untimed};
}

// The timeout a timespec pointer gives: none for a null pointer; an unreadable one is
// taken as a timeout, so that it is not mistaken for a wait without one.
std::optional<std::int64_t> timespec_timeout(pid_t tid, std::uint64_t address) {
  if (address == 0) return std::nullopt;
  return read_timespec(tid, address).value_or(1);
}

std::optional<std::int64_t> milliseconds_timeout(std::uint64_t argument) {
  const int milliseconds = static_cast<int>(argument);
  if (milliseconds < 0) return std::nullopt;
  return milliseconds;
}

TimeAnswer answer_futex(pid_t tid, const SyscallStop& stop) {
  // Only the waits read the fourth argument as a timeout; the requeues read it as a count.
  switch (static_cast<int>(stop.args[1]) & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_LOCK_PI:
    case FUTEX_LOCK_PI2:
    case FUTEX_WAIT_REQUEUE_PI: return wait_with(timespec_timeout(tid, stop.args[3]));
    default: return {TimeAnswer::Kind::pass};
  }
}

}  // namespace

bool is_time_call(std::int64_t number) {
  switch (number) {
    case SYS_clock_gettime:
    case SYS_gettimeofday:
    case SYS_time:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
    case SYS_poll:
    case SYS_ppoll:
    case SYS_select:
    case SYS_pselect6:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
    case SYS_epoll_pwait2:
    case SYS_alarm:
    case SYS_setitimer:
    case SYS_timer_create:
    case SYS_timer_settime:
    case SYS_timerfd_create:
    case SYS_timerfd_settime:
    case SYS_rt_sigtimedwait:
    case SYS_futex_waitv:
    case SYS_futex: return true;
    default: return false;
  }
}

TimeAnswer answer_time_call(pid_t tid, const SyscallStop& stop, const VirtualNow& now) {
  const auto& args = stop.args;
  switch (stop.number) {
    case SYS_clock_gettime:
      switch (kind_of(args[0])) {
        case ClockKind::realtime: return write_time(tid, args[1], now.realtime);
        case ClockKind::monotonic: return write_time(tid, args[1], now.monotonic);
        case ClockKind::other: return {TimeAnswer::Kind::pass};
      }
      break;
    case SYS_gettimeofday: {
      const timeval value{now.realtime / billion, (now.realtime % billion) / 1000};
      const struct timezone zone {};
      const bool written = (args[0] == 0 || write_memory(tid, args[0], &value, sizeof value)) &&
                           (args[1] == 0 || write_memory(tid, args[1], &zone, sizeof zone));
      return answered(tid, written ? 0 : -EFAULT);
    }
    case SYS_time: {
      const std::int64_t seconds = now.realtime / billion;
      if (args[0] != 0 && !write_memory(tid, args[0], &seconds, sizeof seconds)) {
        return answered(tid, -EFAULT);
      }
      return answered(tid, seconds);
    }
    case SYS_nanosleep: return sleep_for(tid, read_timespec(tid, args[0]), now);
    case SYS_clock_nanosleep: {
      const ClockKind kind = kind_of(args[0]);
      if (kind == ClockKind::other) return {TimeAnswer::Kind::pass};
      const auto given = read_timespec(tid, args[2]);
      if (!given || (args[1] & TIMER_ABSTIME) == 0) return sleep_for(tid, given, now);
      // A deadline on the clock: what is left of it from now.
      const std::int64_t reading = kind == ClockKind::realtime ? now.realtime : now.monotonic;
      return sleep_for(tid, std::max<std::int64_t>(*given - reading, 0), now);
    }
    case SYS_poll:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
      return wait_with(milliseconds_timeout(args[2 + (stop.number != SYS_poll)]));
    case SYS_ppoll: return wait_with(timespec_timeout(tid, args[2]));
    case SYS_epoll_pwait2: return wait_with(timespec_timeout(tid, args[3]));
    case SYS_pselect6: return wait_with(timespec_timeout(tid, args[4]));
    case SYS_select: {
      if (args[4] == 0) return {TimeAnswer::Kind::pass};
      timeval value{};
      const bool zero = read_memory(tid, args[4], &value, sizeof value) && value.tv_sec == 0 &&
                        value.tv_usec == 0;
      return wait_with(zero ? 0 : 1);
    }
    case SYS_futex: return answer_futex(tid, stop);
    case SYS_alarm: return wait_with(args[0] == 0 ? std::nullopt : std::optional<std::int64_t>(1));
    case SYS_rt_sigtimedwait: return wait_with(timespec_timeout(tid, args[2]));
    case SYS_futex_waitv: return wait_with(timespec_timeout(tid, args[3]));
    default: break;
  }
  // The timers (setitimer, timer_create, timerfd_create): untimed.
  return {TimeAnswer::Kind::untimed};
}

VirtualNow real_now() {
  timespec monotonic{};
  timespec realtime{};
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  ::clock_gettime(CLOCK_REALTIME, &realtime);
  return {std::int64_t{monotonic.tv_sec} * billion + monotonic.tv_nsec,
          std::int64_t{realtime.tv_sec} * billion + realtime.tv_nsec};
}

bool hide_vdso(pid_t tid) {
  // The new stack: argc, the arguments' pointers and a null, the environment's pointers
  // and a null, then the auxiliary vector's (type, value) pairs up to AT_NULL.
  const auto stack = stack_pointer(tid);
  if (!stack) return false;
  std::uint64_t word = 0;
  const auto read_word = [&](std::uint64_t at) { return read_memory(tid, at, &word, sizeof word); };
  if (!read_word(*stack)) return false;
  std::uint64_t at = *stack + (word + 2) * sizeof word;
  // A bound on the walk, far above any real environment, against a stack not as expected.
  for (int steps = 0; steps < (1 << 20); ++steps, at += sizeof word) {
    if (!read_word(at)) return false;
    if (word == 0) break;
  }
  for (int steps = 0; steps < 4096; ++steps) {
    at += sizeof word;
    if (!read_word(at)) return false;
    if (word == AT_NULL) return true;
    if (word == AT_SYSINFO_EHDR) {
      const std::uint64_t ignore = AT_IGNORE;
      return write_memory(tid, at, &ignore, sizeof ignore);
    }
    at += sizeof word;  // past the value
  }
  return false;
}

}  // namespace race_explore
