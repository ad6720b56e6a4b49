// One run of the race, made of its steps. A program composes a run by calling the steps in
// this order and adds what is its own between them (a pause, a fault brought on the
// listener, several sends at a time, hook-check cut and run again):
//
//   Race race;                     // a fresh isolated home
//   race.start_listener();         // `jox poll <name> listen ...`, its stream captured
//   race.settle(settle);           // a fixed wait, or until info.json holds a session id
//   race.read_session_id();        // info.json's session id; fails the run without one
//   race.add_messages(count);      // a fresh token per message, counted on the stream
//   race.send(message);            // `jox send` with the message's token, per message
//   race.run_hook_check();         // `jox hook-check` for the session, its output counted
//   race.watch(window);            // the stream's poll window after hook-check
//   race.stop();                   // `jox stop`; the listener ended with all it started
//   race.counts(message);          // the message's counts on both sides
//
// and reads each message's counts with classify (delivery.h): stream, hook, both, neither.
// A step that fails throws harness::TestFailure with the message the test program gives
// for it, after the same bounds (listener.h, send.h, hook_check.h); whatever happened,
// every child is ended and the home removed once the Race is released. The test program
// writes its one run out with those parts themselves, as its test reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "stream_hook_race/delivery.h"
#include "stream_hook_race/hook_check.h"
#include "stream_hook_race/isolated_home.h"
#include "stream_hook_race/listener.h"
#include "stream_hook_race/send.h"
#include "stream_hook_race/settle.h"

namespace stream_hook_race {

// What the run shows of one message once the listener has stopped: its token's count over
// every listener's stream and over every hook-check run, when the reader read its first
// occurrence on a stream and where that stands (on the first listener's stream, or else
// on the one started again).
struct MessageCounts {
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  std::optional<platform::MonotonicClock::time_point> first_read;
  std::optional<StreamPlace> place;
};

// Runs `steps` and gives what a failed step said (a harness::TestFailure's message, or any
// other exception's), or nothing when every step ran: for a program that classifies a run
// that could not tell instead of failing.
std::optional<std::string> failure_of(const std::function<void()>& steps);

class Race {
 public:
  Race();
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  // The listener's name, once it has started.
  const std::string& listener_name() const { return listener_name_; }
  // The messages' tokens, in the order they were made.
  const std::vector<std::string>& tokens() const { return tokens_; }

  // Starts the listener under a fresh name (launch_listener).
  void start_listener();
  // The listener, for a fault brought on it from outside (suspend_listener, end_listener).
  StreamListener& listener() { return *listener_; }
  // Lets the listener settle as `settle` says; a listener not ready by the end of the ready
  // wait (the fixed wait and the build's info wait together) is left to read_session_id.
  void settle(Settle settle);
  // Reads the session id from the listener's info.json; fails the run without one.
  const std::string& read_session_id();
  // Makes a fresh token for each of `count` more messages, each counted on the stream from
  // the next byte read. Tokens of one process all have one length, so none holds another.
  void add_messages(std::size_t count);

  // Sends the token of message `message`. Sends of different messages may run at once,
  // each on a thread of its own; nothing else may run on the Race meanwhile.
  SendOutcome send(std::size_t message) const;

  // Runs hook-check once and adds what it printed to the messages' hook counts; the cut
  // one is ended at `cut_at` if it still runs then (run_hook_check_cut).
  HookOutcome run_hook_check();
  HookOutcome run_hook_check_cut(platform::MonotonicClock::time_point cut_at);

  // A second listener under the same name in the same home, counting every message's
  // token from its first byte, as one started again after the first was ended. It may be
  // made on another thread while the run goes on; it joins the run by restarted().
  StreamListener launch_again() const;
  // The listener started again, once it joined the run; its stream counts with the first's.
  void restarted(StreamListener listener);
  bool has_restarted() const { return restarted_.has_value(); }

  // Gives the stream its poll window after hook-check: until every message shows on a
  // stream, or each that does not was delivered by hook-check and `window` has passed
  // (a listener that streams a message hook-check delivered later than that goes unseen),
  // or every listener's stream has ended; 2 s at the most.
  void watch(std::chrono::milliseconds window);

  // Stops the listeners (the one started again first, since both answer to one name);
  // gives whether one had to be ended, not having exited within the exit window.
  bool stop();

  // What the run shows of message `message`; final once the listener has stopped.
  MessageCounts counts(std::size_t message) const;

 private:
  void add_hook_counts(const HookOutcome& hook);
  std::size_t stream_count(std::size_t message) const;

  // Released last: the home goes after everything that may still use it.
  IsolatedHome home_;
  std::optional<StreamListener> listener_;
  std::optional<StreamListener> restarted_;
  std::string listener_name_;
  std::string session_id_;
  std::vector<std::string> tokens_;
  std::vector<std::size_t> hook_counts_;
};

}  // namespace stream_hook_race
