// The listener: its start, the reader threads and the capture they fill, its session id,
// and its stop.
#include "stream_hook_race/listener.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {
namespace {

constexpr auto settle_wait = std::chrono::milliseconds(500);
constexpr auto exit_step = std::chrono::milliseconds(200);
constexpr auto poll_window = std::chrono::seconds(2);
constexpr auto poll_step = std::chrono::milliseconds(100);
constexpr std::size_t reader_buffer_size = 8 * 1024;

// Reads lines from a pipe through a buffer of its own, none longer than line_bound.
class LineReader {
 public:
  // `on_read` sees every chunk read, in order, before any of it is cut into lines.
  LineReader(platform::Pipe& pipe, std::function<void(std::string_view)> on_read)
      : pipe_(pipe), on_read_(std::move(on_read)) {}

  enum class Status { line, cut, end, error };

  // The bytes up to and including the next line feed, or up to the end of the stream; or,
  // for a longer line, its first line_bound bytes (`cut`), the rest of it being skipped.
  Status read_line(std::string& line) {
    line.clear();
    for (;;) {
      const std::string_view pending(buffer_.data() + start_, filled_ - start_);
      const std::size_t feed = pending.find('\n');
      if (skipping_) {
        if (feed != std::string_view::npos) {
          start_ += feed + 1;
          skipping_ = false;
          continue;
        }
      } else {
        const bool ends_here = feed != std::string_view::npos;
        const std::size_t content = ends_here ? feed : pending.size();
        // The bound is on the line without its ending; a carriage return right before the
        // line feed is part of the ending.
        std::size_t length = line.size() + content;
        if (ends_here && length > 0 && (content > 0 ? pending[feed - 1] : line.back()) == '\r') {
          --length;
        }
        // One byte past the bound, that byte a carriage return: the line feed may follow in
        // the next read, so the line is not cut yet.
        const bool may_end_in_crlf =
            !ends_here && length == line_bound + 1 && !pending.empty() && pending.back() == '\r';
        if (length > line_bound && !may_end_in_crlf) {
          const std::size_t room = line.size() < line_bound ? line_bound - line.size() : 0;
          line.resize(std::min(line.size(), line_bound));
          line.append(pending.substr(0, room));
          start_ += room;
          skipping_ = true;
          return Status::cut;
        }
        if (ends_here) {
          line.append(pending.substr(0, feed + 1));
          start_ += feed + 1;
          return Status::line;
        }
        line.append(pending);
      }
      start_ = filled_ = 0;
      auto got = pipe_.read_some(buffer_.data(), buffer_.size());
      if (!got) return Status::error;
      if (*got == 0) {
        // A stream that ends right after a carriage return one byte past the bound.
        if (line.size() > line_bound) {
          line.resize(line_bound);
          return Status::cut;
        }
        return line.empty() ? Status::end : Status::line;
      }
      filled_ = *got;
      on_read_(std::string_view(buffer_.data(), filled_));
    }
  }

