// The race's steps, composed from the test program's parts.
#include "race_sweep/scenario.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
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

// A token no other run of this process uses, also when runs go in parallel.
std::string fresh_token() {
  static std::atomic<unsigned> next{0};
  return "RACE_TOKEN_" + unique_id("sweep") + "_" + std::to_string(next++);
}

double milliseconds_between(platform::MonotonicClock::time_point from,
                            platform::MonotonicClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double milliseconds_since(platform::MonotonicClock::time_point start) {
  return milliseconds_between(start, platform::monotonic_now());
}

void settle_listener(const std::filesystem::path& home, const StreamListener& listener,
                     Settle settle) {
  if (!settle.ready) {
    platform::sleep_for(settle.wait);
    return;
  }
  // As long as the fixed settle and the build's wait for info.json together; a listener
  // not ready by then fails in read_session_id as usual.
  if (await_session_id(home, listener.listener_name(), Settle{}.wait + child_bounds().info_wait)) {
    platform::sleep_for(pulse_interval);
  }
}

// Brings the nemesis on the listener at its offset after `send_ended`, from a thread of
// its own; joined, at the latest, on the way out, before the listener is released.
class NemesisStrike {
 public:
  // The restart starts its listener in `home`, counting `token` from its first byte.
  NemesisStrike(StreamListener& listener, const RunShape& shape,
                platform::MonotonicClock::time_point send_ended, const std::filesystem::path& home,
                const std::string& token) {
    const Nemesis::Kind kind = shape.nemesis.kind;
    if (kind == Nemesis::Kind::none || kind == Nemesis::Kind::kill_hook_check) return;
    auto thread = platform::Thread::start(
        {.name = "nemesis", .stack_size = harness::thread_stack_size()},
        [this, &listener, &home, &token, nemesis = shape.nemesis, at = send_ended + shape.offset] {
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
              restarted_.emplace(launch_listener(home, listener.listener_name(), token));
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

// The steps; a failed step throws harness::TestFailure, and the home and the listener end
// on the way out.
void race(const RunShape& shape, RunRecord& record) {
  const std::chrono::milliseconds pause = shape.pause;
  const IsolatedHome home = setup_home();
  StreamListener listener = launch_listener(home.path());
  settle_listener(home.path(), listener, shape.settle);
  const std::string session_id = read_session_id(home.path(), listener.listener_name());
  const std::string token = fresh_token();
  watch_stream_for(listener, token);

  const SendOutcome sent = run_send(home.path(), listener.listener_name(), token);
  if (sent.exit_code != 0) {
    record.message =
        "send exited with " + std::to_string(sent.exit_code) + "; stderr: " + sent.shown_stderr;
    return;
  }
  const auto send_ended = platform::monotonic_now();
  NemesisStrike nemesis(listener, shape, send_ended, home.path(), token);
  platform::sleep_for(pause);
  // A nemesis due no later than hook-check strikes first, however late its thread runs:
  // the order the run was planned in holds; when each landed is measured.
  if (shape.offset <= pause) nemesis.await_strike();
  const auto hook_started = platform::monotonic_now();
  record.hook_check_started_ms = milliseconds_between(send_ended, hook_started);
  std::optional<platform::MonotonicClock::time_point> landed;
  HookOutcome hook;
  std::size_t hook_count = 0;
  if (shape.nemesis.kind == Nemesis::Kind::kill_hook_check) {
    // Ended at the offset if still running, then run once more, as a hook's caller would.
    const auto cut_at = hook_started + shape.offset;
    hook = run_hook_check_cut(home.path(), session_id, token, cut_at);
    hook_count = hook.token_count;
    if (hook.cut) {
      // It is ended as soon as the wait sees that moment pass.
      landed = cut_at;
      hook = run_hook_check(home.path(), session_id, token);
      hook_count += hook.token_count;
    }
  } else {
    hook = run_hook_check(home.path(), session_id, token);
    hook_count = hook.token_count;
  }
  record.hook_check_ms = milliseconds_since(hook_started);
  nemesis.finish();
  if (!landed) landed = nemesis.landed();
  if (landed) {
    record.nemesis_ms = milliseconds_between(send_ended, *landed);
    record.nemesis_after_hook_check_ms = milliseconds_between(hook_started, *landed);
  }
  if (hook.exit_code != 0) {
    record.message = "hook-check exited with " + std::to_string(hook.exit_code);
    return;
  }
  std::optional<StreamListener>& restarted = nemesis.restarted();
  await_delivery([&] {
    return hook_count > 0 || count_in_stream(listener) > 0 ||
           (restarted && count_in_stream(*restarted) > 0);
  });
  // The listener started again answers to the same name: it is stopped first, and then
  // the stop of the first finds no listener.
  if (restarted) record.listener_ended = stop_listener(home.path(), *restarted);
  record.listener_ended = stop_listener(home.path(), listener) || record.listener_ended;
  std::optional<platform::MonotonicClock::time_point> read = stream_first_read(listener);
  if (restarted) {
    const auto read_again = stream_first_read(*restarted);
    if (!read || (read_again && *read_again < *read)) read = read_again;
  }
  if (read) record.stream_read_ms = milliseconds_between(send_ended, *read);
  record.stream_count = count_in_stream(listener) + (restarted ? count_in_stream(*restarted) : 0);
  record.hook_count = hook_count;
  record.outcome = classify(record.stream_count, record.hook_count);
}

}  // namespace

RunRecord run_once(const RunShape& shape, std::size_t index) {
  RunRecord record{.index = index, .started = utc_now_text(), .pause = shape.pause};
  if (shape.nemesis.kind != Nemesis::Kind::none) record.offset = shape.offset;
  const auto started = platform::monotonic_now();
  try {
    race(shape, record);
  } catch (const harness::TestFailure& failure) {
    record.outcome = Outcome::other;
    record.message = failure.message();
  } catch (const std::exception& error) {
    record.outcome = Outcome::other;
    record.message = error.what();
  }
  record.run_ms = milliseconds_since(started);
  return record;
}

}  // namespace race_sweep
