// The event loop: waits for stops and for the scheduler's messages, and answers each.
#include "race_explore/tracer/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "race_explore/tracer/calls.h"
#include "race_explore/tracer/classify.h"
#include "race_explore/tracer/filter.h"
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
    // With an ack owed to a thread still polling, a look again soon at whether it paused.
    const int timeout = more ? 0 : (!link_ && !sleepers_.empty()) || ack_owed_ ? 1 : -1;
    if (ack_owed_) acknowledge_when_reads_end();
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
  const auto found = tracees_.find(tid);
  const bool owed = found != tracees_.end() &&
                    (found->second.state == State::repeated_read || found->second.polling);
  if (found != tracees_.end() && found->second.state == State::repeated_read &&
      repeated_reads_ > 0) {
    --repeated_reads_;
  }
  tracees_.erase(tid);
  if (owed) acknowledge_when_reads_end();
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
      tracee.polling = false;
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

namespace {

// The calls that do I/O beside the ones the tracer looks at: a ring's or an AIO context's
// operations never stop at the filter.
bool is_asynchronous_io(std::int64_t number) {
  switch (number) {
    case SYS_io_uring_setup:
    case SYS_io_uring_enter:
    case SYS_io_uring_register:
    case SYS_io_setup:
    case SYS_io_submit:
    case SYS_io_getevents:
    case SYS_io_pgetevents:
    case SYS_io_cancel:
    case SYS_io_destroy: return true;
    default: return false;
  }
}

// The calls that take a lock when they succeed.
bool takes_a_lock(const OperationText& op) {
  return race_explore::takes_a_lock(op.call, op.detail);
}

// A lock taken or let go, or one asked about.
bool is_lock_call(const OperationText& op) {
  return op.call == "flock" || (op.call == "fcntl" && op.detail.find("LK") != std::string::npos);
}

// A lock taken only if no one holds it: it fails at once otherwise.
bool tries_a_lock(const OperationText& op) {
  if (!takes_a_lock(op)) return false;
  return op.call == "flock" ? op.detail.ends_with(",nonblocking")
                            : op.detail.find("SETLKW") == std::string::npos;
}

}  // namespace

