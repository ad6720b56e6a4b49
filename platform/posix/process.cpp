// POSIX backend: starting a child by fork and exec in a process group of its own, waiting
// for it with and without a bound, and ending its group; the Linux-only parent-death
// signal and child descriptor are marked.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/common/backend.h"
#include "platform/error.h"
#include "platform/fault_injection.h"

namespace platform {
namespace {

// The child's end of one standard stream, kept above 2 and close-on-exec until the child
// moves it into place, so that no end can be overwritten by another stream's move and
// none reaches a child started by another thread at the same moment. Not open: inherit.
// (A Pipe is just an owned descriptor, closed on every path.)
Result<Pipe> plan_stream(Stdio mode, int fd, Pipe& ours) {
  int theirs = -1;
  switch (mode) {
    case Stdio::inherit: return Pipe();
    case Stdio::null_device: {
      const int device =
          ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (device < 0) return last_system_error();
      theirs = device;
      break;
    }
    case Stdio::pipe: {
      Result<PipePair> pipe = make_pipe();
      if (!pipe) return pipe.error();
      const bool child_reads = fd == STDIN_FILENO;
      ours = std::move(child_reads ? pipe->write_end : pipe->read_end);
      Pipe end = std::move(child_reads ? pipe->read_end : pipe->write_end);
      theirs = static_cast<int>(end.release());
      break;
    }
  }
  Pipe opened(theirs);
  if (theirs > STDERR_FILENO) return opened;
  const int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return last_system_error();
  return Pipe(moved);
}

// Reports errno to the parent through the error pipe and ends the child. Only
// async-signal-safe calls: the child of a threaded process may not take locks.
[[noreturn]] void fail_in_child(int error_pipe) {
  const int error = errno;
  (void)!::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

// What runs in the child between fork and exec.
[[noreturn]] void become_program(const ProcessOptions& options, const Pipe (&theirs)[3],
                                 char* const* argv, char* const* envp, pid_t parent,
                                 int error_pipe) {
  // Its own process group, so terminate() reaches everything the child starts.
  if (::setpgid(0, 0) != 0) fail_in_child(error_pipe);
#ifdef __linux__
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(error_pipe);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) ::_exit(127);
#else
  (void)parent;
#endif
  // A program starts with nothing blocked and SIGPIPE handled by default, whatever this
  // process set up for itself (exec resets the interruption signals' handler).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaults, nullptr);
  sigset_t nothing;
  sigemptyset(&nothing);
  ::pthread_sigmask(SIG_SETMASK, &nothing, nullptr);
  for (int fd = 0; fd < 3; ++fd) {
    // dup2 clears close-on-exec on the copy, so only the standard streams survive exec.
    if (theirs[fd].is_open() && ::dup2(static_cast<int>(theirs[fd].get()), fd) < 0) {
      fail_in_child(error_pipe);
    }
  }
  ::execve(options.program.c_str(), argv, envp);
  fail_in_child(error_pipe);
}

// Children that have not been waited for, by process group, so that an interruption can
// end them all.
std::mutex live_lock;
std::vector<pid_t> live_groups;

void forget_group(pid_t group) {
  std::lock_guard<std::mutex> guard(live_lock);
  live_groups.erase(std::remove(live_groups.begin(), live_groups.end(), group), live_groups.end());
}

std::int32_t exit_code_from_status(int status) {
  return WIFEXITED(status) ? static_cast<std::int32_t>(WEXITSTATUS(status)) : no_exit_code;
}

}  // namespace

void backend::end_all_children() noexcept {
  std::lock_guard<std::mutex> guard(live_lock);
  for (const pid_t group : live_groups) ::kill(-group, SIGKILL);
  // A killed process ends a moment later, finishing the file operation it was in first:
  // wait for each child (the leader of its group) to have ended, two seconds at most and
  // without collecting it, so that a clean-up after this can remove what it was writing.
  const auto deadline = monotonic_now() + std::chrono::seconds(2);
  for (const pid_t group : live_groups) {
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(group), &ended, WEXITED | WNOWAIT | WNOHANG) != 0 ||
          ended.si_pid == group || monotonic_now() >= deadline) {
        break;
      }
      sleep_for(std::chrono::milliseconds(1));
    }
  }
}

Result<Process> Process::start(const ProcessOptions& options) {
  backend::watch_interruptions();
  Pipe ours[3];
  Pipe theirs[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    Result<Pipe> end = plan_stream(modes[fd], fd, ours[fd]);
    if (!end) return end.error();
    theirs[fd] = std::move(*end);
  }
  Result<PipePair> error_pipe = make_pipe();
  if (!error_pipe) return error_pipe.error();

  // Everything the child needs is built here: after fork it may not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> entries =
      merge_environment(current_environment(), options.environment, NameComparison::exact);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  if (std::error_code error = injected_failure(FaultPoint::process_start)) return error;
  const pid_t parent = ::getpid();
  // Registered before the fork, so an interruption never misses a child that runs.
  std::unique_lock<std::mutex> registering(live_lock);
  const pid_t pid = ::fork();
  if (pid < 0) return last_system_error();
  if (pid == 0) {
    become_program(options, theirs, argv.data(), envp.data(), parent,
                   static_cast<int>(error_pipe->write_end.get()));
  }
  // Set on this side too, so the group exists before an interruption or start()'s caller
  // can look for it, whichever side runs first.
  ::setpgid(pid, pid);
  live_groups.push_back(pid);
  registering.unlock();

  error_pipe->write_end.close();
  int child_error = 0;
  Result<std::size_t> got =
      error_pipe->read_end.read_some(reinterpret_cast<char*>(&child_error), sizeof child_error);
  if (got && *got == 0) {
    Process process(static_cast<std::uint32_t>(pid), OwnedHandle(), OwnedHandle());
    process.stdin_ = std::move(ours[0]);
    process.stdout_ = std::move(ours[1]);
    process.stderr_ = std::move(ours[2]);
    return process;  // the child's ends close with `theirs`
  }
  // The child could not become the program (a missing file, no permission): it has ended.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  forget_group(pid);
  if (!got) return got.error();
  return std::error_code(child_error != 0 ? child_error : EIO, std::system_category());
}

Result<std::optional<std::int32_t>> Process::try_wait() {
  if (exit_code_) return exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (done == 0) return std::optional<std::int32_t>{};
    if (done > 0) break;
    if (errno != EINTR) return last_system_error();
  }
  exit_code_ = exit_code_from_status(status);
  forget_group(static_cast<pid_t>(id_));
  return exit_code_;
}

Result<std::int32_t> Process::wait() {
  if (exit_code_) return *exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0) {
    if (errno != EINTR) return last_system_error();
  }
  exit_code_ = exit_code_from_status(status);
  forget_group(static_cast<pid_t>(id_));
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
  const pid_t group = static_cast<pid_t>(id_);
  // The group outlives a reaped leader while any member runs, and its id is not handed out
  // again while it does, so the group can still be ended after the wait.
  const bool group_ended = ::kill(-group, SIGKILL) == 0;
  if (exit_code_) return {};
  // The child itself, in case it left its group.
  if (::kill(group, SIGKILL) != 0 && !group_ended) return last_system_error();
  return {};
}

}  // namespace platform
