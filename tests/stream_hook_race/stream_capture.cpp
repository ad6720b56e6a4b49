// The capture of the listener's stream: the reader that cuts the bytes into lines, and
// the capture it fills, which counts the watched tokens in every byte read.
#include "stream_hook_race/stream_capture.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace stream_hook_race {
namespace {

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

}  // namespace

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

}  // namespace stream_hook_race
