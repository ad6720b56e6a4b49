// The nemesis's thread: it waits for its moment, strikes, and starts the listener again
// or resumes it as the nemesis says.
#include "race_sweep/nemesis_strike.h"

#include <chrono>
#include <utility>

#include "harness/check.h"
#include "harness/harness.h"
#include "stream_hook_race/race.h"

namespace race_sweep {

using namespace stream_hook_race;

// Returns without a thread for kinds that leave the listener alone, which makes await_strike(),
// finish() and the destructor return at once. Otherwise the thread captures `this`, so the object
// must outlive it.
NemesisStrike::NemesisStrike(Race& race, const Nemesis& nemesis,
                             platform::MonotonicClock::time_point at)
    : race_(race) {
  if (nemesis.kind == Nemesis::Kind::none || nemesis.kind == Nemesis::Kind::kill_hook_check) {
    return;
  }
  auto thread = platform::Thread::start(
      {.name = "nemesis", .stack_size = harness::thread_stack_size()}, [this, nemesis, at] {
        const auto now = platform::monotonic_now();
        if (at > now) {
          // Rounded up, so that the sleep asked for does not end before `at`: 1500 ns left becomes
          // 2 µs.
          platform::sleep_for(std::chrono::ceil<std::chrono::microseconds>(at - now));
        }
        const auto landed = platform::monotonic_now();
        const std::error_code struck = nemesis.kind == Nemesis::Kind::pause_listener
                                           ? suspend_listener(race_.listener())
                                           : end_listener(race_.listener());
        {
          // The time and the error are set together under the lock await_strike() waits on. A
          // failed strike sets landed_ too, so the waiter wakes either way and finish() reports
          // the error.
          std::lock_guard<std::mutex> guard(lock_);
          landed_ = landed;
          error_ = struck;
        }
        struck_.notify_all();
        if (nemesis.kind == Nemesis::Kind::kill_listener || struck) return;
        if (nemesis.kind == Nemesis::Kind::restart_listener) {
          // A new listener with the same name in the same home, right away.
          try {
            restarted_.emplace(race_.launch_again());
          } catch (const harness::TestFailure& failure) {
            // Kept as text, so that finish() fails the run from its caller's thread.
            restart_failure_ = failure.message();
          }
          return;
        }
        platform::sleep_for(nemesis.pause_for);
        // The resume runs whatever error_ holds; the condition only keeps an earlier error from
        // being overwritten.
        if (const std::error_code resumed = resume_listener(race_.listener()); !error_) {
          error_ = resumed;
        }
      });
  if (!thread) harness::fail_with_error("cannot start the nemesis", thread.error());
  thread_ = std::move(*thread);
}

NemesisStrike::~NemesisStrike() {
  if (thread_.joinable()) (void)thread_.join();
}

void NemesisStrike::await_strike() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> guard(lock_);
  struck_.wait(guard, [this] { return landed_.has_value(); });
}

void NemesisStrike::finish() {
  if (!thread_.joinable()) return;
  (void)thread_.join();
  // After the join, the thread's fields can be read without the lock. The new listener is handed
  // over only once both failures are ruled out.
  if (error_) harness::fail_with_error("the nemesis could not strike the listener", error_);
  if (!restart_failure_.empty()) harness::fail("restart-listener: " + restart_failure_);
  if (restarted_) {
    race_.restarted(std::move(*restarted_));
    restarted_.reset();
  }
}

}  // namespace race_sweep
