// POSIX backend: what runs in a child between its fork and its exec, and the thread every
// child is started from; the Linux-only parts are marked.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/process_parts.h"

namespace platform::posix {
namespace {

// Reports errno to the parent through the error pipe and ends the child. Only
// async-signal-safe calls: the child of a threaded process may not take locks.
[[noreturn]] void fail_in_child(int error_pipe) {
  const int error = errno;
  (void)!::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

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

}  // namespace

pid_t start_child(const ChildStart& start) { return starter().spawn(start); }

}  // namespace platform::posix
