// The tracer's answers to the time calls of a product under virtual time: the clock reads
// from the virtual clock, the sleeps as wake times for the scheduler, and the calls that
// virtual time cannot answer; and the vDSO hidden at each exec, so that every clock read
// is a system call the filter stops.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"

namespace race_explore {

// What the tracer does with a time call a thread is stopped at.
struct TimeAnswer {
  enum class Kind {
    // Answered from the virtual clock, the call skipped: the thread goes on.
    answered,
    // Left to the kernel, as it does not wait on time (a poll without a timeout, a
    // thread's processor time): the thread goes on into it.
    pass,
    // A sleep: the thread stays stopped until the virtual monotonic clock reads `wake`,
    // and the call then returns 0 without running.
    sleep,
    // A timer or a wait with a timeout, which virtual time cannot keep.
    untimed,
  };
  Kind kind = Kind::pass;
  std::int64_t wake = 0;
};

// Whether a call number is one of the time calls (a futex stops only with a timeout).
bool is_time_call(std::int64_t number);

// Answers the time call `stop` of the thread `tid` at its seccomp stop, the virtual clock
// reading `now`.
//   clock_gettime(CLOCK_MONOTONIC, tp) -> answered, *tp = now.monotonic
//   nanosleep({1, 0}) -> sleep until now.monotonic + 1 s    poll(fds, 1, -1) -> pass
//   poll(fds, 1, 5) -> untimed
TimeAnswer answer_time_call(pid_t tid, const SyscallStop& stop, const VirtualNow& now);

// The clocks' real readings, from which a run's virtual time starts.
VirtualNow real_now();

// At the exec stop of the thread `tid`, before the new program's first instruction: the
// vDSO's entry in the auxiliary vector on its stack (AT_SYSINFO_EHDR) made AT_IGNORE, so
// that the C library, finding no vDSO, reads the clocks through system calls. False when
// the stack cannot be read or written.
bool hide_vdso(pid_t tid);

}  // namespace race_explore
