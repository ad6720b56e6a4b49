// How long a run gives its listener: to settle before the first send, and to stream a
// message after hook-check.
#pragma once

#include <chrono>

namespace stream_hook_race {

// How the listener settles between its start and the first send: a fixed wait (the test
// program's is 500 ms), or, when `ready`, until its info.json holds a session id and then
// one pulse interval, so that it is polling when the message comes.
struct Settle {
  bool ready = false;
  std::chrono::milliseconds wait{500};
};

// The stream's poll window after hook-check, as the test program gives it: the longest
// watch, and how long a message neither side delivered is waited for.
inline constexpr std::chrono::milliseconds longest_watch{2000};

}  // namespace stream_hook_race
