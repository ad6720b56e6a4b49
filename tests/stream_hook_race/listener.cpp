#include "stream_hook_race/listener.h"

#include <chrono>
#include <utility>
#include <nlohmann/json.hpp>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {
namespace {

constexpr auto settle_wait = std::chrono::milliseconds(500);
constexpr auto exit_window = std::chrono::seconds(12);
constexpr auto exit_step = std::chrono::milliseconds(200);
constexpr std::size_t reader_buffer_size = 8 * 1024;

// Reads lines from a pipe through a buffer of its own.
class LineReader {
 public:
  explicit LineReader(platform::Pipe& pipe) : pipe_(pipe) {}

  enum class Status { line, end, error };

  // The bytes up to and including the next line feed, or up to the end of the stream.
  Status read_line(std::string& line) {
    line.clear();
    for (;;) {
      const std::string_view pending(buffer_.data() + start_, filled_ - start_);
      const std::size_t feed = pending.find('\n');
      if (feed != std::string_view::npos) {
        line.append(pending.substr(0, feed + 1));
        start_ += feed + 1;
        return Status::line;
      }
      line.append(pending);
      start_ = filled_ = 0;
      auto got = pipe_.read_some(buffer_.data(), buffer_.size());
      if (!got) return Status::error;
      if (*got == 0) return line.empty() ? Status::end : Status::line;
      filled_ = *got;
    }
  }

 private:
  platform::Pipe& pipe_;
  std::string buffer_ = std::string(reader_buffer_size, '\0');
  // Unread bytes are buffer_[start_, filled_).
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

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
  text_.append(line);
  text_.push_back('\n');
}

std::string StreamCapture::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return text_;
}

void stream_reader(platform::Pipe pipe, std::shared_ptr<StreamCapture> capture) {
  LineReader reader(pipe);
  std::string line;
  while (reader.read_line(line) == LineReader::Status::line && platform::is_valid_utf8(line)) {
    if (!line.empty() && line.back() == '\n') {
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
      stderr_drain_(std::move(other.stderr_drain_)),
      stopped_(std::exchange(other.stopped_, true)) {}

StreamListener::~StreamListener() {
  if (stopped_) return;
  process_.terminate();
  process_.wait();
  // The reader threads end by themselves once the listener's pipes close; they are not
  // waited for, so a process that inherited the pipes cannot hold up the failure.
}

StreamListener start_listener(const std::filesystem::path& home, std::source_location where) {
  std::string name = unique_id("stream_hook_race");
  StreamListener listener(
      name, spawn_product(home, {"poll", name, "listen", "--setup", "--pulse-interval", "10"}, {},
                          where));
  if (!listener.process_.stdout_pipe().is_open()) harness::fail("stream child stdout missing", where);
  platform::Pipe out = std::move(listener.process_.stdout_pipe());
  platform::Pipe err = std::move(listener.process_.stderr_pipe());
  listener.stream_reader_ = start_thread(
      "stream_reader",
      [pipe = std::make_shared<platform::Pipe>(std::move(out)), capture = listener.stream_capture_] {
        stream_reader(std::move(*pipe), capture);
      },
      where);
  listener.stderr_drain_ = start_thread(
      "stderr_drain",
      [pipe = std::make_shared<platform::Pipe>(std::move(err))] {
        char sink[4096];
        while (pipe->read_some(sink, sizeof sink).value_or(0) > 0) {
        }
      },
      where);
  platform::sleep_for(settle_wait);
  return listener;
}

std::string read_session_id(const std::filesystem::path& home, const std::string& listener_name,
                            std::source_location where) {
  const std::filesystem::path path =
      home / ".qev" / "joxery" / platform::path_from_utf8(listener_name) / "info.json";
  auto text = platform::read_file(path);
  if (!text) harness::fail_with_error("info.json missing", text.error(), where);
  if (!platform::is_valid_utf8(*text)) {
    harness::fail("info.json missing: the file is not valid UTF-8", where);
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& error) {
    harness::fail(std::string("info.json parse: ") + error.what(), where);
  }
  if (document.is_object()) {
    const auto member = document.find("session_id");
    if (member != document.end() && member->is_string()) return member->get<std::string>();
  }
  harness::fail("session_id field missing", where);
}

std::string capture_snapshot(const StreamListener& listener) {
  return listener.stream_capture_->snapshot();
}

void stop_listener(const std::filesystem::path& home, StreamListener& listener) {
  platform::ProcessOptions stop = product_process(home, {"stop", listener.listener_name_});
  stop.stdin_mode = platform::Stdio::null_device;
  stop.stdout_mode = platform::Stdio::pipe;
  stop.stderr_mode = platform::Stdio::pipe;
  if (auto child = platform::Process::start(stop)) {
    (void)platform::read_both_to_end(child->stdout_pipe(), child->stderr_pipe());
    (void)child->wait();
  }

  const auto deadline = platform::monotonic_now() + exit_window;
  while (platform::monotonic_now() < deadline) {
    auto state = listener.process_.try_wait();
    if (!state || state->has_value()) break;
    platform::sleep_for(exit_step);
  }
  (void)listener.process_.terminate();
  (void)listener.process_.wait();
  listener.stopped_ = true;
  if (listener.stream_reader_.joinable()) (void)listener.stream_reader_.join();
  if (listener.stderr_drain_.joinable()) (void)listener.stderr_drain_.join();
}

}  // namespace stream_hook_race