 private:
  platform::Pipe& pipe_;
  std::function<void(std::string_view)> on_read_;
  std::string buffer_ = std::string(reader_buffer_size, '\0');
  // Unread bytes are buffer_[start_, filled_).
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
  // Skipping the rest of a cut line.
  bool skipping_ = false;
};

// Drops a character that a cut split at the end of `line`, if any.
void drop_split_character(std::string& line) {
  std::size_t lead = line.size();
  while (lead > 0 && line.size() - lead < 4 &&
         (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) return;
  --lead;
  const auto byte = static_cast<unsigned char>(line[lead]);
  const std::size_t length = byte < 0x80    ? 1
                             : byte >= 0xF0 ? 4
                             : byte >= 0xE0 ? 3
                             : byte >= 0xC0 ? 2
                                            : 1;
  if (lead + length > line.size()) line.resize(lead);
}

// Waits for a thread with a bound: joins it once it has said it ended, lets it go if it
// has not by then.
void join_within(platform::Thread& thread, const EndSignal& ended,
                 std::chrono::milliseconds bound) {
  if (!thread.joinable()) return;
  if (ended.wait_for(bound)) {
    (void)thread.join();
  } else {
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
  return std::string(prefix) + "_" + std::to_string(platform::current_process_id()) + "_" +
         platform::nanoseconds_since_epoch_text(platform::wall_clock_now());
}

void StreamCapture::append_line(std::string_view line) {
  std::lock_guard<std::mutex> guard(lock_);
  // Once a line finds no room, all later ones are left out too: the capture stays the
  // listener's output from its start.
  if (left_out_ == 0 && text_.size() + line.size() + 1 <= capacity_) {
    text_.append(line);
    text_.push_back('\n');
    return;
  }
  left_out_ += line.size() + 1;
}

void StreamCapture::count_read(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Watched& watched : watched_) {
    watched.counter.feed(bytes);
    if (!watched.first_read && watched.counter.count() > 0) {
      watched.first_read = platform::monotonic_now();
    }
  }
}

std::string StreamCapture::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return text_;
}

std::size_t StreamCapture::watch(std::string token) {
  std::lock_guard<std::mutex> guard(lock_);
  watched_.push_back({TokenCounter(std::move(token)), std::nullopt});
  return watched_.size() - 1;
}

std::uint64_t StreamCapture::left_out() const {
  std::lock_guard<std::mutex> guard(lock_);
  return left_out_;
}

std::size_t StreamCapture::watched_count(std::size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < watched_.size() ? watched_[index].counter.count() : 0;
}

std::optional<platform::MonotonicClock::time_point> StreamCapture::watched_first_read(
    std::size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= watched_.size()) return std::nullopt;
  return watched_[index].first_read;
}

std::optional<std::uint64_t> StreamCapture::watched_first_at(std::size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= watched_.size()) return std::nullopt;
  return watched_[index].counter.first_at();
}

void EndSignal::mark() {
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

bool EndSignal::wait_for(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, bound, [this] { return ended_; });
}

void stream_reader(platform::Pipe pipe, std::shared_ptr<StreamCapture> capture) {
  LineReader reader(pipe, [&capture](std::string_view bytes) { capture->count_read(bytes); });
  std::string line;
  for (;;) {
    const LineReader::Status status = reader.read_line(line);
    if (status == LineReader::Status::end || status == LineReader::Status::error) return;
    if (status == LineReader::Status::cut) drop_split_character(line);
    // A line that is not UTF-8 is kept with each ill-formed sequence replaced, like all
    // other child output; the lines after it are read as usual.
    if (!platform::is_valid_utf8(line)) line = platform::decode_utf8_lossy(line);
    if (status == LineReader::Status::cut) {
      line += " [line cut at " + std::to_string(line_bound) + " bytes]";
    } else if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    capture->append_line(line);
  }
}

StreamListener::StreamListener(std::string name, platform::Process process)
    : listener_name_(std::move(name)), process_(std::move(process)) {}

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
  StreamListener listener(name,
                          spawn_product(home,
                                        {"poll", name, "listen", "--setup", "--pulse-interval",
                                         std::to_string(pulse_interval.count())},
                                        {}, where));
  if (!listener.process_.stdout_pipe().is_open()) {
    harness::fail("stream child stdout missing", where);
  }
  for (std::string& token : tokens) listener.stream_capture_->watch(std::move(token));
  platform::Pipe out = std::move(listener.process_.stdout_pipe());
  platform::Pipe err = std::move(listener.process_.stderr_pipe());
  listener.stream_reader_ = start_thread(
      "stream_reader",
      [pipe = std::make_shared<platform::Pipe>(std::move(out)), capture = listener.stream_capture_,
       ended = listener.reader_ended_] {
        stream_reader(std::move(*pipe), capture);
        ended->mark();
      },
      where);
  listener.stderr_drain_ = start_thread(
      "stderr_drain",
      [pipe = std::make_shared<platform::Pipe>(std::move(err)), ended = listener.stderr_ended_] {
        char sink[4096];
        while (pipe->read_some(sink, sizeof sink).value_or(0) > 0) {
        }
        pipe->close();
        ended->mark();
      },
      where);
  return listener;
}

namespace {

std::filesystem::path info_path(const std::filesystem::path& home,
                                const std::string& listener_name) {
  return home / ".qev" / "joxery" / platform::path_from_utf8(listener_name) / "info.json";
}

}  // namespace

