// The listener side of the race: a long-running `jox` listener whose stdout a reader thread
// captures line by line (stream_capture.h), its session id (session_id.h), what the
// capture shows, the faults brought on it from outside, and its shutdown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "stream_hook_race/session_id.h"
#include "stream_hook_race/stream_capture.h"

namespace stream_hook_race {

// prefix, "_", this process's id, "_", wall-clock nanoseconds since 1970 (0 before 1970).
//   unique_id("body") -> "body_4312_1734170000123456700"
std::string unique_id(std::string_view prefix);

// The running listener. Released before stop_listener ran (a test that failed meanwhile),
// it ends the listener with everything it started and waits for it (within the reap
// bound), so a failed run leaves no process behind and no file in the home held open.
class StreamListener {
 public:
  StreamListener(StreamListener&& other) noexcept;
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;
  StreamListener& operator=(StreamListener&&) = delete;
  ~StreamListener();

  const std::string& listener_name() const { return listener_name_; }

 private:
  friend StreamListener launch_listener(const std::filesystem::path&, std::string,
                                        std::vector<std::string>, std::source_location);
  friend std::string capture_snapshot(const StreamListener&);
  friend bool stop_listener(const std::filesystem::path&, StreamListener&);
  friend std::size_t watch_stream_for(StreamListener&, std::string);
  friend std::size_t count_in_stream(const StreamListener&, std::size_t);
  friend std::uint64_t stream_left_out(const StreamListener&);
  friend bool stream_has_ended(const StreamListener&);
  friend std::optional<platform::MonotonicClock::time_point> stream_first_read(
      const StreamListener&, std::size_t);
  friend std::optional<std::uint64_t> stream_first_at(const StreamListener&, std::size_t);
  friend void await_token(const StreamListener&);
  friend std::error_code suspend_listener(StreamListener&);
  friend std::error_code resume_listener(StreamListener&);
  friend std::error_code end_listener(StreamListener&);
  friend std::optional<std::int32_t> listener_exit_code(StreamListener&);
  friend std::optional<std::string> how_listener_ended(StreamListener&);

  StreamListener(std::string name, platform::Process process);

  // The name given to jox on every command about this listener.
  std::string listener_name_;
  // The listener process; its output pipes have been handed to the threads below.
  platform::Process process_;
  // What stream_reader has captured so far.
  std::shared_ptr<StreamCapture> stream_capture_ = std::make_shared<StreamCapture>();
  // Fills stream_capture_ from the listener's stdout.
  platform::Thread stream_reader_;
  std::shared_ptr<EndSignal> reader_ended_ = std::make_shared<EndSignal>();
  // Reads the listener's stderr and throws it away, so the listener never blocks on it.
  platform::Thread stderr_drain_;
  std::shared_ptr<EndSignal> stderr_ended_ = std::make_shared<EndSignal>();
  // Set once stop_listener has ended the process, or once moved from.
  bool stopped_ = false;
};

// The listener's pulse: how often it looks for messages.
inline constexpr auto pulse_interval = std::chrono::milliseconds(10);

// Starts `jox poll <name> listen --setup --pulse-interval 10` in the home and the reader,
// then sleeps 500 ms so the listener can write its info.json.
StreamListener start_listener(const std::filesystem::path& home,
                              std::source_location where = std::source_location::current());

// The same without the sleep: the caller lets the listener settle its own way. The listener
// is named `name` (a fresh unique name when empty), and its reader counts each of `tokens`
// from the first byte it reads, with the indexes they have in `tokens`.
StreamListener launch_listener(const std::filesystem::path& home, std::string name = {},
                               std::vector<std::string> tokens = {},
                               std::source_location where = std::source_location::current());

// The listener's exit code once it has ended (no_exit_code for one ended by a signal),
// nothing while it runs or when that cannot be told.
std::optional<std::int32_t> listener_exit_code(StreamListener& listener);
// How the listener ended (how_it_ended's words), once it has; nothing while it runs.
std::optional<std::string> how_listener_ended(StreamListener& listener);

// How an ended process had ended, for a failure message, from its exit code and the
// signal that ended it, if one did:
//   3 -> "had exited with status 3";  (no_exit_code, 9) -> "had been ended by signal 9 (SIGKILL)"
//   (no_exit_code, nothing) -> "had been ended by a signal"
std::string how_it_ended(std::int32_t exit_code, std::optional<int> signal = std::nullopt);

// A copy of everything captured so far.
std::string capture_snapshot(const StreamListener& listener);

// From now on the reader counts `token` in every byte it reads, beside the tokens it
// counts already; gives the token's index among them (0 for the first).
std::size_t watch_stream_for(StreamListener& listener, std::string token);

// The occurrences of the watched token with `index` in all the listener has written so far,
// kept in the capture or not.
std::size_t count_in_stream(const StreamListener& listener, std::size_t index = 0);

// Bytes of lines left out of the capture.
std::uint64_t stream_left_out(const StreamListener& listener);

// Whether the reader has read the listener's stdout to its end (or to a read error), so
// that the stream can show nothing more.
bool stream_has_ended(const StreamListener& listener);

// When the reader read the first occurrence of the watched token with `index`; nothing
// before that.
std::optional<platform::MonotonicClock::time_point> stream_first_read(
    const StreamListener& listener, std::size_t index = 0);

// Where that first occurrence starts in the stream, in bytes from the first read after the
// token's watch began; nothing before it came.
std::optional<std::uint64_t> stream_first_at(const StreamListener& listener, std::size_t index);

// Gives the stream up to 2 s to show the watched token, looking every 100 ms; returns at
// once when it shows there. A hook-check that delivered the token does not end the wait:
// a listener that streams the same message later (on a later pulse, after an
// acknowledgement delay) must get the time to print it, or a product that delivers twice
// would pass. Judges nothing.
void await_token(const StreamListener& listener);
// The same wait on a capture.
void await_token_in(const StreamCapture& capture);
// The same wait, until `delivered` says the token has come.
void await_delivery(const std::function<bool()>& delivered);

// Faults brought on from outside, as a stalled machine or a crash would: stopping the
// listener and everything it started where they stand, letting them go on, and ending
// them at once (returning once the listener has ended, within the reap bound).
// stop_listener still runs afterwards. None of them may run at the same time
// as another call on the same listener.
std::error_code suspend_listener(StreamListener& listener);
std::error_code resume_listener(StreamListener& listener);
std::error_code end_listener(StreamListener& listener);

// Runs `jox stop <name>` (within the stop bound), gives the listener up to 12 s to exit,
// ends it with everything it started in any case, waits for it and joins the readers
// (each within the reap bound; a reader still blocked then, by a process outside the
// listener's group holding its pipe, is let go). Fails nothing; gives whether the listener
// had to be ended, not having exited within the 12 s.
bool stop_listener(const std::filesystem::path& home, StreamListener& listener);

}  // namespace stream_hook_race
