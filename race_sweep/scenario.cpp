// One run: the race's steps, with the sweep's pause, nemesis and workload between them.
#include "race_sweep/scenario.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness/check.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "race_sweep/nemesis_strike.h"
#include "race_sweep/workload.h"
#include "stream_hook_race/race.h"

namespace race_sweep {
namespace {

using namespace stream_hook_race;

double milliseconds_between(platform::MonotonicClock::time_point from,
                            platform::MonotonicClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double milliseconds_since(platform::MonotonicClock::time_point start) {
  return milliseconds_between(start, platform::monotonic_now());
}

// The steps; a failed step throws harness::TestFailure, and the home and the listener end
// on the way out.
// `names` gets the run's names as they are made, for its reason.
void race(const RunShape& shape, RunRecord& record, RunNames& names) {
  const std::chrono::milliseconds pause = shape.pause;
  Race race;
  names.home = {platform::path_to_utf8(race.home())};
  // On Windows a message may write it with forward slashes.
  std::string forward = names.home.front();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward != names.home.front()) names.home.push_back(std::move(forward));
  race.start_listener();
  names.listener = race.listener_name();
  race.settle(shape.settle);
  race.read_session_id();
  race.add_messages(shape.messages);
  names.tokens = race.tokens();
  const std::size_t messages = race.tokens().size();

  const Sends sends = send_all(race, shape.senders);
  if (!sends.failure.empty()) {
    record.message = sends.failure;
    return;
  }
  const auto send_ended = *std::max_element(sends.ended.begin(), sends.ended.end());
  NemesisStrike nemesis(race, shape.nemesis, send_ended + shape.offset);
  platform::sleep_for(pause);
  // A nemesis due no later than hook-check strikes first, however late its thread runs:
  // the order the run was planned in holds; when each landed is measured.
  if (shape.offset <= pause) nemesis.await_strike();
  const auto hook_started = platform::monotonic_now();
  record.hook_check_started_ms = milliseconds_between(send_ended, hook_started);
  std::optional<platform::MonotonicClock::time_point> landed;
  HookOutcome hook;
  if (shape.nemesis.kind == Nemesis::Kind::kill_hook_check) {
    // Ended at the offset if still running, then run once more, as a hook's caller would.
    hook = race.run_hook_check_cut(hook_started + shape.offset);
    if (hook.cut) {
      // It was ended once the wait saw that moment pass: later than planned, by the start's
      // return and the wait's own step; what is recorded is when its end was asked for.
      landed = hook.cut_at;
      hook = race.run_hook_check();
    }
  } else {
    hook = race.run_hook_check();
  }
  record.hook_check_ms = milliseconds_since(hook_started);
  nemesis.finish();
  if (!landed) landed = nemesis.landed();
  if (landed) {
    record.nemesis_ms = milliseconds_between(send_ended, *landed);
    record.nemesis_after_hook_check_ms = milliseconds_between(hook_started, *landed);
  }
  if (hook.exit_code != 0) {
    record.message = failed_hook_check_reason(hook);
    return;
  }
  race.watch(shape.watch);
  record.listener_ended = race.stop();
  // When the stream showed the token; with several messages, when it showed the last of
  // them it showed (each by its first occurrence on either listener's stream).
  std::optional<platform::MonotonicClock::time_point> read;
  std::vector<std::optional<StreamPlace>> places;
  for (std::size_t message = 0; message < messages; ++message) {
    const MessageCounts counts = race.counts(message);
    if (counts.first_read && (!read || *counts.first_read > *read)) read = counts.first_read;
    places.push_back(counts.place);
    const MessageRecord counted{.stream_count = counts.stream_count,
                                .hook_count = counts.hook_count,
                                .outcome = classify(counts.stream_count, counts.hook_count)};
    record.stream_count += counted.stream_count;
    record.hook_count += counted.hook_count;
    record.messages.push_back(counted);
  }
  if (read) record.stream_read_ms = milliseconds_between(send_ended, *read);
  std::vector<double> send_ended_ms;
  for (const auto ended : sends.ended) {
    send_ended_ms.push_back(milliseconds_between(send_ended, ended));
  }
  record.stream_in_send_order = stream_in_send_order(places, send_ended_ms);
  record.outcome = worst_of(record.messages);
}

}  // namespace

RunRecord run_once(const RunShape& shape, std::size_t index) {
  RunRecord record{.index = index, .started = utc_now_text(), .pause = shape.pause};
  if (shape.nemesis.kind != Nemesis::Kind::none) record.offset = shape.offset;
  const auto started = platform::monotonic_now();
  RunNames names;
  if (auto failure = failure_of([&] { race(shape, record, names); })) {
    record.outcome = Outcome::other;
    record.message = std::move(*failure);
  }
  record.message = reason_of_any_run(std::move(record.message), names);
  record.run_ms = milliseconds_since(started);
  return record;
}

}  // namespace race_sweep
