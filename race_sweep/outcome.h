// What one run of the race came to, the tally of the runs at one pause, and the Wilson
// score bound on a violation rate.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace race_sweep {

// How a run delivered the message: on the listener's stream only, through hook-check
// only, both (a duplicate), neither (lost), or the run failed before it could tell.
enum class Outcome { stream, hook, both, neither, other };

std::string_view outcome_name(Outcome outcome);

// How the counts of a message's token classify it: (1,0) stream, (0,1) hook, (0,0)
// neither, more than one in all both.
Outcome classify(std::size_t stream_count, std::size_t hook_count);

// One message of a run: its token's counts on each side, and how they classify it.
struct MessageRecord {
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  Outcome outcome = Outcome::neither;
};

// A run's outcome: its worst message's, in the order stream, hook, both, neither from best
// to worst (a loss is worse than a duplicate; a message hook-check had to deliver shows
// the race was run). Neither for no message.
//   {stream, hook, stream} -> hook;  {both, neither} -> neither
Outcome worst_of(const std::vector<MessageRecord>& messages);

// Where the stream first showed a message: on which listener's stream (0 the first, 1 the
// one started again), and at which byte of it.
struct StreamPlace {
  unsigned listener = 0;
  std::uint64_t at = 0;
  auto operator<=>(const StreamPlace&) const = default;
};

// Whether the stream showed its messages in the order their sends ended: `places` has each
// message's place (none for one it never showed) and `send_ended_ms` when each one's send
// ended; none when it showed fewer than two.
//   places {10, 20, none}, ended {1, 2, 3} -> true;  places {20, 10}, ended {1, 2} -> false
std::optional<bool> stream_in_send_order(const std::vector<std::optional<StreamPlace>>& places,
                                         const std::vector<double>& send_ended_ms);

// Whether the stream's watch after hook-check may end, given each message's count on the
// stream and in hook-check's output: when every message shows on the stream, or when each
// one that does not was delivered by hook-check and `watch_over` (its watch has passed). A
// message that neither side delivered keeps the watch going, as one that hook-check
// delivered does before the watch is over: its listener may still stream it.
//   stream {0}, hook {1}, not over -> false;  stream {0}, hook {1}, over -> true
//   stream {1, 0}, hook {0, 0}, over -> false;  stream {1, 1}, hook {1, 0}, not over -> true
bool watch_may_end(const std::vector<std::size_t>& stream_counts,
                   const std::vector<std::size_t>& hook_counts, bool watch_over);

// A fault the sweep brings on in every run: at an offset after the send ended, the
// listener and everything it started suspended for `pause_for`, ended, or ended and
// started again with the same name; or, at an offset after hook-check started, hook-check
// ended and run once more.
struct Nemesis {
  enum class Kind { none, pause_listener, kill_listener, restart_listener, kill_hook_check };
  Kind kind = Kind::none;
  std::chrono::milliseconds pause_for{0};
};

// The nemesis as the command line names it: "pause-listener:50", "kill-listener"; "none".
std::string nemesis_name(const Nemesis& nemesis);

// One finished run.
struct RunRecord {
  // Its place in the order the runs started, from 0, and the wall-clock time it started
  // ("2026-12-16T20:06:23.123Z").
  std::size_t index = 0;
  std::string started;
  std::chrono::milliseconds pause{0};
  // The nemesis's offset after the send ended, in a sweep with a nemesis.
  std::optional<std::chrono::milliseconds> offset;
  Outcome outcome = Outcome::other;
  // The token's counts, summed over the messages.
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  // Each message, in the order the messages were made; empty for a run that could not tell.
  std::vector<MessageRecord> messages;
  // Whether the stream showed its messages in the order their sends ended; none when it
  // showed fewer than two.
  std::optional<bool> stream_in_send_order;
  // What went wrong, for Outcome::other.
  std::string message;
  // Whether the listener had not exited within the exit window after its stop, and was
  // ended.
  bool listener_ended = false;
  // The whole run, and the hook-check child from its start to its end (0 when it never ran).
  double run_ms = 0;
  double hook_check_ms = 0;
  // Where the race window is, in ms after the (last) send ended: when the listener's reader
  // read the token (with several messages, the last of them it showed; none when the stream
  // showed none), and when hook-check started (none
  // when it never ran). A product may print before its send has ended: then the first is
  // below 0.
  std::optional<double> stream_read_ms;
  std::optional<double> hook_check_started_ms;
  // When the nemesis landed, in ms after the send ended and after hook-check started (below
  // 0 when it landed first); none when it did not.
  std::optional<double> nemesis_ms;
  std::optional<double> nemesis_after_hook_check_ms;
};

