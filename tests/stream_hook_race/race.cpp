// The race's steps on one run's home, listeners and messages.
#include "stream_hook_race/race.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

#include "harness/check.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/session_id.h"

namespace stream_hook_race {
namespace {

// A token no other run or message of this process uses, also when runs go in parallel.
// Tokens made in one process have the same length (the counter has ten digits), so none
// holds another, and counting one never counts another.
std::string fresh_token() {
  static std::atomic<std::uint32_t> next{0};
  char counter[16];
  std::snprintf(counter, sizeof counter, "%010u", static_cast<unsigned>(next++));
  return "RACE_TOKEN_" + unique_id("race") + "_" + counter;
}

}  // namespace

std::optional<std::string> failure_of(const std::function<void()>& steps) {
  try {
    steps();
  } catch (const harness::TestFailure& failure) {
    return failure.message();
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::nullopt;
}

Race::Race() : home_(setup_home()) {}

void Race::start_listener() {
  listener_.emplace(launch_listener(home()));
  listener_name_ = listener_->listener_name();
}

void Race::settle(Settle settle) {
  if (!settle.ready) {
    platform::sleep_for(settle.wait);
    return;
  }
  // As long as the fixed settle and the build's wait for info.json together, or until the
  // listener has ended; a listener not ready by then fails in read_session_id as usual.
  if (await_session_id(home(), *listener_, Settle{}.wait + child_bounds().info_wait)) {
    platform::sleep_for(pulse_interval);
  }
}

const std::string& Race::read_session_id() {
  session_id_ = stream_hook_race::read_session_id(home(), *listener_);
  return session_id_;
}

void Race::add_messages(std::size_t count) {
  for (std::size_t made = 0; made < count; ++made) {
    tokens_.push_back(fresh_token());
    watch_stream_for(*listener_, tokens_.back());
  }
  hook_counts_.resize(tokens_.size());
}

SendOutcome Race::send(std::size_t message) const {
  return run_send(home(), listener_name_, tokens_.at(message));
}

HookOutcome Race::run_hook_check() {
  HookOutcome hook = stream_hook_race::run_hook_check(home(), session_id_, tokens_);
  add_hook_counts(hook);
  return hook;
}

HookOutcome Race::run_hook_check_cut(platform::MonotonicClock::time_point cut_at) {
  HookOutcome hook = stream_hook_race::run_hook_check_cut(home(), session_id_, tokens_, cut_at);
  add_hook_counts(hook);
  return hook;
}

void Race::add_hook_counts(const HookOutcome& hook) {
  for (std::size_t message = 0; message < tokens_.size(); ++message) {
    hook_counts_[message] += hook.token_count(message);
  }
}

StreamListener Race::launch_again() const {
  return launch_listener(home(), listener_name_, tokens_);
}

void Race::restarted(StreamListener listener) { restarted_.emplace(std::move(listener)); }

std::size_t Race::stream_count(std::size_t message) const {
  return count_in_stream(*listener_, message) +
         (restarted_ ? count_in_stream(*restarted_, message) : 0);
}

void Race::watch(std::chrono::milliseconds window) {
  // A message hook-check delivered is watched for on the stream too: a listener that
  // streams it as well, later, is a duplicate.
  const auto watch_ends = platform::monotonic_now() + window;
  std::vector<std::size_t> stream_counts(tokens_.size());
  await_delivery([&] {
    for (std::size_t message = 0; message < tokens_.size(); ++message) {
      stream_counts[message] = stream_count(message);
    }
    // Once every stream has ended (a listener ended by a fault, say), neither side can
    // show anything more.
    const bool streams_ended =
        stream_has_ended(*listener_) && (!restarted_ || stream_has_ended(*restarted_));
    return streams_ended ||
           watch_may_end(stream_counts, hook_counts_, platform::monotonic_now() >= watch_ends);
  });
}

bool Race::stop() {
  // The listener started again answers to the same name: it is stopped first, and then
  // the stop of the first finds no listener.
  bool ended = false;
  if (restarted_) ended = stop_listener(home(), *restarted_);
  return stop_listener(home(), *listener_) || ended;
}

MessageCounts Race::counts(std::size_t message) const {
  MessageCounts counts{.stream_count = stream_count(message),
                       .hook_count = hook_counts_.at(message),
                       .first_read = stream_first_read(*listener_, message)};
  // Its first occurrence on either listener's stream; its place on the first's, or else on
  // the one started again.
  if (const auto at = stream_first_at(*listener_, message)) {
    counts.place = StreamPlace{.listener = 0, .at = *at};
  }
  if (restarted_) {
    const auto again = stream_first_read(*restarted_, message);
    if (!counts.first_read || (again && *again < *counts.first_read)) counts.first_read = again;
    if (!counts.place) {
      if (const auto at = stream_first_at(*restarted_, message)) {
        counts.place = StreamPlace{.listener = 1, .at = *at};
      }
    }
  }
  return counts;
}

}  // namespace stream_hook_race
