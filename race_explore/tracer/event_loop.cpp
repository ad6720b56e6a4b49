// The event loop: waits for stops and for the scheduler's messages, and answers each.
#include "race_explore/tracer/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "race_explore/tracer/classify.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/virtual_time.h"

namespace race_explore {
namespace {

// A syscall-exit (or -entry) stop, as PTRACE_O_TRACESYSGOOD marks it.
constexpr int syscall_stop_signal = SIGTRAP | 0x80;

bool is_stopping_signal(int signal) {
  return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

}  // namespace

Tracer::Tracer(pid_t product, Watch watch, std::optional<SchedulerLink> link,
               platform::OwnedHandle child_signals, std::optional<VirtualNow> clock)
    : product_(product),
      watch_(std::move(watch)),
      link_(std::move(link)),
      child_signals_(std::move(child_signals)),
      clock_(clock) {
  // The main process's own start was seen by the launch.
  Tracee& main = tracees_[product];
  main.tgid = product;
  main.started = true;
  processes_[product];
  tell(spawn_message(product, 0));
}

RunEnd Tracer::run() {
  for (;;) {
    const bool more = drain_statuses();
    if (clock_ && !link_) advance_alone();
    if (end_.scheduler_gone) {
      kill_all();
      return end_;
    }
    if (end_.status) {
      finish();
      return end_;
    }
    pollfd polled[2] = {{static_cast<int>(child_signals_.get()), POLLIN, 0},
                        {link_ ? link_->fd() : -1, POLLIN, 0}};
    // With statuses still waiting, only a look at the socket before the next drain; with
    // threads asleep in pass-through, a look again soon at whether every thread waits.
    const int timeout = more ? 0 : !link_ && !sleepers_.empty() ? 1 : -1;
    if (::poll(polled, 2, timeout) < 0) continue;  // interrupted: look again
    if ((polled[0].revents & POLLIN) != 0) {
      // The signals only say that statuses wait. The next drain, which comes after this
      // read, collects them all, so that a SIGCHLD that arrives meanwhile is never lost.
      signalfd_siginfo info;
      while (::read(polled[0].fd, &info, sizeof(info)) == sizeof(info)) {
      }
    }
    if (polled[1].revents != 0) read_scheduler();
  }
}

bool Tracer::drain_statuses() {
  // A bound on one drain, so that a product busy with calls that are not held cannot
  // keep the scheduler's releases waiting.
  constexpr int batch = 64;
  for (int handled = 0; handled < batch;) {
    int status = 0;
    const pid_t tid = ::waitpid(-1, &status, __WALL | WNOHANG);
    if (tid < 0 && errno == EINTR) continue;
    if (tid <= 0) return false;
    on_status(tid, status);
    ++handled;
  }
  return true;
}

void Tracer::on_status(pid_t tid, int status) {
  if (WIFEXITED(status) || WIFSIGNALED(status)) return on_end(tid, status);
  if (!WIFSTOPPED(status)) return;
  const auto found = tracees_.find(tid);
  if (found == tracees_.end()) {
    // A new thread or process whose first stop came before its parent's fork or clone
    // event: that stop is its start.
    adopt(tid, true);
    return resume(tid, 0);
  }
  Tracee& tracee = found->second;
  const int signal = WSTOPSIG(status);
  if (!tracee.started) {
    tracee.started = true;
    // The SIGSTOP a new tracee starts with is the tracer's, not the product's.
    if (signal == SIGSTOP) return resume(tid, 0);
  }
  if (signal == syscall_stop_signal) return on_call_exit(tid, tracee);
  if (signal == SIGTRAP && (status >> 16) != 0) return on_event(tid, tracee, status >> 16);
  on_signal(tid, signal);
}

void Tracer::on_end(pid_t tid, int status) {
  tracees_.erase(tid);
  sleepers_.erase(tid);
  // A thread's end ends nothing else; a process's leader reports last, for the group.
  if (processes_.erase(tid) == 0) return;
  tell(exit_message(tid, status));
  if (tid == product_) end_.status = status;
}

void Tracer::on_event(pid_t tid, Tracee& tracee, int event) {
  unsigned long message = 0;
  switch (event) {
    case PTRACE_EVENT_SECCOMP: return on_seccomp(tid, tracee);
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
    case PTRACE_EVENT_CLONE:
      // The new tracee, attached already, starts with a stop of its own.
      if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &message) == 0) {
        const auto child = static_cast<pid_t>(message);
        if (!tracees_.contains(child)) adopt(child, false);
      }
      break;
    case PTRACE_EVENT_EXEC:
      // An exec by another thread than the leader takes the leader's id; the thread's
      // former id reports nothing more.
      if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &message) == 0 &&
          static_cast<pid_t>(message) != tid) {
        tracees_.erase(static_cast<pid_t>(message));
      }
      tracee.state = State::running;
      // Before the new program's first instruction: a clock read through the vDSO would
      // pass beside the filter.
      if (clock_ && !hide_vdso(tid)) {
        end_.untimed = "an exec whose vDSO could not be hidden";
        tell(untimed_message(tracee.tgid, "exec"));
        return kill_all();
      }
      break;
    default: break;
  }
  resume(tid, 0);
}

