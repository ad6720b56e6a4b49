// One run of the exactly-once race, with a chosen pause between the send and hook-check,
// built from the test program's parts; it classifies instead of failing.
#pragma once

#include <chrono>
#include <cstddef>

#include "race_sweep/outcome.h"

namespace race_sweep {

// How a run lets the listener settle between its start and the send: a fixed wait (the
// test program's is 500 ms), or, when `ready`, until its info.json holds a session id and
// then one pulse interval, so that it is polling when the message comes.
struct Settle {
  bool ready = false;
  std::chrono::milliseconds wait{500};
};

// The stream's poll window after hook-check, as the test program gives it: the longest
// watch, and how long a message neither side delivered is waited for.
inline constexpr std::chrono::milliseconds longest_watch{2000};

// What one run does: the pause between the last send's end and hook-check, how the
// listener settles, a nemesis with its offset after that send's end, the workload (how
// many messages, and how many of them are sent at a time), and how long the stream is
// watched after hook-check for a message hook-check delivered.
struct RunShape {
  std::chrono::milliseconds pause{0};
  Settle settle;
  Nemesis nemesis;
  std::chrono::milliseconds offset{0};
  std::size_t messages = 1;
  std::size_t senders = 1;
  std::chrono::milliseconds watch = longest_watch;
};

// Sets up a home, starts the listener, lets it settle, sends each message's fresh token
// (`senders` sends at a time, each its own child), waits the pause after the last send
// ended, runs hook-check once, gives the stream its poll window, stops the listener and
// counts each token on both sides. The poll window ends early only once every message
// shows on the stream, or once each that does not was delivered by hook-check and the
// watch has passed: a listener that streams a message hook-check delivered later than
// that goes unseen. A nemesis strikes from a thread of its own at its offset
// after the last send ended (before hook-check starts when its offset is no later than the
// pause), and has ended (the listener resumed, if it was suspended) before the stream is
// looked at. Every child and the home are gone when it returns, whatever happened. The
// record has `index` and the wall-clock time it started.
RunRecord run_once(const RunShape& shape, std::size_t index);

}  // namespace race_sweep
