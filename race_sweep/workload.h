// The workload: a run's messages sent several at a time, each by its own `jox send` child.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "stream_hook_race/race.h"

namespace race_sweep {

// When each message's send ended, and why the first that failed (in message order)
// failed, if one did.
struct Sends {
  std::vector<platform::MonotonicClock::time_point> ended;
  std::string failure;
};

// Sends every message of the run, `senders` at a time, each by its own child (the calling
// thread is one of the senders). Once one failed, no further send starts; without all its
// senders the run is not the one asked for, and fails.
Sends send_all(const stream_hook_race::Race& race, std::size_t senders);

}  // namespace race_sweep
