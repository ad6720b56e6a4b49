// The race's steps, composed from the test program's parts.
#include "race_sweep/scenario.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "race_sweep/outcome.h"
#include "stream_hook_race/hook_check.h"
#include "stream_hook_race/isolated_home.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/listener.h"
#include "stream_hook_race/send.h"
#include "stream_hook_race/text.h"

namespace race_sweep {
namespace {

using namespace stream_hook_race;

// A token no other run or message of this process uses, also when runs go in parallel.
// Tokens made in one process have the same length (the counter has ten digits), so none
// holds another, and counting one never counts another.
std::string fresh_token() {
  static std::atomic<std::uint32_t> next{0};
  char counter[16];
  std::snprintf(counter, sizeof counter, "%010u", static_cast<unsigned>(next++));
  return "RACE_TOKEN_" + unique_id("sweep") + "_" + counter;
}

double milliseconds_between(platform::MonotonicClock::time_point from,
                            platform::MonotonicClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double milliseconds_since(platform::MonotonicClock::time_point start) {
  return milliseconds_between(start, platform::monotonic_now());
}

void settle_listener(const std::filesystem::path& home, StreamListener& listener, Settle settle) {
  if (!settle.ready) {
    platform::sleep_for(settle.wait);
    return;
  }
  // As long as the fixed settle and the build's wait for info.json together, or until the
  // listener has ended; a listener not ready by then fails in read_session_id as usual.
  if (await_session_id(home, listener, Settle{}.wait + child_bounds().info_wait)) {
    platform::sleep_for(pulse_interval);
  }
}

// Brings the nemesis on the listener at its offset after `send_ended`, from a thread of
// its own; joined, at the latest, on the way out, before the listener is released.
class NemesisStrike {
 public:
  // The restart starts its listener in `home`, counting `tokens` from its first byte.
  NemesisStrike(StreamListener& listener, const RunShape& shape,
                platform::MonotonicClock::time_point send_ended, const std::filesystem::path& home,
                const std::vector<std::string>& tokens) {
    const Nemesis::Kind kind = shape.nemesis.kind;
    if (kind == Nemesis::Kind::none || kind == Nemesis::Kind::kill_hook_check) return;
    auto thread = platform::Thread::start(
        {.name = "nemesis", .stack_size = harness::thread_stack_size()},
        [this, &listener, &home, &tokens, nemesis = shape.nemesis, at = send_ended + shape.offset] {
          const auto now = platform::monotonic_now();
          if (at > now) {
            platform::sleep_for(std::chrono::ceil<std::chrono::microseconds>(at - now));
          }
          const auto landed = platform::monotonic_now();
          const std::error_code struck = nemesis.kind == Nemesis::Kind::pause_listener
                                             ? suspend_listener(listener)
                                             : end_listener(listener);
          {
            std::lock_guard<std::mutex> guard(lock_);
            landed_ = landed;
            error_ = struck;
          }
          struck_.notify_all();
          if (nemesis.kind == Nemesis::Kind::kill_listener || struck) return;
          if (nemesis.kind == Nemesis::Kind::restart_listener) {
            // A new listener with the same name in the same home, right away.
            try {
              restarted_.emplace(launch_listener(home, listener.listener_name(), tokens));
            } catch (const harness::TestFailure& failure) {
              restart_failure_ = failure.message();
            }
            return;
          }
          platform::sleep_for(nemesis.pause_for);
          if (const std::error_code resumed = resume_listener(listener); !error_) error_ = resumed;
        });
    if (!thread) harness::fail_with_error("cannot start the nemesis", thread.error());
    thread_ = std::move(*thread);
  }
  NemesisStrike(const NemesisStrike&) = delete;
  NemesisStrike& operator=(const NemesisStrike&) = delete;
  // On the way out of a failed run: the listener is resumed by then.
  ~NemesisStrike() {
    if (thread_.joinable()) (void)thread_.join();
  }

  // Waits until the nemesis has struck (the listener ended or suspended).
  void await_strike() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> guard(lock_);
    struck_.wait(guard, [this] { return landed_.has_value(); });
  }

  // Waits until the nemesis has done all it does; fails the run when it could not.
  void finish() {
    if (!thread_.joinable()) return;
    (void)thread_.join();
    if (error_) harness::fail_with_error("the nemesis could not strike the listener", error_);
    if (!restart_failure_.empty()) harness::fail("restart-listener: " + restart_failure_);
  }

  std::optional<platform::MonotonicClock::time_point> landed() const { return landed_; }
  // The listener started again by restart-listener, once finish() returned.
  std::optional<StreamListener>& restarted() { return restarted_; }

 private:
  std::optional<StreamListener> restarted_;
  std::string restart_failure_;
  std::mutex lock_;
  std::condition_variable struck_;
  std::optional<platform::MonotonicClock::time_point> landed_;
  std::error_code error_;
  platform::Thread thread_;
};

// The sends of a run's messages, `senders` at a time, each by its own child: when each
// ended, and why the first that failed (in message order) failed, if one did. Once one
// failed, no further send starts.
struct Sends {
  std::vector<platform::MonotonicClock::time_point> ended;
  std::string failure;
};

Sends send_all(const std::filesystem::path& home, const std::string& listener_name,
               const std::vector<std::string>& tokens, std::size_t senders) {
  Sends sends{.ended = std::vector<platform::MonotonicClock::time_point>(tokens.size())};
  std::vector<std::string> failures(tokens.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t message = next++; message < tokens.size() && !failed; message = next++) {
      try {
        const SendOutcome sent = run_send(home, listener_name, tokens[message]);
        sends.ended[message] = platform::monotonic_now();
        if (sent.exit_code != 0) {
          failures[message] = "send exited with " + std::to_string(sent.exit_code) +
                              "; stderr: " + sent.shown_stderr;
        }
      } catch (const harness::TestFailure& failure) {
        failures[message] = failure.message();
      } catch (const std::exception& error) {
        failures[message] = error.what();
      }
      if (!failures[message].empty()) failed = true;
    }
  };
  // The calling thread is one of the senders. Without all of them the run is not the one
  // asked for: it fails.
  std::vector<platform::Thread> workers;
  for (std::size_t sender = 1; sender < senders && sender < tokens.size(); ++sender) {
    auto worker = platform::Thread::start(
        {.name = "sender " + std::to_string(sender), .stack_size = harness::thread_stack_size()},
        work);
    if (!worker) {
      failed = true;
      sends.failure = "cannot start a sender: " + platform::describe_error(worker.error());
      break;
    }
    workers.push_back(std::move(*worker));
  }
  work();
  for (platform::Thread& worker : workers) (void)worker.join();
  if (!sends.failure.empty()) return sends;
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      sends.failure = failure;
      break;
    }
  }
  return sends;
}

