// Escaping, quoting, excerpts and counting for the race test's messages; decimal numbers and
// wall-clock times as the race's programs read and write them.
#include "stream_hook_race/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/clock.h"

namespace stream_hook_race {
namespace {

std::string hex_escape(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      // Here continue goes on to the next byte of the loop; only the default case falls out of the
      // switch to the range checks below.
      case '"': quoted += "\\\""; continue;
      case '\\': quoted += "\\\\"; continue;
      case '\n': quoted += "\\n"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\t': quoted += "\\t"; continue;
      case '\0': quoted += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      quoted += hex_escape("\\u{%x}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, encoded as C2 80..C2 9F.
      quoted += hex_escape("\\u{%x}", static_cast<unsigned char>(text[++i]));
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += "\"";
  return quoted;
}

std::size_t count_occurrences(std::string_view text, std::string_view token) {
  // An empty token would be found at every position without moving the search forward, so the loop
  // would not end.
  if (token.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    ++count;
  }
  return count;
}

// Counts across chunk borders by searching the kept end of earlier chunks together with the new
// one. With token "abc", the chunk "xab" leaves "ab" in carry_; the chunk "cab" then makes
// "abcab", which counts one occurrence starting at byte 1 and leaves "ab" again.
void TokenCounter::feed(std::string_view chunk) {
  if (token_.empty() || chunk.empty()) return;
  // Where carry_ starts in the stream.
  const std::uint64_t carry_at = fed_ - carry_.size();
  // Must come after carry_at is worked out, which needs fed_ and carry_ as the previous call left
  // them.
  fed_ += chunk.size();
  carry_.append(chunk);
  std::size_t searched = 0;
  for (std::size_t at = carry_.find(token_); at != std::string::npos;
       at = carry_.find(token_, searched)) {
    if (count_ == 0) first_at_ = carry_at + at;
    ++count_;
    // Going on behind the whole match keeps occurrences from overlapping, as in count_occurrences:
    // "aaa" holds "aa" once.
    searched = at + token_.size();
  }
  // What may still start an occurrence: the last token_.size() - 1 bytes, none before the
  // end of the last one counted.
  const std::size_t keep_from =
      std::max(searched, carry_.size() - std::min(carry_.size(), token_.size() - 1));
  // The carry stays shorter than the token, so nothing is counted twice. For token "aa" and chunk
  // "aa", searched is 2 and nothing is kept; keeping the last "a" would make a following "a" count
  // as a second occurrence.
  carry_.erase(0, keep_from);
}

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The parts of a long text that a failure message shows, cut at character boundaries,
// and the number of bytes between them (with `left_out` bytes dropped earlier).
struct Excerpt {
  std::string_view head;
  std::string_view tail;
  std::uint64_t left_out = 0;
};

// Gives nothing when the text can be shown whole. The views point into `text`, which must outlive
// the excerpt.
std::optional<Excerpt> excerpt_of(std::string_view text, std::uint64_t left_out) {
  if (left_out == 0 && text.size() <= 2 * shown_part) return std::nullopt;
  // A text kept as head and tail shows each half; a longer one its first and last bytes.
  const std::size_t half = text.size() / 2;
  std::size_t head_end = std::min(shown_part, text.size() - half);
  while (head_end > 0 && head_end < text.size() && is_continuation(text[head_end])) --head_end;
  std::size_t tail_start = std::max(head_end, text.size() - std::min(shown_part, half));
  while (tail_start < text.size() && is_continuation(text[tail_start])) ++tail_start;
  // A character that straddles the middle belongs to neither part: in 9 bytes with a 3-byte
  // character at 4, the head ends at 4, the tail starts at 7, and 3 bytes join the count.
  return Excerpt{.head = text.substr(0, head_end),
                 .tail = text.substr(tail_start),
                 .left_out = left_out + (tail_start - head_end)};
}

std::string left_out_line(std::uint64_t bytes) {
  return "\n[... " + std::to_string(bytes) + " bytes left out ...]\n";
}

}  // namespace

std::string plain_excerpt(std::string_view text, std::uint64_t left_out) {
  const std::optional<Excerpt> excerpt = excerpt_of(text, left_out);
  if (!excerpt) return std::string(text);
  return std::string(excerpt->head) + left_out_line(excerpt->left_out) + std::string(excerpt->tail);
}

// Each part gets its own quotes, so the line about left-out bytes stands outside them and cannot
// pass for captured text.
std::string quoted_excerpt(std::string_view text, std::uint64_t left_out) {
  const std::optional<Excerpt> excerpt = excerpt_of(text, left_out);
  if (!excerpt) return quoted_form(text);
  return quoted_form(excerpt->head) + left_out_line(excerpt->left_out) + quoted_form(excerpt->tail);
}

// The counts come from the caller and are not taken from the texts, which may lack bytes.
std::string exactly_once_message(std::size_t stream_count, std::size_t hook_count,
                                 std::string_view stream_text, std::string_view hook_text,
                                 std::uint64_t stream_left_out, std::uint64_t hook_left_out) {
  return "exactly-once invariant violated: stream_count=" + std::to_string(stream_count) +
         " hook_count=" + std::to_string(hook_count) +
         " (expected total=1)\nstream stdout: " + quoted_excerpt(stream_text, stream_left_out) +
         "\nhook stdout: " + quoted_excerpt(hook_text, hook_left_out);
}

// Digits only: a sign or a space is refused before parsing, while leading zeros pass, so "007"
// gives 7.
std::optional<long long> decimal_in_range(std::string_view text, long long low, long long high) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars leaves value at 0, which may lie within the range, so the error has to
  // be checked as well.
  if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::string utc_text(std::chrono::sys_seconds time, unsigned milliseconds) {
  // Rounds down, not toward zero, so the time of day is not negative before 1970: -1 s gives
  // 1969-12-31T23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03uZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()), milliseconds % 1000);
  return text;
}

// The division drops the part below a millisecond: 1,999,999 ns is shown as .001.
std::string utc_now_text() {
  const platform::WallTime now = platform::wall_clock_now();
  return utc_text(std::chrono::sys_seconds(std::chrono::seconds(now.seconds)),
                  now.nanoseconds / 1'000'000);
}

}  // namespace stream_hook_race
