// An orderly end when the user or the system interrupts this process.
//
// Once handle_interruptions() has run, SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C,
// Ctrl-Break and the closing of the console) no longer end the process on the spot.
// First every child that Process::start made and that may still run is ended with all it
// started, then the registered clean-ups run, newest first, and then the process ends as
// the signal would have ended it: by the same signal on POSIX, with the exit code
// STATUS_CONTROL_C_EXIT on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <system_error>

namespace platform {

// Call once, at the start of main. Until the first child starts or the first clean-up is
// registered, a signal ends the process at once, as it would by default, since there is
// nothing to clean up; from then on (POSIX) a thread of its own does the work above, and
// the signal handler only wakes it. A signal this process was started with ignored stays
// ignored.
std::error_code handle_interruptions();

// Whether an interruption has begun: from then on the children are being ended, and what
// they do (a run cut short) is the interruption's doing, not theirs.
bool interruption_begun() noexcept;

// One clean-up step for an interruption (removing a temporary directory, say), registered
// for the life of this object. The step runs on another thread while the rest of the
// program may still run, and must not throw.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::function<void()> action);
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
  ~InterruptCleanup();

 private:
  // The registration's number, unique in this process.
  std::uint64_t id_;
};

}  // namespace platform
