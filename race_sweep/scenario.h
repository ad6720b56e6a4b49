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

// Sets up a home, starts the listener, lets it settle, sends a fresh token, waits `pause`,
// runs hook-check, gives the stream its poll window, stops the listener and counts the
// token on both sides. Every child and the home are gone when it returns, whatever
// happened. The record has `index` and the wall-clock time it started.
RunRecord run_once(std::chrono::milliseconds pause, Settle settle, std::size_t index);

}  // namespace race_sweep
