// The listener: its start with its reader threads, what its capture shows, the faults
// brought on it, and its stop.
#include "stream_hook_race/listener.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <utility>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/system.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {
namespace {

constexpr auto settle_wait = std::chrono::milliseconds(500);
constexpr auto exit_step = std::chrono::milliseconds(200);
// With poll_step this allows await_delivery about twenty looks (2 s / 100 ms) before it gives up.
constexpr auto poll_window = std::chrono::seconds(2);
constexpr auto poll_step = std::chrono::milliseconds(100);

// Waits for a thread with a bound: joins it once it has said it ended, lets it go if it
// has not by then.
void join_within(platform::Thread& thread, const EndSignal& ended,
                 std::chrono::milliseconds bound) {
  // A thread that was never started, or whose handle was moved away, has nothing to wait for.
  if (!thread.joinable()) return;
  // The end signal is the last thing a reader's body marks, so the join that follows has only the
  // thread's return left to wait for.
  if (ended.wait_for(bound)) {
    (void)thread.join();
  } else {
    // The thread may run on after the StreamListener is gone. That works because its body holds
    // its own shared pointers to the pipe, the end signal and, for stdout, the capture, and refers
    // to nothing inside the listener object.
    thread.detach();
  }
}

platform::Thread start_thread(std::string name, std::function<void()> body,
                              std::source_location where) {
  auto thread = platform::Thread::start(
      {.name = std::move(name), .stack_size = harness::thread_stack_size()}, std::move(body));
  if (!thread) harness::fail_with_error("failed to spawn thread", thread.error(), where);
  return std::move(*thread);
}

}  // namespace

std::string unique_id(std::string_view prefix) {
  // The process id separates processes running at once and the time separates calls within one
  // process. Code that needs many distinct texts in quick succession adds a counter of its own, as
  // fresh_token in race.cpp does.
  return std::string(prefix) + "_" + std::to_string(platform::current_process_id()) + "_" +
         platform::nanoseconds_since_epoch_text(platform::wall_clock_now());
}

StreamListener::StreamListener(std::string name, platform::Process process)
    : listener_name_(std::move(name)), process_(std::move(process)) {}

// The running reader threads keep their own copies of these shared pointers, so they go on filling
// the same capture after the move. The source is left with null pointers and stopped_ set: its
// destructor leaves the process alone, and the functions that read its capture must not be called
// on it.
StreamListener::StreamListener(StreamListener&& other) noexcept
    : listener_name_(std::move(other.listener_name_)),
      process_(std::move(other.process_)),
      stream_capture_(std::move(other.stream_capture_)),
      stream_reader_(std::move(other.stream_reader_)),
      reader_ended_(std::move(other.reader_ended_)),
      stderr_drain_(std::move(other.stderr_drain_)),
      stderr_ended_(std::move(other.stderr_ended_)),
      stopped_(std::exchange(other.stopped_, true)) {}

StreamListener::~StreamListener() {
  if (stopped_) return;
  (void)process_.terminate();
  (void)process_.wait_for(child_bounds().reap);
  // The reader threads end by themselves once the listener's pipes close; they are not
  // waited for, so a process that inherited the pipes cannot hold up the failure.
}

StreamListener start_listener(const std::filesystem::path& home, std::source_location where) {
  StreamListener listener = launch_listener(home, {}, {}, where);
  platform::sleep_for(settle_wait);
  return listener;
}

