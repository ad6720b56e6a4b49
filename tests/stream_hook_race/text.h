// Text helpers of the race test: escaping, the quoted form and counting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace stream_hook_race {

// `text` between double quotes with \" \\ \n \r \t \0 escapes; any other control character
// (C0, DEL, C1) as \u{hex}; printable characters, non-ASCII included, as they are.
//   a"b -> "a\"b";  "x\n" -> "x\n" written with a backslash;  ESC -> "\u{1b}";  "" -> ""
std::string quoted_form(std::string_view text);

// Occurrences of a non-empty `token` in `text`, left to right without overlap.
//   ("aaaa", "aa") -> 2
std::size_t count_occurrences(std::string_view text, std::string_view token);

// Counts a non-empty token in a stream that arrives in chunks, as count_occurrences would
// count it in all the chunks joined: an occurrence split between chunks counts once. Keeps
// at most the token's length less one byte between chunks, however long the stream.
class TokenCounter {
 public:
  explicit TokenCounter(std::string token) : token_(std::move(token)) {}
  void feed(std::string_view chunk);
  std::size_t count() const { return count_; }
  // Where the first occurrence starts, in bytes from the start of the stream.
  std::optional<std::uint64_t> first_at() const { return first_at_; }

 private:
  std::string token_;
  // Bytes fed so far.
  std::uint64_t fed_ = 0;
  std::optional<std::uint64_t> first_at_;
  // The end of the stream so far that may begin an occurrence: never more than
  // token_.size() - 1 bytes, and never a byte of an occurrence already counted.
  std::string carry_;
  std::size_t count_ = 0;
};

// How much of a long output a failure message shows: this many bytes of its start and as
// many of its end.
inline constexpr std::size_t shown_part = 16 * 1024;

// `text` as it is, or, when it is longer than twice shown_part or `left_out` bytes were
// dropped from it already, its first and last shown_part bytes (cut at character
// boundaries) with a line between them saying how many bytes were left out:
//   <head>\n[... 1234 bytes left out ...]\n<tail>
std::string plain_excerpt(std::string_view text, std::uint64_t left_out = 0);

// The same with the head and the tail each in quoted form.
std::string quoted_excerpt(std::string_view text, std::uint64_t left_out = 0);

// The message of a failed exactly-once verdict, before the equality failure's framing;
// the texts are shown as quoted excerpts.
std::string exactly_once_message(std::size_t stream_count, std::size_t hook_count,
                                 std::string_view stream_text, std::string_view hook_text,
                                 std::uint64_t stream_left_out = 0,
                                 std::uint64_t hook_left_out = 0);

// A whole number written in decimal digits only (no sign, no blank, no 0x), from `low` to
// `high`; nothing otherwise.
//   ("010", 0, 100) -> 10;  ("0x10", 0, 100) -> none;  ("", 0, 1) -> none
std::optional<long long> decimal_in_range(std::string_view text, long long low, long long high);

// A UTC time as text to the millisecond:
//   (1970-01-01 00:00:01, 5) -> "1970-01-01T00:00:01.005Z"
std::string utc_text(std::chrono::sys_seconds time, unsigned milliseconds);

// The wall clock now, as utc_text gives it.
std::string utc_now_text();

}  // namespace stream_hook_race
