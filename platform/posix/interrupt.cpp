// POSIX backend: only generic UNIX code belongs here.
#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "platform/common/backend.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The signals that end a program from outside and that it is expected to clean up after.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void watch(sigset_t signals) {
  int signal = 0;
  while (::sigwait(&signals, &signal) != 0) {
  }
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
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : handled_signals) {
    struct sigaction current {};
    // A signal ignored at start (nohup, a background job of a shell) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  // Threads started from here on inherit the mask, so only the watcher takes the signals.
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr)) {
    return {failed, std::system_category()};
  }
  auto watcher = Thread::start({.name = "interrupt_watch", .stack_size = 64 * 1024},
                               [signals] { watch(signals); });
  if (!watcher) {
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return watcher.error();
  }
  watcher->detach();
  return {};
}

}  // namespace platform
