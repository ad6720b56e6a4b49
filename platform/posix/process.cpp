// POSIX backend: starting a child by fork and exec in a session and process group of its
// own, waiting for it with and without a bound, ending its group, and the supervisor that
// ends the groups when this process dies; the Linux-only parts are marked.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What the child is started with.
struct ChildStart {
  const ProcessOptions* options;
  const Pipe (*theirs)[3];
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int error_pipe;
  // This process's end of the supervisor's socket, or -1.
  int supervisor;
};

// The supervisor's messages: a sign ('+' a new group, '-' a group collected) and the
// group's id, one message each, on a socket that keeps them apart.
struct GroupMessage {
  char sign;
  pid_t group;
};

// What runs in the child between fork and exec.
[[noreturn]] void become_program(const ChildStart& start) {
  const ProcessOptions& options = *start.options;
  const int error_pipe = start.error_pipe;
  // Its own session, and so its own process group, which terminate() ends with everything
  // the child starts. With no controlling terminal, a child that reads the inherited
  // terminal or changes its settings is not stopped by the terminal's job control.
  if (::setsid() < 0) fail_in_child(error_pipe);
#ifdef __linux__
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(error_pipe);
  // The parent may have died before the line above took effect.
  if (::getppid() != start.parent) ::_exit(127);
#endif
  // The child tells the supervisor of its group itself, before it runs anything of the
  // program: were this process to die right after the start, before it could tell, what
  // the program starts would be left running. From here on it dies with this process or
  // is known to the supervisor.
  if (start.supervisor >= 0) {
    const GroupMessage message{'+', ::getpid()};
    (void)!::send(start.supervisor, &message, sizeof message, MSG_NOSIGNAL);
  }
  // A program starts with nothing blocked and SIGPIPE handled by default, whatever this
  // process set up for itself. Every handled signal goes back to its default before the
  // signals are let through: a handler of this process must never run here, where the
  // memory (its thread's own data included) may be this process's.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaults, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
        current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &defaults, nullptr);
    }
  }
  sigset_t nothing;
  sigemptyset(&nothing);
  ::pthread_sigmask(SIG_SETMASK, &nothing, nullptr);
  for (int fd = 0; fd < 3; ++fd) {
    // dup2 clears close-on-exec on the copy, so only the standard streams survive exec.
    const Pipe& end = (*start.theirs)[fd];
    if (end.is_open() && ::dup2(static_cast<int>(end.get()), fd) < 0) {
      fail_in_child(error_pipe);
    }
  }
  ::execve(options.program.c_str(), start.argv, start.envp);
  fail_in_child(error_pipe);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLATFORM_SPAWN_BY_FORK 1
#endif
#endif

#if defined(__linux__) && !defined(PLATFORM_SPAWN_BY_FORK)
int run_child(void* start) { become_program(*static_cast<const ChildStart*>(start)); }
#endif

// Starts the child and gives its id. On Linux it shares this process's memory until its
// exec (on a stack of its own, this thread waiting meanwhile), which spares copying the
// memory map at the start and tearing it down at the exec, which in a process with
// threads and buffers costs more than the rest of the start. The sanitizers, which keep
// per-thread state the child would share, get a fork.
pid_t spawn_child(const ChildStart& start) {
#if defined(__linux__) && !defined(PLATFORM_SPAWN_BY_FORK)
  constexpr std::size_t stack_size = 64 * 1024;
  std::vector<char> stack(stack_size);
  // No handler of this process may run in the child before it has put them back to their
  // defaults: every signal is held on this thread until the child has its own mask.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  auto top = reinterpret_cast<std::uintptr_t>(stack.data() + stack.size());
  top &= ~static_cast<std::uintptr_t>(15);
  const pid_t pid = ::clone(run_child, reinterpret_cast<void*>(top),
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildStart*>(&start));
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return pid;
#else
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_program(start);
  }
  return pid;
#endif
}

