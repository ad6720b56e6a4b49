// One run of the exactly-once race, with a chosen pause between the send and hook-check,
// made of the race's steps (stream_hook_race/race.h); it classifies instead of failing.
#pragma once

#include <chrono>
#include <cstddef>

#include "race_sweep/nemesis.h"
#include "race_sweep/outcome.h"
#include "stream_hook_race/settle.h"

namespace race_sweep {

// How the listener settles, and the stream's longest watch, as every program that runs
// the race has them.
using stream_hook_race::longest_watch;
using stream_hook_race::Settle;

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
