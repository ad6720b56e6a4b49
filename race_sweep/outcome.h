// What one run of the race came to, the tally of the runs at one pause, and the Wilson
// score bound on a violation rate.
#pragma once

#include <chrono>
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

// How a run's counts of the token classify it: (1,0) stream, (0,1) hook, (0,0) neither,
// more than one in all both.
Outcome classify(std::size_t stream_count, std::size_t hook_count);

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
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  // What went wrong, for Outcome::other.
  std::string message;
  // Whether the listener had not exited within the exit window after its stop, and was
  // ended.
  bool listener_ended = false;
  // The whole run, and the hook-check child from its start to its end (0 when it never ran).
  double run_ms = 0;
  double hook_check_ms = 0;
  // Where the race window is, in ms after the send ended: when the listener's reader read
  // the token (none when the stream never showed it), and when hook-check started (none
  // when it never ran). A product may print before its send has ended: then the first is
  // below 0.
  std::optional<double> stream_read_ms;
  std::optional<double> hook_check_started_ms;
  // When the nemesis landed, in ms after the send ended and after hook-check started (below
  // 0 when it landed first); none when it did not.
  std::optional<double> nemesis_ms;
  std::optional<double> nemesis_after_hook_check_ms;
};

// The runs at one pause (and nemesis offset), by outcome.
struct PauseTally {
  std::chrono::milliseconds pause{0};
  std::optional<std::chrono::milliseconds> offset;
  std::size_t runs = 0;
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t other = 0;

  void count(Outcome outcome);
  // Runs that broke the guarantee, and runs that could tell whether it held.
  std::size_t violations() const { return both + neither; }
  std::size_t judged() const { return runs - other; }
  // Runs that did not deliver exactly once: broken, or unable to tell.
  std::size_t not_exactly_once() const { return runs - stream - hook; }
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