std::optional<std::int32_t> listener_exit_code(StreamListener& listener) {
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

bool await_session_id(const std::filesystem::path& home, StreamListener& listener,
                      std::chrono::milliseconds bound) {
  const std::filesystem::path path = info_path(home, listener.listener_name());
  const auto deadline = platform::monotonic_now() + bound;
  const auto holds_id = [&path] {
    const auto text = platform::read_file(path);
    return text && session_id_of(*text).session_id;
  };
  for (;;) {
    if (holds_id()) return true;
    // A listener that has ended writes nothing more: one last look, as it may have written
    // the file just before its end, and no waiting for the rest of the bound.
    if (listener_exit_code(listener)) return holds_id();
    if (platform::monotonic_now() >= deadline) return false;
    platform::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// read_session_id's steps; `ended` says how the listener ended once it has, if it can tell.
std::string read_session_id_at(const std::filesystem::path& path,
                               const std::function<std::optional<std::string>()>& ended,
                               std::source_location where) {
  // Read once, unless the build gives a listener that starts slowly time to write it.
  const auto wait_ends = platform::monotonic_now() + child_bounds().info_wait;
  auto text = platform::read_file(path);
  while (!text && platform::monotonic_now() < wait_ends) {
    if (ended()) {
      // Nothing more will come; what it wrote just before its end is read once more.
      text = platform::read_file(path);
      break;
    }
    platform::sleep_for(std::chrono::milliseconds(10));
    text = platform::read_file(path);
  }
  if (!text) {
    const std::string doing = "cannot read " + platform::path_to_utf8(path);
    std::string message = "info.json missing: " + platform::describe_error(text.error(), doing);
    // A listener that crashed before it wrote the file is the likely cause: say so.
    if (const std::optional<std::string> how = ended()) message += "; the listener " + *how;
    harness::fail(std::move(message), where);
  }
  SessionIdReading reading = session_id_of(*text);
  if (!reading.session_id) harness::fail(std::move(reading.failure), where);
  return std::move(*reading.session_id);
}

}  // namespace

std::string read_session_id(const std::filesystem::path& home, StreamListener& listener,
                            std::source_location where) {
  return read_session_id_at(
      info_path(home, listener.listener_name()),
      [&listener] { return how_listener_ended(listener); }, where);
}

std::string read_session_id(const std::filesystem::path& home, const std::string& listener_name,
                            std::source_location where) {
  return read_session_id_at(
      info_path(home, listener_name), [] { return std::optional<std::string>(); }, where);
}

SessionIdReading session_id_of(std::string_view text) {
  if (!platform::is_valid_utf8(text)) {
    return {.failure = "info.json missing: the file is not valid UTF-8"};
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Not only syntax errors: a number beyond what a double holds (7e772) is refused too.
    return {.failure = std::string("info.json parse: ") + error.what()};
  }
  if (document.is_object()) {
    const auto member = document.find("session_id");
    if (member != document.end() && member->is_string()) {
      return {.session_id = member->get<std::string>()};
    }
  }
  return {.failure = "session_id field missing"};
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
  if (auto child = platform::Process::start(stop)) {
    const auto deadline = platform::monotonic_now() + bounds.stop;
    const platform::KeepLimits nothing{.head = 0, .tail = 0};
    if (drain_command(*child, {.deadline = deadline, .first = nothing, .second = nothing})) {
      (void)await_command(*child, deadline);
    }
  }

  const auto deadline = platform::monotonic_now() + bounds.exit_window;
  bool exited = false;
  while (platform::monotonic_now() < deadline) {
    auto state = listener.process_.try_wait();
    exited = state && state->has_value();
    if (!state || exited) break;
    platform::sleep_for(exit_step);
  }
  // Whatever the listener started goes with it, so nothing keeps its pipes open.
  (void)listener.process_.terminate();
  (void)listener.process_.wait_for(bounds.reap);
  listener.stopped_ = true;
  join_within(listener.stream_reader_, *listener.reader_ended_, bounds.reap);
  join_within(listener.stderr_drain_, *listener.stderr_ended_, bounds.reap);
  return !exited;
}

}  // namespace stream_hook_race