void Tracer::on_seccomp(pid_t tid, Tracee& tracee) {
  const auto stop = read_syscall(tid);
  if (!stop) return resume(tid, 0);
  if (stop->number == SYS_io_uring_setup) {
    // A ring's operations would never stop at the filter: the product is told there is
    // no such call, as on a kernel without it, and the scheduler once per process.
    refuse_call(tid, ENOSYS);
    ProcessRecord& process = processes_[tracee.tgid];
    if (!process.refused) {
      process.refused = true;
      tell(refused_message(tracee.tgid, "io_uring_setup"));
    }
    return resume(tid, 0);
  }
  if (clock_ && is_time_call(stop->number)) return on_time_call(tid, tracee, *stop);
  if (stop->number == SYS_clone || stop->number == SYS_clone3) {
    // A process started with CLONE_UNTRACED would run beside the tracer, every call the
    // filter stops failing there with ENOSYS for want of one. The start is refused (EPERM)
    // rather than let go, so that nothing of the product runs where its operations cannot
    // be held or its end be made sure of; the scheduler is told, as the run is no longer
    // the product's own.
    if (const auto how = untraced_start(tid, *stop)) {
      refuse_call(tid, EPERM);
      tell(escaped_message(tracee.tgid, *how));
    }
    return resume(tid, 0);
  }
  const auto op = classify(tid, *stop, watch_);
  // Pass-through releases every operation at once, after the same look at it.
  if (!op || !link_) return resume(tid, 0);
  tracee.state = State::held;
  tell(op_message(tracee.tgid, tid, *op));
}

void Tracer::on_call_exit(pid_t tid, Tracee& tracee) {
  if (tracee.state == State::in_call) {
    const auto result = read_return_value(tid);
    tracee.state = State::running;
    tell(done_message(tracee.tgid, tid, result.value_or(-ESRCH)));
  }
  resume(tid, 0);
}

void Tracer::on_signal(pid_t tid, int signal) {
  siginfo_t info;
  // A group-stop has no signal information. Without PTRACE_SEIZE there is no way to keep
  // a tracee in it and still learn of its end, so it runs on: a tracee is only ever held
  // at an operation.
  if (is_stopping_signal(signal) && ::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0 &&
      errno == EINVAL) {
    return resume(tid, 0);
  }
  // A signal on its way to the product goes on to it.
  resume(tid, signal);
}

void Tracer::adopt(pid_t tid, bool started) {
  const auto ids = task_ids(tid);
  // One announced by its parent's event that has gone already leaves nothing to trace.
  if (!ids && !started) return;
  Tracee& tracee = tracees_[tid];
  tracee.tgid = ids ? ids->tgid : tid;
  tracee.started = started;
  if (tracee.tgid == tid && !processes_.contains(tid)) {
    processes_[tid];
    tell(spawn_message(tid, ids ? ids->parent : 0));
  }
}

void Tracer::read_scheduler() {
  std::string message;
  for (;;) {
    switch (link_->receive(message)) {
      case SchedulerLink::Received::nothing: return;
      case SchedulerLink::Received::end: end_.scheduler_gone = true; return;
      case SchedulerLink::Received::message:
        // Anything but a release or the virtual clock is not the tracer's to answer.
        if (const auto tid = parse_go(message)) release(*tid);
        if (clock_) {
          if (const auto now = parse_time(message)) set_clock(*now);
        }
        break;
    }
  }
}

void Tracer::release(pid_t tid) {
  const auto found = tracees_.find(tid);
  // A thread killed while it was held has gone with its operation.
  if (found == tracees_.end() || found->second.state != State::held) return;
  found->second.state = State::in_call;
  resume(tid, 0);
}

void Tracer::resume(pid_t tid, int signal) {
  const auto found = tracees_.find(tid);
  const bool to_exit = found != tracees_.end() && found->second.state == State::in_call;
  // A failure means the thread has been killed meanwhile; its end is on its way.
  ::ptrace(to_exit ? PTRACE_SYSCALL : PTRACE_CONT, tid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(signal)));
}

void Tracer::tell(std::string_view message) {
  if (!link_ || end_.scheduler_gone) return;
  // Once the main process has ended the scheduler may close at any moment; the ends
  // still reported are for its information only.
  if (link_->send(message) && !finishing_) end_.scheduler_gone = true;
}

void Tracer::kill_all() {
  for (const auto& [pid, process] : processes_) ::kill(pid, SIGKILL);
}

void Tracer::finish() {
  finishing_ = true;
  kill_all();
  while (!processes_.empty()) {
    int status = 0;
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      return;  // nothing left to wait for
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      on_end(tid, status);
    } else if (WIFSTOPPED(status)) {
      // Stopped before the kill reached it; the kill ends it from the stop.
      ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
    }
  }
}

}  // namespace race_explore