// The thread every child is started from. A child's parent is the thread that started it,
// not the process: on Linux the parent-death signal comes when that thread ends, and a
// child started from a short-lived thread would die with it. Started from this thread,
// which runs as long as the process, a child gets the signal only when the process dies.
// Never destroyed: the thread may be waiting on it while the process exits. One start at
// a time, as the callers hold live().lock across it.
class Starter {
 public:
  // Starts the child on the starter thread (starting that thread first, the first time)
  // and gives its id; -1 with errno set when the start or the thread's start failed.
  pid_t spawn(const ChildStart& start) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!running_) {
      if (const int failed = start_thread()) {
        errno = failed;
        return -1;
      }
      running_ = true;
    }
    request_ = &start;
    done_ = false;
    changed_.notify_all();
    changed_.wait(guard, [this] { return done_; });
    errno = error_;
    return pid_;
  }

 private:
  // Starts the thread with every signal blocked, so that no handler of this process ever
  // runs on it: it has nothing to do but start children.
  int start_thread() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread{};
    const int failed = ::pthread_create(&thread, nullptr, &Starter::run, this);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed == 0) ::pthread_detach(thread);
    return failed;
  }

  static void* run(void* raw) {
    Starter& self = *static_cast<Starter*>(raw);
#ifdef __linux__
    ::pthread_setname_np(::pthread_self(), "child starter");
#endif
    std::unique_lock<std::mutex> guard(self.lock_);
    for (;;) {
      self.changed_.wait(guard, [&self] { return self.request_ != nullptr; });
      const ChildStart& start = *std::exchange(self.request_, nullptr);
      guard.unlock();
      const pid_t pid = spawn_child(start);
      const int error = errno;
      guard.lock();
      self.pid_ = pid;
      self.error_ = error;
      self.done_ = true;
      self.changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool running_ = false;
  // The start asked for; null once taken.
  const ChildStart* request_ = nullptr;
  // The answer, once done_.
  bool done_ = false;
  pid_t pid_ = -1;
  int error_ = 0;
};

Starter& starter() {
  static Starter& instance = *new Starter;
  return instance;
}

// Children not yet collected, by process group, so that an interruption can end them all;
// never destroyed, since a signal may arrive while the process exits.
struct LiveGroups {
  std::mutex lock;
  std::vector<pid_t> groups;
  // This process's end of the supervisor's socket; -1 when there is no supervisor.
  int supervisor = -1;
  bool supervisor_tried = false;
};
LiveGroups& live() {
  static LiveGroups& state = *new LiveGroups;
  return state;
}

// The supervisor: a process forked from this one that holds the other end of a socket,
// told of each group as it comes (by the child, before its exec) and goes (by this process,
// as it collects the child). When this process dies, however it dies, the socket reaches
// its end and the supervisor ends every group still told of, then itself: the
// parent-death signal reaches only a direct child, and a product that is a wrapper leaves
// its real listener a grandchild.

// What runs in the supervisor, from the fork to its end. Only async-signal-safe calls: it
// is the child of a threaded process. Fixed storage; groups past it are not ended.
[[noreturn]] void supervise(int socket) {
  // Its own process group, out of reach of the terminal's Ctrl-C and of a signal sent to
  // this program's group: it must outlive this program to do its work.
  ::setpgid(0, 0);
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    ::sigaction(signal, &ignored, nullptr);
  }
  // Nothing of this process stays open in it but the socket: a pipe it held would never
  // reach its end. The standard streams go to the null device.
  int kept = ::fcntl(socket, F_DUPFD, STDERR_FILENO + 1);
  if (kept < 0) ::_exit(1);
  rlimit files{};
  const unsigned highest =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
          ? static_cast<unsigned>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
          : 1 << 16;
#if defined(__linux__) && defined(SYS_close_range)
  const bool closed = ::syscall(SYS_close_range, 0u, static_cast<unsigned>(kept - 1), 0u) == 0 &&
                      ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0u, 0u) == 0;
#else
  const bool closed = false;
