// The capture of the listener's stream: the reader thread's body, which cuts what the
// listener writes into lines, and the capture it fills.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/pipe.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {

// What the reader has captured: whole lines, each ending in a bare line feed. Shared by
// the listener and its reader thread, which may outlive it. It holds at most
// `capacity` bytes; lines beyond that are counted as left out. A watched token is counted
// in every byte read, kept or not (lines left out, the cut part of a long line), so its
// count stays right however much, and whatever, a listener writes.
class StreamCapture {
 public:
  static constexpr std::size_t default_capacity = 8 * 1024 * 1024;

  explicit StreamCapture(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  void append_line(std::string_view line);
  std::string snapshot() const;

  // Counts `token` in every byte read from now on, beside the tokens watched before; gives
  // its index among them (0 for the first).
  std::size_t watch(std::string token);
  // Every chunk the reader reads, before it is cut into lines.
  void count_read(std::string_view bytes);
  // Bytes of lines left out.
  std::uint64_t left_out() const;
  // The occurrences of the watched token with `index` in all that was read (0 for a token
  // not watched).
  std::size_t watched_count(std::size_t index = 0) const;
  // When the reader read the chunk that completed that token's first occurrence.
  std::optional<platform::MonotonicClock::time_point> watched_first_read(
      std::size_t index = 0) const;
  // Where its first occurrence starts, in bytes from the first byte read after its watch
  // began (so comparable between tokens watched together).
  std::optional<std::uint64_t> watched_first_at(std::size_t index = 0) const;

 private:
  struct Watched {
    TokenCounter counter;
    std::optional<platform::MonotonicClock::time_point> first_read;
  };

  mutable std::mutex lock_;
  std::size_t capacity_;
  std::string text_;
  std::vector<Watched> watched_;
  std::uint64_t left_out_ = 0;
};

// Tells another thread that a thread has ended, so that it can wait for that with a
// bound before it joins.
class EndSignal {
 public:
  void mark();
  // True once marked; false if `bound` passed first.
  bool wait_for(std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool ended_ = false;
};

// The longest line the reader keeps whole; a longer one keeps its first bytes (at a
// character boundary) followed by " [line cut at 1048576 bytes]", and the rest of it is
// skipped.
inline constexpr std::size_t line_bound = 1024 * 1024;

// Copies the listener's stdout into `capture` line by line: a line loses its line feed
// and then one carriage return, has each ill-formed UTF-8 sequence replaced by U+FFFD, and
// gains a bare line feed. Ends at the end of the stream or at a read error.
void stream_reader(platform::Pipe pipe, std::shared_ptr<StreamCapture> capture);

}  // namespace stream_hook_race
