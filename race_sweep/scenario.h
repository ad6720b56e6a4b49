// One run of the exactly-once race, with a chosen pause between the send and hook-check,
// built from the test program's parts; it classifies instead of failing.
#pragma once

#include <chrono>

#include "race_sweep/outcome.h"

namespace race_sweep {

// Sets up a home, starts the listener, sends a fresh token, waits `pause`, runs
// hook-check, gives the stream its poll window, stops the listener and counts the token on
// both sides. Every child and the home are gone when it returns, whatever happened.
RunRecord run_once(std::chrono::milliseconds pause);

}  // namespace race_sweep
