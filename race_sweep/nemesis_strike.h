// Bringing the nemesis on a run's listener, from a thread of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/thread.h"
#include "race_sweep/nemesis.h"
#include "stream_hook_race/listener.h"

namespace stream_hook_race {
class Race;
}

namespace race_sweep {

// Brings the nemesis on the run's listener at `at`, from a thread of its own: suspends it
// (resuming it after the nemesis's pause), ends it, or ends it and starts another under the
// same name in the same home. kill-hook-check and none do nothing here. Joined, at the
// latest, on the way out, before the listener is released.
class NemesisStrike {
 public:
  NemesisStrike(stream_hook_race::Race& race, const Nemesis& nemesis,
                platform::MonotonicClock::time_point at);
  NemesisStrike(const NemesisStrike&) = delete;
  NemesisStrike& operator=(const NemesisStrike&) = delete;
  // On the way out of a failed run: the listener is resumed by then.
  ~NemesisStrike();

  // Waits until the nemesis has struck (the listener ended or suspended).
  void await_strike();

  // Waits until the nemesis has done all it does, and hands the listener it started again,
  // if any, to the run; fails the run when it could not strike or start it.
  void finish();

  // When it struck; nothing when it did not (or not yet).
  std::optional<platform::MonotonicClock::time_point> landed() const { return landed_; }

 private:
  stream_hook_race::Race& race_;
  std::optional<stream_hook_race::StreamListener> restarted_;
  std::string restart_failure_;
  std::mutex lock_;
  std::condition_variable struck_;
  std::optional<platform::MonotonicClock::time_point> landed_;
  std::error_code error_;
  platform::Thread thread_;
};

}  // namespace race_sweep