// Each message's place on the stream: its first occurrence, on the first listener's
// stream or else on the restarted one's.
std::vector<std::optional<StreamPlace>> stream_places(
    std::size_t messages, const StreamListener& listener,
    const std::optional<StreamListener>& restarted) {
  std::vector<std::optional<StreamPlace>> places(messages);
  for (std::size_t message = 0; message < messages; ++message) {
    if (const auto at = stream_first_at(listener, message)) {
      places[message] = StreamPlace{.listener = 0, .at = *at};
    } else if (const auto again = restarted ? stream_first_at(*restarted, message) : std::nullopt) {
      places[message] = StreamPlace{.listener = 1, .at = *again};
    }
  }
  return places;
}

// The steps; a failed step throws harness::TestFailure, and the home and the listener end
// on the way out.
// `names` gets the run's names as they are made, for its reason.
void race(const RunShape& shape, RunRecord& record, RunNames& names) {
  const std::chrono::milliseconds pause = shape.pause;
  const IsolatedHome home = setup_home();
  names.home = {platform::path_to_utf8(home.path())};
  // On Windows a message may write it with forward slashes.
  std::string forward = names.home.front();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward != names.home.front()) names.home.push_back(std::move(forward));
  StreamListener listener = launch_listener(home.path());
  names.listener = listener.listener_name();
  settle_listener(home.path(), listener, shape.settle);
  const std::string session_id = read_session_id(home.path(), listener);
  std::vector<std::string>& tokens = names.tokens;
  for (std::size_t message = 0; message < shape.messages; ++message) {
    tokens.push_back(fresh_token());
    watch_stream_for(listener, tokens.back());
  }

  const Sends sends = send_all(home.path(), listener.listener_name(), tokens, shape.senders);
  if (!sends.failure.empty()) {
    record.message = sends.failure;
    return;
  }
  const auto send_ended = *std::max_element(sends.ended.begin(), sends.ended.end());
  NemesisStrike nemesis(listener, shape, send_ended, home.path(), tokens);
  platform::sleep_for(pause);
  // A nemesis due no later than hook-check strikes first, however late its thread runs:
  // the order the run was planned in holds; when each landed is measured.
  if (shape.offset <= pause) nemesis.await_strike();
  const auto hook_started = platform::monotonic_now();
  record.hook_check_started_ms = milliseconds_between(send_ended, hook_started);
  std::optional<platform::MonotonicClock::time_point> landed;
  HookOutcome hook;
  std::vector<std::size_t> hook_counts(tokens.size());
  const auto add_counts = [&hook_counts](const HookOutcome& outcome) {
    for (std::size_t message = 0; message < hook_counts.size(); ++message) {
      hook_counts[message] += outcome.token_count(message);
    }
  };
  if (shape.nemesis.kind == Nemesis::Kind::kill_hook_check) {
    // Ended at the offset if still running, then run once more, as a hook's caller would.
    const auto cut_at = hook_started + shape.offset;
    hook = run_hook_check_cut(home.path(), session_id, tokens, cut_at);
    add_counts(hook);
    if (hook.cut) {
      // It was ended once the wait saw that moment pass: later than planned, by the start's
      // return and the wait's own step; what is recorded is when its end was asked for.
      landed = hook.cut_at;
      hook = run_hook_check(home.path(), session_id, tokens);
      add_counts(hook);
    }
  } else {
    hook = run_hook_check(home.path(), session_id, tokens);
    add_counts(hook);
  }
  record.hook_check_ms = milliseconds_since(hook_started);
  nemesis.finish();
  if (!landed) landed = nemesis.landed();
  if (landed) {
    record.nemesis_ms = milliseconds_between(send_ended, *landed);
    record.nemesis_after_hook_check_ms = milliseconds_between(hook_started, *landed);
  }
  if (hook.exit_code != 0) {
    record.message = "hook-check exited with " + std::to_string(hook.exit_code) +
                     "; stderr: " + hook.shown_stderr;
    return;
  }
  std::optional<StreamListener>& restarted = nemesis.restarted();
  const auto stream_count = [&](std::size_t message) {
    return count_in_stream(listener, message) +
           (restarted ? count_in_stream(*restarted, message) : 0);
  };
  // A message hook-check delivered is watched for on the stream too: a listener that
  // streams it as well, later, is a duplicate.
  const auto watch_ends = platform::monotonic_now() + shape.watch;
  std::vector<std::size_t> stream_counts(tokens.size());
  await_delivery([&] {
    for (std::size_t message = 0; message < tokens.size(); ++message) {
      stream_counts[message] = stream_count(message);
    }
    // Once every stream has ended (a listener ended by the nemesis, say), neither side can
    // show anything more.
    const bool streams_ended =
        stream_has_ended(listener) && (!restarted || stream_has_ended(*restarted));
    return streams_ended ||
           watch_may_end(stream_counts, hook_counts, platform::monotonic_now() >= watch_ends);
  });
  // The listener started again answers to the same name: it is stopped first, and then
  // the stop of the first finds no listener.
  if (restarted) record.listener_ended = stop_listener(home.path(), *restarted);
  record.listener_ended = stop_listener(home.path(), listener) || record.listener_ended;
  // When the stream showed the token; with several messages, when it showed the last of
  // them it showed (each by its first occurrence on either listener's stream).
  std::optional<platform::MonotonicClock::time_point> read;
  for (std::size_t message = 0; message < tokens.size(); ++message) {
    std::optional<platform::MonotonicClock::time_point> shown =
        stream_first_read(listener, message);
    if (restarted) {
      const auto again = stream_first_read(*restarted, message);
      if (!shown || (again && *again < *shown)) shown = again;
    }
    if (shown && (!read || *shown > *read)) read = shown;
  }
  if (read) record.stream_read_ms = milliseconds_between(send_ended, *read);
  for (std::size_t message = 0; message < tokens.size(); ++message) {
    const MessageRecord counted{.stream_count = stream_count(message),
                                .hook_count = hook_counts[message],
                                .outcome = classify(stream_count(message), hook_counts[message])};
    record.stream_count += counted.stream_count;
    record.hook_count += counted.hook_count;
    record.messages.push_back(counted);
  }
  std::vector<double> send_ended_ms;
  for (const auto ended : sends.ended) {
    send_ended_ms.push_back(milliseconds_between(send_ended, ended));
  }
  record.stream_in_send_order =
      stream_in_send_order(stream_places(tokens.size(), listener, restarted), send_ended_ms);
  record.outcome = worst_of(record.messages);
}

}  // namespace

RunRecord run_once(const RunShape& shape, std::size_t index) {
  RunRecord record{.index = index, .started = utc_now_text(), .pause = shape.pause};
  if (shape.nemesis.kind != Nemesis::Kind::none) record.offset = shape.offset;
  const auto started = platform::monotonic_now();
  RunNames names;
  try {
    race(shape, record, names);
  } catch (const harness::TestFailure& failure) {
    record.outcome = Outcome::other;
    record.message = failure.message();
  } catch (const std::exception& error) {
    record.outcome = Outcome::other;
    record.message = error.what();
  }
  record.message = reason_of_any_run(std::move(record.message), names);
  record.run_ms = milliseconds_since(started);
  return record;
}

}  // namespace race_sweep
