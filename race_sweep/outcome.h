// What one run of the race came to, what only it had, and the wall-clock text of its
// start.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream_hook_race/delivery.h"
#include "stream_hook_race/text.h"

namespace race_sweep {

// How a run's counts read, as every program that runs the race reads them.
using stream_hook_race::classify;
using stream_hook_race::MessageRecord;
using stream_hook_race::Outcome;
using stream_hook_race::outcome_name;
using stream_hook_race::stream_in_send_order;
using stream_hook_race::StreamPlace;
using stream_hook_race::watch_may_end;
using stream_hook_race::worst_of;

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

// Wall-clock times as every program of the race writes them.
using stream_hook_race::utc_now_text;
using stream_hook_race::utc_text;

}  // namespace race_sweep
