// POSIX backend: SIGINT, SIGTERM and SIGHUP, handled by a watcher thread that ends the
// children, runs the clean-ups and ends the process by the same signal.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/common/backend.h"
#include "platform/pipe.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The signals that end a program from outside and that it is expected to clean up after.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

// This process: a child between fork and exec runs the handler too, and must not act for it.
std::atomic<pid_t> owner{0};
// The write end of the pipe to the watcher thread; -1 while there is nothing to clean up.
std::atomic<int> watcher_pipe{-1};
// Set once a signal was handed to the watcher, which then ends the process.
std::atomic<bool> interruption_started{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

// Made before every ordinary static object, so released after all of them, at the very end
// of a normal exit: when a signal came meanwhile, the exit waits here for the watcher, which
// ends the process by that signal once the clean-ups ran, instead of ending first with the
// program's own status. The watcher's work is bounded (the children's end, the clean-ups);
// after a minute the normal end goes on regardless.
struct AwaitInterruptionAtExit {
  AwaitInterruptionAtExit() = default;
  AwaitInterruptionAtExit(const AwaitInterruptionAtExit&) = delete;
  AwaitInterruptionAtExit& operator=(const AwaitInterruptionAtExit&) = delete;
  ~AwaitInterruptionAtExit() {
    for (int waited = 0; interruption_started.load() && waited < 6000; ++waited) {
      ::usleep(10'000);
    }
  }
};
__attribute__((init_priority(101))) AwaitInterruptionAtExit await_interruption_at_exit;

// Hands the signal to the watcher when there is one; otherwise nothing needs cleaning up,
// and the process ends as the signal would have ended it.
extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  const int pipe = watcher_pipe.load();
  if (pipe >= 0 && ::getpid() == owner.load()) {
    interruption_started = true;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(pipe, &number, 1);
  } else {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(signal, &defaults, nullptr);
    ::raise(signal);  // delivered once this handler returns
  }
  errno = saved_errno;
}

void watch(int pipe) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : handled_signals) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = ::read(pipe, &number, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    // The pipe failed (it is never closed, so this does not happen): signals go back to
    // ending the process at once rather than waking nobody.
    watcher_pipe = -1;
    return;
  }
  const int signal = number;
  backend::end_after_interruption();
  // End as the signal would: default handling, unblocked on this thread, raised here.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(signal, &defaults, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

std::error_code handle_interruptions() {
  owner = ::getpid();
  struct sigaction handler {};
  handler.sa_handler = on_signal;
  // Calls that other threads are blocked in go on after the handler.
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (const int signal : handled_signals) {
    struct sigaction current {};
    // A signal ignored at start (nohup, a background job of a shell) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &handler, nullptr) != 0) return {errno, std::system_category()};
  }
  return {};
}

bool interruption_begun() noexcept { return interruption_started.load(); }

// The watcher thread starts with the first thing to clean up, so a program that never
// starts a child or registers a clean-up never pays for a thread.
void backend::watch_interruptions() noexcept {
  if (owner.load() == 0) return;
  static std::once_flag once;
  std::call_once(once, [] {
    Result<PipePair> pipe = make_pipe();
    if (!pipe) return;  // then a signal ends the process at once, as it would by default
    const int write_end = static_cast<int>(pipe->write_end.get());
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);  // a signal handler must never wait
    const int read_end = static_cast<int>(pipe->read_end.get());
    auto watcher = Thread::start({.name = "interrupt_watch", .stack_size = 64 * 1024},
                                 [read_end] { watch(read_end); });
    if (!watcher) return;
    watcher->detach();
    // Both ends stay open for the life of the process.
    (void)pipe->read_end.release();
    watcher_pipe = static_cast<int>(pipe->write_end.release());
  });
}

}  // namespace platform
