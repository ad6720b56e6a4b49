// POSIX backend: waiting for a child with and without a bound, ending its group,
// collecting it, and stopping and resuming its group; the Linux-only parts are marked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <poll.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/posix/process_parts.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

// The exit code in what waitid reports of an ended child.
std::int32_t exit_code_from(const siginfo_t& ended) {
  return ended.si_code == CLD_EXITED ? static_cast<std::int32_t>(ended.si_status) : no_exit_code;
}

// The signal that ended the child, in what waitid reports of it; nothing when it exited.
std::optional<int> end_signal_from(const siginfo_t& ended) {
  if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) return ended.si_status;
  return std::nullopt;
}

}  // namespace

// The waits look at the child's end without collecting it: until the Process lets go of
// it, the ended child keeps its id and its group's, so that terminate() can still end
// what runs of the group and never reaches a group that took the number over.
Result<std::optional<std::int32_t>> Process::try_wait() {
  if (exit_code_) return exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(id_), &ended, WEXITED | WNOWAIT | WNOHANG) != 0) {
    if (errno != EINTR) return last_system_error();
  }
  if (ended.si_pid == 0) return std::optional<std::int32_t>{};
  exit_code_ = exit_code_from(ended);
  end_signal_ = end_signal_from(ended);
  return exit_code_;
}

Result<std::int32_t> Process::wait() {
  if (exit_code_) return *exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(id_), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return last_system_error();
  }
  exit_code_ = exit_code_from(ended);
  end_signal_ = end_signal_from(ended);
  return *exit_code_;
}

Result<std::optional<std::int32_t>> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = monotonic_now() + timeout;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Linux 5.3 and later hand out a descriptor that becomes readable when the child ends,
  // so the wait wakes the moment it does.
  if (!exit_code_ && id_ != 0) {
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id_), 0));
    if (child >= 0) {
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic_now());
        pollfd ended{child, POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
        if (ready >= 0 || errno != EINTR) break;
      }
      ::close(child);
      return try_wait();
    }
  }
#endif
  // Elsewhere there is no wait on a child with a time limit: ask, then sleep a little
  // longer each time, from 1 ms up to 25 ms.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Result<std::optional<std::int32_t>> state = try_wait();
    if (!state || state->has_value()) return state;
    const auto now = monotonic_now();
    if (now >= deadline) return state;
    sleep_for(std::min({pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)}));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

std::error_code Process::terminate() {
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  if (collected_) return {};  // the id is no longer this child's
  const pid_t group = static_cast<pid_t>(id_);
  // The child, ended or not, still holds the group's number: the signal reaches this
  // group and no other.
  const bool group_ended = ::kill(-group, SIGKILL) == 0;
  if (exit_code_) {
    collect();
    return {};
  }
  // The child itself, in case it left its group or has not made it yet.
  if (::kill(group, SIGKILL) != 0 && !group_ended) return last_system_error();
  return {};
}

namespace {

// Sends `signal` to the group whose leader is `id`, and to the leader itself in case it
// has left its group or has not made it yet.
std::error_code signal_group(pid_t id, int signal) {
  const bool group_reached = ::kill(-id, signal) == 0;
  if (::kill(id, signal) != 0 && !group_reached) return last_system_error();
  return {};
}

#ifdef __linux__
// Whether the process `id`, in an uninterruptible wait, waits in the kernel's start of a
// child (as a vfork parent does until its child has exec'd or ended); also true when the
// kernel does not tell where a process waits.
bool waits_in_child_start(std::uint32_t id) {
  const std::optional<std::string> where = process_wait_channel(id);
  if (!where || where->empty() || *where == "0") return true;
  return where->find("clone") != std::string::npos || where->find("fork") != std::string::npos;
}

// Whether `process` is stopped or has ended, or can run no more than a stopped one: a vfork
// parent waits, in a wait that no signal ends, until its child has exec'd or ended, and so
// never comes to its own stop while that child is stopped. It stops the moment the child
// goes on, before it runs anything of its own. `depth` bounds the walk down a chain of
// such parents.
bool counts_as_stopped(const ProcessStatus& process, const std::vector<ProcessStatus>& all,
                       int depth = 0) {
  if (std::strchr("TtZX", process.state) != nullptr) return true;
  if (process.state != 'D' || depth > 16 || !waits_in_child_start(process.id)) return false;
  return std::any_of(all.begin(), all.end(), [&](const ProcessStatus& child) {
    return child.parent == process.id && std::strchr("ZX", child.state) == nullptr &&
           counts_as_stopped(child, all, depth + 1);
  });
}

// Whether every process of `group` (and the process `group`, which may not have made its
// group yet) counts as stopped; true when /proc cannot tell.
bool group_has_stopped(pid_t group) {
  const auto leader = static_cast<std::uint32_t>(group);
  const std::vector<ProcessStatus> all = list_processes();
  return std::all_of(all.begin(), all.end(), [&](const ProcessStatus& process) {
    return (process.id != leader && process.group != leader) || counts_as_stopped(process, all);
  });
}
#endif

}  // namespace

std::error_code Process::suspend() {
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  if (collected_) return {};
  const auto group = static_cast<pid_t>(id_);
  if (std::error_code error = signal_group(group, SIGSTOP)) return error;
#ifdef __linux__
  // A process stops when it next comes to the signal, which on a loaded machine may be a
  // while (and one in an uninterruptible wait comes to it only when the wait ends): return
  // only once every process of the group has stopped, so that none runs after this. A
  // vfork parent whose child is stopped counts as stopped (see counts_as_stopped).
  const auto deadline = monotonic_now() + std::chrono::seconds(10);
  while (!group_has_stopped(group)) {
    if (monotonic_now() >= deadline) {
      // A failed suspension leaves nothing stopped behind it.
      (void)signal_group(group, SIGCONT);
      return std::make_error_code(std::errc::timed_out);
    }
    sleep_for(std::chrono::microseconds(200));
  }
#endif
  return {};
}

std::error_code Process::resume() {
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  if (collected_) return {};
  return signal_group(static_cast<pid_t>(id_), SIGCONT);
}

void Process::collect() noexcept {
  if (id_ == 0 || collected_) return;
  if (!exit_code_) {
    Result<std::optional<std::int32_t>> state = try_wait();
    if (!state || !state->has_value()) return;  // still running: left as it is
  }
  posix::reap_and_forget(static_cast<pid_t>(id_), WNOHANG);
  collected_ = true;
}

}  // namespace platform