// What only one run had, and a reason of its may hold: its home (as the path is written
// natively and, where that differs, with forward slashes), its listener's name and its
// tokens.
struct RunNames {
  std::vector<std::string> home;
  std::string listener;
  std::vector<std::string> tokens;
};

// A run's reason with each of its names written as <home>, <listener> and <token>, so
// that runs that failed alike give the same reason:
//   ("cannot read /tmp/h7/.qev/joxery/shr_1_2/info.json", {{"/tmp/h7"}, "shr_1_2"})
//     -> "cannot read <home>/.qev/joxery/<listener>/info.json"
std::string reason_of_any_run(std::string message, const RunNames& names);

// Messages by how each was delivered, and by which side delivered each (a message counts
// for a side that delivered it at least once: a duplicate of both sides counts for both).
struct MessageTally {
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t delivered_by_stream = 0;
  std::size_t delivered_by_hook = 0;

  // Counts a message by its counts; or, by its outcome alone, one that each side delivered
  // once at most (both: once on each side).
  void count(const MessageRecord& message);
  void count(Outcome outcome);
  MessageTally& operator+=(const MessageTally& more);
  std::size_t messages() const { return stream + hook + both + neither; }
  std::size_t violations() const { return both + neither; }
};

// The runs at one pause (and nemesis offset), by outcome; the messages of those that could
// tell, by outcome; and of those runs whose stream showed two messages or more, how many
// showed them in the order their sends ended.
struct PauseTally {
  std::chrono::milliseconds pause{0};
  std::optional<std::chrono::milliseconds> offset;
  std::size_t runs = 0;
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t other = 0;
  MessageTally messages;
  std::size_t in_send_order = 0;
  std::size_t out_of_send_order = 0;

  // Counts a run of one message by its outcome, or a run with its messages and their order.
  void count(Outcome outcome);
  void count(const RunRecord& run);
  // Runs that broke the guarantee, and runs that could tell whether it held.
  std::size_t violations() const { return both + neither; }
  std::size_t judged() const { return runs - other; }
  // Runs that did not deliver exactly once: broken, or unable to tell.
  std::size_t not_exactly_once() const { return runs - stream - hook; }
  // Whether each side delivered a message in a run that could tell: only then was the race
  // between them run.
  bool race_exercised() const {
    return messages.delivered_by_stream > 0 && messages.delivered_by_hook > 0;
  }

 private:
  void count_run(Outcome outcome);
};

// A UTC time as text to the millisecond:
//   (1970-01-01 00:00:01, 5) -> "1970-01-01T00:00:01.005Z"
std::string utc_text(std::chrono::sys_seconds time, unsigned milliseconds);

// The wall clock now, as utc_text gives it.
std::string utc_now_text();

// The runs at all pauses together (its pause is 0).
PauseTally sum_of(const std::vector<PauseTally>& tallies);

// The upper end of the Wilson score interval for `successes` out of `trials` at the
// normal quantile `z` (1.96 for 95%, two-sided); 1 for no trials.
//   (0, 600) -> 0.00636;  (5, 100) -> 0.1118;  (10, 10) -> 1
double wilson_upper_bound(std::size_t successes, std::size_t trials, double z = 1.959963984540054);

// The lower end of the same interval; 0 for no trials.
//   (5, 5) -> 0.566;  (0, 100) -> 0;  (50, 100) -> 0.4038
double wilson_lower_bound(std::size_t successes, std::size_t trials, double z = 1.959963984540054);

}  // namespace race_sweep