void Tracer::on_seccomp(pid_t tid, Tracee& tracee) {
  unsigned long data = filter_stop_native;
  (void)::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &data);
  const auto stop = read_syscall(tid);
  if (!stop) return resume(tid, 0);
  // A call of another ABI would be read as the x86-64 call of its number: the run ends.
  if (data == filter_stop_foreign_abi || (stop->number & 0x40000000) != 0) {
    end_.foreign_abi =
        data == filter_stop_foreign_abi ? "the 32-bit call gate (int 0x80)" : "the x32 ABI";
    tell(foreign_abi_message(tracee.tgid, end_.foreign_abi));
    return kill_all();
  }
  if (is_asynchronous_io(stop->number)) {
    // The product is told there is no such call, as on a kernel without it, and the
    // scheduler once per process.
    refuse_call(tid, ENOSYS);
    ProcessRecord& process = processes_[tracee.tgid];
    if (!process.refused && stop->number != SYS_io_uring_enter &&
        stop->number != SYS_io_uring_register) {
      process.refused = true;
      tell(refused_message(tracee.tgid, call_name(stop->number)));
    }
    return resume(tid, 0);
  }
  if (is_pause_call(stop->number)) {
    // Between two passes: a change may come now, and the pass after it finds it whole.
    tracee.polling = false;
    tracee.seen_changes = changes_;
    acknowledge_when_reads_end();
    if (!clock_ || !is_time_call(stop->number)) {
      // Its end is looked at: a pass begun before the change is made could miss it.
      if (link_) tracee.state = State::pausing;
      return resume(tid, 0);
    }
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
  ProcessRecord& process = processes_[tracee.tgid];
  const CallContext context{
      .locked = &process.locked,
      .last_thread =
          stop->number != SYS_exit ||
          std::count_if(tracees_.begin(), tracees_.end(),
                        [&](const auto& one) { return one.second.tgid == tracee.tgid; }) <= 1,
      .connected = &connected_,
      .is_own = [this](pid_t pid) { return processes_.contains(pid) || tracees_.contains(pid); }};
  CallVerdict verdict = classify(tid, tracee.tgid, *stop, watch_, context);
  if (verdict.kind == CallVerdict::Kind::unmodelled) {
    // The call runs, as the product made it; the run it is in can no longer tell.
    if (!process.unmodelled) {
      process.unmodelled = true;
      tell(unmodelled_message(tracee.tgid, verdict.what, verdict.detail));
    }
    return resume(tid, 0);
  }
  // A look at the run's state that found nothing: the thread polls until its next pause.
  if (verdict.looked && link_) {
    tracee.polling = true;
    // Told once until a change comes: a polling pass looks at the same missing paths.
    if (!verdict.looked_at.empty()) {
      const std::string joined = join_identities(verdict.looked_at);
      const auto [told, first] = process.looked_at.try_emplace(joined, changes_);
      if (first || told->second != changes_) {
        told->second = changes_;
        tell(looked_message(tracee.tgid, verdict.looked_at));
      }
    }
  }
  // An open let go as reaching nothing of the run's is looked at again at its exit: a
  // descriptor of the run's file then means the model missed an operation.
  if (verdict.kind == CallVerdict::Kind::pass && !verdict.looked && link_ &&
      opens_a_path(stop->number)) {
    tracee.state = State::opening;
    return resume(tid, 0);
  }
  // Pass-through releases every operation at once, after the same look at it.
  if (verdict.kind == CallVerdict::Kind::pass || !link_) return resume(tid, 0);
  // A read of what no one changed since the process last read it, or a try at a lock that
  // failed when it last tried and that no one let go since, goes at once: it finds what
  // it found the last time.
  // So does a lock taken or let go as the process took or let it go the last time, when no
  // other process has changed the file since: a listener that locks its queue for each
  // look at it, while no one else comes near it, is polling.
  // Within a pass of polling, the thread goes on as if a change told meanwhile came after
  // the pass: it is not released until the thread pauses.
  seen_limit_ = tracee.seen_changes;
  const bool repeats = verdict.op.reads ? repeats_a_read(tracee.tgid, verdict.op.identities)
                       : is_lock_call(verdict.op)
                           ? (tries_a_lock(verdict.op) &&
                              repeats_a_failed_try(tracee.tgid, verdict.op.identities)) ||
                                 repeats_a_lock(tracee.tgid, verdict.op)
                           : false;
  if (repeats) {
    tracee.state = State::repeated_read;
    tracee.polling = true;
    tracee.op = std::move(verdict.op);
    ++repeated_reads_;
    return resume(tid, 0);
  }
  tracee.op = std::move(verdict.op);
  tracee.socket_target.clear();
  tracee.socket_object.reset();
  if ((stop->number == SYS_connect || stop->number == SYS_sendto || stop->number == SYS_sendmsg) &&
      !tracee.op.identities.empty()) {
    // The client end of a socket it connects or sends to: its later sends and receives
    // reach the same socket of the run's.
    if (const auto socket = descriptor_object(tid, static_cast<int>(stop->args[0]))) {
      tracee.socket_target = socket->path.string();
      const std::filesystem::path named(tracee.op.path);
      const bool by_holder = tracee.op.path.starts_with("@<pid:");
      tracee.socket_object =
          Object{.path = named.is_absolute() || by_holder ? named : watch_.home / named,
                 .inode = tracee.op.identities.front(),
                 .type = S_IFSOCK};
    }
  }
  tracee.state = State::held;
  tracee.polling = false;
  tell(op_message(tracee.tgid, tid, tracee.op));
}

bool Tracer::opens_a_path(long number) {
  return number == SYS_open || number == SYS_openat || number == SYS_openat2 || number == SYS_creat;
}

bool Tracer::removes(std::string_view call) {
  return call == "unlink" || call == "unlinkat" || call == "rmdir" || call == "rename" ||
         call == "renameat" || call == "renameat2";
}