StreamListener launch_listener(const std::filesystem::path& home, std::string name,
                               std::vector<std::string> tokens, std::source_location where) {
  if (name.empty()) name = unique_id("stream_hook_race");
  // The name is copied, not moved, because the same call also puts it in the child's arguments and
  // the order in which the two are evaluated is unspecified. Once built, the object owns the
  // process, so a failure thrown further down ends the child through the destructor.
  StreamListener listener(name,
                          spawn_product(home,
                                        {"poll", name, "listen", "--setup", "--pulse-interval",
                                         std::to_string(pulse_interval.count())},
                                        {}, where));
  if (!listener.process_.stdout_pipe().is_open()) {
    harness::fail("stream child stdout missing", where);
  }
  // The tokens are registered before the reader thread starts; otherwise an occurrence in the
  // first bytes could go uncounted. The capture is new, so the indexes follow the order of
  // `tokens`.
  for (std::string& token : tokens) listener.stream_capture_->watch(std::move(token));
  platform::Pipe out = std::move(listener.process_.stdout_pipe());
  platform::Pipe err = std::move(listener.process_.stderr_pipe());
  // std::function accepts only a copyable callable, so the pipe is held through a shared_ptr, and
  // any copy of the lambda refers to the same pipe.
  listener.stream_reader_ = start_thread(
      "stream_reader",
      [pipe = std::make_shared<platform::Pipe>(std::move(out)), capture = listener.stream_capture_,
       ended = listener.reader_ended_] {
        stream_reader(std::move(*pipe), capture);
        // Marked only after stream_reader has returned, so whoever sees stream_has_ended give true
        // can take the counts as final.
        ended->mark();
      },
      where);
  listener.stderr_drain_ = start_thread(
      "stderr_drain",
      [pipe = std::make_shared<platform::Pipe>(std::move(err)), ended = listener.stderr_ended_] {
        char sink[4096];
        // A read error counts as 0 bytes here, so it ends the loop just as the end of the stream
        // does.
        while (pipe->read_some(sink, sizeof sink).value_or(0) > 0) {
        }
        pipe->close();
        ended->mark();
      },
      where);
  return listener;
}

std::optional<std::int32_t> listener_exit_code(StreamListener& listener) {
  // The outer result is the query itself and the inner optional the exit code. A failed query and
  // a running listener both come out as nothing, so callers cannot tell them apart.
  auto state = listener.process_.try_wait();
  return state ? *state : std::nullopt;
}

std::optional<std::string> how_listener_ended(StreamListener& listener) {
  const std::optional<std::int32_t> code = listener_exit_code(listener);
  if (!code) return std::nullopt;
  return how_it_ended(*code, listener.process_.end_signal());
}

namespace {

// The usual name of a signal that ends a crashed or killed process, or nothing.
const char* signal_name(int signal) {
  // The first six names are in the C++ standard; the guarded ones are POSIX names that a platform
  // may not define.
  switch (signal) {
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGINT: return "SIGINT";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
#ifdef SIGKILL
    case SIGKILL: return "SIGKILL";
#endif
#ifdef SIGBUS
    case SIGBUS: return "SIGBUS";
#endif
#ifdef SIGPIPE
    case SIGPIPE: return "SIGPIPE";
#endif
    default: return nullptr;
  }
}

}  // namespace

std::string how_it_ended(std::int32_t exit_code, std::optional<int> signal) {
  // The signal is looked at first because the exit code says nothing useful once there is one. A
  // number that signal_name does not list is given bare, without a name in brackets.
  if (signal) {
    std::string text = "had been ended by signal " + std::to_string(*signal);
    if (const char* name = signal_name(*signal)) text += std::string(" (") + name + ")";
    return text;
  }
  // POSIX reports no exit code for a process that a signal ended, and the platform layer
  // gives no_exit_code for it then.
  if (exit_code == platform::no_exit_code) return "had been ended by a signal";
  return "had exited with status " + std::to_string(exit_code);
}

std::string capture_snapshot(const StreamListener& listener) {
  return listener.stream_capture_->snapshot();
}

std::size_t watch_stream_for(StreamListener& listener, std::string token) {
  return listener.stream_capture_->watch(std::move(token));
}

std::size_t count_in_stream(const StreamListener& listener, std::size_t index) {
  return listener.stream_capture_->watched_count(index);
}

std::uint64_t stream_left_out(const StreamListener& listener) {
  return listener.stream_capture_->left_out();
}

