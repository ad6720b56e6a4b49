// The tracer under virtual time: its answers to the time calls, and its clock.
#include <sys/ptrace.h>
#include <sys/syscall.h>

#include <algorithm>
#include <string>

#include "race_explore/tracer/calls.h"
#include "race_explore/tracer/event_loop.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/virtual_time.h"

namespace race_explore {

void Tracer::on_time_call(pid_t tid, Tracee& tracee, const SyscallStop& stop) {
  // A time the scheduler has sent is the time now, though its message waits unread: the
  // thread may have been woken by another that already runs in that time.
  if (link_) read_scheduler();
  if (!clock_ || end_.scheduler_gone) return resume(tid, 0);
  const TimeAnswer answer = answer_time_call(tid, stop, *clock_);
  switch (answer.kind) {
    case TimeAnswer::Kind::answered:
    case TimeAnswer::Kind::pass: return resume(tid, 0);
    case TimeAnswer::Kind::untimed: {
      const std::string call(call_name(stop.number));
      end_.untimed =
          call + (stop.number == SYS_alarm || stop.number == SYS_setitimer ||
                          stop.number == SYS_timer_create || stop.number == SYS_timerfd_create
                      ? ", a timer"
                      : " with a timeout");
      tell(untimed_message(tracee.tgid, end_.untimed));
      return kill_all();
    }
    case TimeAnswer::Kind::sleep:
      if (answer.wake <= clock_->monotonic) {
        skip_call(tid, 0);
        return resume(tid, 0);
      }
      sleepers_[tid] = answer.wake;
      tell(sleep_message(tracee.tgid, tid, answer.wake));
      return;
  }
}

void Tracer::set_clock(const VirtualNow& now) {
  clock_ = now;
  for (auto sleeper = sleepers_.begin(); sleeper != sleepers_.end();) {
    if (sleeper->second > now.monotonic) {
      ++sleeper;
      continue;
    }
    const pid_t tid = sleeper->first;
    sleeper = sleepers_.erase(sleeper);
    // The sleep ends as if it had run its course: the call returns 0.
    skip_call(tid, 0);
    resume(tid, 0);
  }
}

void Tracer::advance_alone() {
  if (sleepers_.empty()) return;
  for (const auto& [tid, tracee] : tracees_) {
    if (sleepers_.contains(tid)) continue;
    // Asleep in the kernel (a read of a pipe, a wait for a child): only another thread
    // can end that. Anything else runs, or is stopped on its way to the tracer.
    if (thread_state(tid).value_or('S') != 'S') return;
  }
  const auto first =
      std::min_element(sleepers_.begin(), sleepers_.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::int64_t step = first->second - clock_->monotonic;
  set_clock({clock_->monotonic + step, clock_->realtime + step});
}

}  // namespace race_explore