bool Tracer::repeats_a_read(pid_t tgid, const std::vector<std::string>& identities) const {
  const auto process = processes_.find(tgid);
  return process != processes_.end() && unchanged_since(tgid, process->second.read_at, identities);
}

bool Tracer::repeats_a_failed_try(pid_t tgid, const std::vector<std::string>& identities) const {
  const auto process = processes_.find(tgid);
  return process != processes_.end() &&
         unchanged_since(tgid, process->second.failed_try_at, identities);
}

bool Tracer::repeats_a_lock(pid_t tgid, const OperationText& op) const {
  const auto process = processes_.find(tgid);
  if (process == processes_.end() || op.identities.empty()) return false;
  const auto last = process->second.lock_at.find(op.detail);
  return last != process->second.lock_at.end() &&
         unchanged_since(tgid, last->second, op.identities);
}

bool Tracer::unchanged_since(pid_t tgid,
                             const std::unordered_map<std::string, std::uint64_t>& since,
                             const std::vector<std::string>& identities) const {
  if (identities.empty()) return false;
  for (const std::string& identity : identities) {
    const auto read = since.find(identity);
    if (read == since.end()) return false;
    const auto changes = changed_at_.find(identity);
    if (changes == changed_at_.end()) continue;
    for (const auto& [changer, at] : changes->second) {
      if (changer != tgid && at > read->second && at <= seen_limit_) return false;
    }
  }
  return true;
}

void Tracer::on_changed(const Changed& changed) {
  ++changes_;
  for (const std::string& identity : changed.identities) {
    changed_at_[identity][changed.pid] = changes_;
  }
  // A thread not in the middle of a pass sees the change from its next call on.
  for (auto& [tid, tracee] : tracees_) {
    if (!tracee.polling) tracee.seen_changes = changes_;
  }
  ack_owed_ = true;
  acknowledge_when_reads_end();
}

void Tracer::acknowledge_when_reads_end() {
  if (!ack_owed_ || repeated_reads_ > 0) return;
  // A thread in the middle of a pass of polling takes the change at its next pause, so
  // that where in its pass the change came does not decide which of its calls is held.
  // One asleep in the kernel waits for something else (a pipe, a lock) and has paused too;
  // one stopped after its pause until the change is made has not begun its pass.
  if (std::any_of(tracees_.begin(), tracees_.end(), [](const auto& one) {
        return one.second.polling && one.second.state != State::repeated_read &&
               one.second.state != State::after_pause &&
               thread_state(one.first).value_or('S') != 'S';
      })) {
    return;
  }
  ack_owed_ = false;
  unsettled_ = true;
  tell(ack_message());
}

void Tracer::on_settled() {
  unsettled_ = false;
  for (auto& [tid, tracee] : tracees_) {
    if (tracee.state != State::after_pause) continue;
    tracee.state = State::running;
    tracee.seen_changes = changes_;
    resume(tid, 0);
  }
}