#endif
  for (unsigned fd = 0; !closed && fd < highest; ++fd) {
    if (static_cast<int>(fd) != kept) ::close(static_cast<int>(fd));
  }
  const int null_device = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null_device >= 0; ++fd) {
    if (fd != null_device) ::dup2(null_device, fd);
  }
  if (null_device > STDERR_FILENO) ::close(null_device);

  static pid_t groups[4096];
  std::size_t count = 0;
  for (;;) {
    GroupMessage message{};
    const ssize_t got = ::read(kept, &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // this process has died (or closed the socket at its end)
    if (got != sizeof message) continue;
    if (message.sign == '+' && count < sizeof groups / sizeof groups[0]) {
      groups[count++] = message.group;
    } else if (message.sign == '-') {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] == message.group) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

// Starts the supervisor, once; without one (the fork failed) a child that outlives this
// process is left to the parent-death signal. Called with live().lock held.
void start_supervisor(LiveGroups& state) {
  if (state.supervisor_tried) return;
  state.supervisor_tried = true;
  // Messages kept apart: the children and this process's threads write to it at once.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  // Above the standard streams, which a child fills with its own ends before its exec,
  // and which this process, started without them, would otherwise write to the socket.
  if (ends[0] <= STDERR_FILENO) {
    const int moved = ::fcntl(ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(ends[0]);
    if (moved < 0) {
      ::close(ends[1]);
      return;
    }
    ends[0] = moved;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    supervise(ends[1]);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return;
  }
  state.supervisor = ends[0];
}

// Tells the supervisor that a group was collected; called with live().lock held. A
// supervisor that has gone is given up.
void tell_supervisor_collected(LiveGroups& state, pid_t group) {
  if (state.supervisor < 0) return;
  const GroupMessage message{'-', group};
  ssize_t sent = 0;
  do {
    sent = ::send(state.supervisor, &message, sizeof message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != sizeof message) {
    ::close(state.supervisor);
    state.supervisor = -1;
  }
}

// Collects an ended child and forgets its group. What is left of the group (a process the
// child started and left behind) is ended first, while the unreaped child still holds the
// group's number; the lock is held from that signal to the forgetting, so that no
// interruption signals the number after it was freed and before it was forgotten.
void reap_and_forget(pid_t group, int wait_options) {
  LiveGroups& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  ::kill(-group, SIGKILL);
  int status = 0;
  while (::waitpid(group, &status, wait_options) < 0 && errno == EINTR) {
  }
  std::erase(state.groups, group);
  tell_supervisor_collected(state, group);
}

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

void backend::end_all_children() noexcept {
  LiveGroups& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  const std::vector<pid_t>& live_groups = state.groups;
  for (const pid_t group : live_groups) {
    ::kill(-group, SIGKILL);
    // A child that has not made its group yet, between the fork and its setsid.
    ::kill(group, SIGKILL);
  }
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
  // Above the standard streams, which the child fills with its own ends: with this
  // process started without them, the pipe could land there and be overwritten, and a
  // failed exec would read as a start.
  for (Pipe* end : {&error_pipe->read_end, &error_pipe->write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(static_cast<int>(end->get()), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return last_system_error();
    *end = Pipe(moved);
  }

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
  // Registered under the lock taken before the fork, so an interruption never misses a
  // child that runs. (The child makes its group itself: setsid fails for a process that
  // leads a group already. Until it has, ending the group ends the child by its id.)
  LiveGroups& state = live();
  std::unique_lock<std::mutex> registering(state.lock);
  start_supervisor(state);
  const pid_t pid = starter().spawn({.options = &options,
                                     .theirs = &theirs,
                                     .argv = argv.data(),
                                     .envp = envp.data(),
                                     .parent = parent,
                                     .error_pipe = static_cast<int>(error_pipe->write_end.get()),
                                     .supervisor = state.supervisor});
  if (pid < 0) return last_system_error();
  held_after_start();
  state.groups.push_back(pid);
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
  // The child could not become the program (a missing file, no permission): it has ended,
  // or is about to.
  reap_and_forget(pid, 0);
  if (!got) return got.error();
  return std::error_code(child_error != 0 ? child_error : EIO, std::system_category());
}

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
// One process as /proc shows it.
struct ProcessEntry {
  long id;
  long parent;
  long group;
  char state;
};

// Every process /proc lists, with its parent, group and state; what ends meanwhile is left
// out.
std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> found;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return found;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || id <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
    std::FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) continue;  // ended meanwhile
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // After the name in parentheses: the state, the parent, the group.
    const char* name_end = read ? std::strrchr(line, ')') : nullptr;
    ProcessEntry process{id, 0, 0, 0};
    if (name_end != nullptr && std::sscanf(name_end + 1, " %c %ld %ld", &process.state,
                                           &process.parent, &process.group) == 3) {
      found.push_back(process);
    }
  }
  ::closedir(processes);
  return found;
}

// Whether the process `id`, in an uninterruptible wait, waits in the kernel's start of a
// child (as a vfork parent does until its child has exec'd or ended); also true when the
// kernel does not tell where a process waits.
bool waits_in_child_start(long id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/wchan", id);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return true;
  char where[128] = {};
  const bool read = std::fgets(where, sizeof where, file) != nullptr;
  std::fclose(file);
  if (!read || where[0] == '\0' || std::strcmp(where, "0") == 0) return true;
  return std::strstr(where, "clone") != nullptr || std::strstr(where, "fork") != nullptr;
}

// Whether `process` is stopped or has ended, or can run no more than a stopped one: a vfork
// parent waits, in a wait that no signal ends, until its child has exec'd or ended, and so
// never comes to its own stop while that child is stopped. It stops the moment the child
// goes on, before it runs anything of its own. `depth` bounds the walk down a chain of
// such parents.
bool counts_as_stopped(const ProcessEntry& process, const std::vector<ProcessEntry>& all,
                       int depth = 0) {
  if (std::strchr("TtZX", process.state) != nullptr) return true;
  if (process.state != 'D' || depth > 16 || !waits_in_child_start(process.id)) return false;
  return std::any_of(all.begin(), all.end(), [&](const ProcessEntry& child) {
    return child.parent == process.id && std::strchr("ZX", child.state) == nullptr &&
           counts_as_stopped(child, all, depth + 1);
  });
}

// Whether every process of `group` (and the process `group`, which may not have made its
// group yet) counts as stopped; true when /proc cannot tell.
bool group_has_stopped(pid_t group) {
  const std::vector<ProcessEntry> all = list_processes();
  return std::all_of(all.begin(), all.end(), [&](const ProcessEntry& process) {
    return (process.id != group && process.group != group) || counts_as_stopped(process, all);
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
  reap_and_forget(static_cast<pid_t>(id_), WNOHANG);
  collected_ = true;
}

}  // namespace platform