bool stream_has_ended(const StreamListener& listener) {
  // A zero wait turns the signal into a plain query that does not block.
  return listener.reader_ended_->wait_for(std::chrono::milliseconds(0));
}

std::optional<platform::MonotonicClock::time_point> stream_first_read(
    const StreamListener& listener, std::size_t index) {
  return listener.stream_capture_->watched_first_read(index);
}

std::optional<std::uint64_t> stream_first_at(const StreamListener& listener, std::size_t index) {
  return listener.stream_capture_->watched_first_at(index);
}

void await_token(const StreamListener& listener) { await_token_in(*listener.stream_capture_); }

void await_token_in(const StreamCapture& capture) {
  await_delivery([&capture] { return capture.watched_count() > 0; });
}

// Returns the same way whether the token came or the time ran out, so callers read the counts
// afterwards. `delivered` runs on the calling thread and may be called many times; Race::watch
// refreshes its counts in it.
void await_delivery(const std::function<bool()>& delivered) {
  const auto deadline = platform::monotonic_now() + poll_window;
  while (platform::monotonic_now() < deadline) {
    if (delivered()) return;
    platform::sleep_for(poll_step);
  }
}

std::error_code suspend_listener(StreamListener& listener) { return listener.process_.suspend(); }

std::error_code resume_listener(StreamListener& listener) { return listener.process_.resume(); }

std::error_code end_listener(StreamListener& listener) {
  // When the terminate request fails, its error is returned without waiting. stopped_ stays false
  // either way, so stop_listener or the destructor still does its own clean-up.
  if (const std::error_code error = listener.process_.terminate()) return error;
  // Gone, as after a crash, with its files released, before anything goes on.
  (void)listener.process_.wait_for(child_bounds().reap);
  return {};
}

bool stop_listener(const std::filesystem::path& home, StreamListener& listener) {
  const ChildBounds bounds = child_bounds();
  platform::ProcessOptions stop = product_process(home, {"stop", listener.listener_name_});
  stop.stdin_mode = platform::Stdio::null_device;
  stop.stdout_mode = platform::Stdio::pipe;
  stop.stderr_mode = platform::Stdio::pipe;
  // The stop command is best effort: a failed start or an overrun is passed over, and the exit
  // loop below judges the listener itself.
  if (auto child = platform::Process::start(stop)) {
    // One deadline covers both reading the output and waiting for the exit, so the two together
    // stay within bounds.stop.
    const auto deadline = platform::monotonic_now() + bounds.stop;
    // Nothing is kept, but the output is still read, so the stop child cannot block on a full
    // pipe.
    const platform::KeepLimits nothing{.head = 0, .tail = 0};
    if (drain_command(*child, {.deadline = deadline, .first = nothing, .second = nothing})) {
      (void)await_command(*child, deadline);
    }
  }

  // The exit window starts afresh here, after the stop child, however long that took.
  const auto deadline = platform::monotonic_now() + bounds.exit_window;
  bool exited = false;
  while (platform::monotonic_now() < deadline) {
    auto state = listener.process_.try_wait();
    exited = state && state->has_value();
    // A failed query also leaves the loop, with `exited` still false, so the listener is then
    // reported as having had to be ended.
    if (!state || exited) break;
    platform::sleep_for(exit_step);
  }
  // Whatever the listener started goes with it, so nothing keeps its pipes open.
  (void)listener.process_.terminate();
  (void)listener.process_.wait_for(bounds.reap);
  listener.stopped_ = true;
  // The joins come after the process has been ended, since that lets the pipes reach their end.
  // Each thread gets the full reap bound, so the two together may take twice that.
  join_within(listener.stream_reader_, *listener.reader_ended_, bounds.reap);
  join_within(listener.stderr_drain_, *listener.stderr_ended_, bounds.reap);
  return !exited;
}

}  // namespace stream_hook_race