void Tracer::on_call_exit(pid_t tid, Tracee& tracee) {
  if (tracee.state == State::pausing) {
    tracee.state = State::running;
    // A pass begins: a change told from now on waits for its next pause (or operation), as
    // one told in the middle of a pass does. Its first look at a path the change makes
    // could otherwise miss what the kernel then finds.
    tracee.polling = true;
    if (unsettled_) {
      tracee.state = State::after_pause;
      return;
    }
  } else if (tracee.state == State::repeated_read) {
    tracee.state = State::running;
    if (repeated_reads_ > 0) --repeated_reads_;
    // A try at a lock let go at once can only fail as it failed before; one that took the
    // lock took it where no operation was held.
    const bool took = read_return_value(tid).value_or(-1) == 0;
    ProcessRecord& owner = processes_[tracee.tgid];
    if (took && takes_a_lock(tracee.op)) {
      for (const std::string& identity : tracee.op.identities) {
        owner.locked.emplace(identity, tracee.op.path);
      }
    }
    if (took && tracee.op.call == "flock" && tracee.op.detail.starts_with("unlock")) {
      for (const std::string& identity : tracee.op.identities) owner.locked.erase(identity);
    }
    seen_limit_ = tracee.seen_changes;
    if (tries_a_lock(tracee.op) && took &&
        repeats_a_failed_try(tracee.tgid, tracee.op.identities)) {
      ProcessRecord& process = processes_[tracee.tgid];
      if (!process.unmodelled) {
        process.unmodelled = true;
        tell(unmodelled_message(tracee.tgid, tracee.op.call,
                                "a lock on `" + tracee.op.path +
                                    "` taken at a try let go at once, as none was let go since "
                                    "the last failed one"));
      }
    }
    acknowledge_when_reads_end();
  } else if (tracee.state == State::opening) {
    tracee.state = State::running;
    const auto result = read_return_value(tid).value_or(-1);
    const auto opened =
        result >= 0 ? descriptor_object(tid, static_cast<int>(result)) : std::nullopt;
    if (opened && opened->path.native().starts_with('/') && !opened->is_folder()) {
      ProcessRecord& process = processes_[tracee.tgid];
      if (const auto name = watched_name(watch_, opened->path); name && !process.unmodelled) {
        process.unmodelled = true;
        tell(escape_message(tracee.tgid, *name));
      }
    }
  } else if (tracee.state == State::in_call) {
    const auto result = read_return_value(tid).value_or(-ESRCH);
    tracee.state = State::running;
    ProcessRecord& process = processes_[tracee.tgid];
    // A lock let go, or a close of the file that lets the process's locks on it go (a
    // lock kept through another descriptor of a flock's file, once that is closed or the
    // process ends unseen, shows at the next try at it: no verdict).
    const bool lets_go = (tracee.op.call == "flock" && tracee.op.detail.starts_with("unlock")) ||
                         tracee.op.call == "close" || tracee.op.call.starts_with("dup");
    if (lets_go && result >= 0) {
      for (const std::string& identity : tracee.op.identities) process.locked.erase(identity);
    }
    if (takes_a_lock(tracee.op)) {
      if (result == 0) {
        for (const std::string& identity : tracee.op.identities) {
          process.locked.emplace(identity, tracee.op.path);
        }
      } else if (tries_a_lock(tracee.op)) {
        for (const std::string& identity : tracee.op.identities) {
          process.failed_try_at[identity] = changes_;
        }
      }
    }
    tell(done_message(tracee.tgid, tid, result));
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
  tracee.seen_changes = changes_;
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
        // Anything but a release, a change or the virtual clock is not the tracer's to
        // answer.
        if (const auto tid = parse_go(message)) release(*tid);
        if (const auto changed = parse_changed(message)) on_changed(*changed);
        if (message == "settled") on_settled();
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
  Tracee& tracee = found->second;
  tracee.state = State::in_call;
  tracee.seen_changes = changes_;
  ProcessRecord& process = processes_[tracee.tgid];
  // What it reads now is what every change released before it made.
  if (tracee.op.reads) {
    for (const std::string& identity : tracee.op.identities) process.read_at[identity] = changes_;
  } else if (removes(tracee.op.call)) {
    // What it removes may come back under the same inode (a journal made again at once):
    // its next read of that inode reads another file.
    for (const std::string& identity : tracee.op.identities) {
      process.read_at.erase(identity);
      process.failed_try_at.erase(identity);
    }
  }
  if (is_lock_call(tracee.op)) {
    auto& at = process.lock_at[tracee.op.detail];
    for (const std::string& identity : tracee.op.identities) at[identity] = changes_;
  }
  if (!tracee.socket_target.empty() && tracee.socket_object) {
    connected_[tracee.socket_target] = *tracee.socket_object;
  }
  resume(tid, 0);
}

void Tracer::resume(pid_t tid, int signal) {
  const auto found = tracees_.find(tid);
  const bool to_exit =
      found != tracees_.end() &&
      (found->second.state == State::in_call || found->second.state == State::repeated_read ||
       found->second.state == State::opening || found->second.state == State::pausing);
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
