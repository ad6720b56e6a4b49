// One run of `jox hook-check` for the listener's session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace stream_hook_race {

// {"session_id":"<id>"} with the id JSON-escaped; no line break. An id that needs no
// escaping gives exactly its length plus 17 bytes.
std::string hook_input_document(std::string_view session_id);

// What hook-check printed (decoded, ill-formed UTF-8 replaced) and its exit code. Of a
// long output only the first and the last 4 MiB are kept; `output_left_out` counts the
// bytes between them. `token_counts` has each token's count in the whole output, kept or
// not, in the order the tokens were given. Its stderr is kept as a failure message shows
// it (decoded; a long one by its first and last 16 KiB).
struct HookOutcome {
  std::string output;
  std::uint64_t output_left_out = 0;
  std::string shown_stderr;
  std::vector<std::size_t> token_counts;
  std::int32_t exit_code = 0;
  // Whether run_hook_check_cut ended it (its output is then what it printed until then, its
  // exit code -1), and when: the moment the wait that saw its moment pass asked for its end.
  bool cut = false;
  platform::MonotonicClock::time_point cut_at{};

  // The count of the token with `index` (the only one, by default).
  std::size_t token_count(std::size_t index = 0) const {
    return index < token_counts.size() ? token_counts[index] : 0;
  }
};

// Runs hook-check in the isolated home with JOX_SESSION_ID set and the input document on
// its stdin, counting `token` in its stdout and keeping the head and tail of its stderr
// (what a failed hook-check says of its failure). Returns
// once the child has ended; one that does not end within the command bound (its input
// written and its output read within it too) is ended, and the test fails.
HookOutcome run_hook_check(const std::filesystem::path& home, const std::string& session_id,
                           const std::string& token,
                           std::source_location where = std::source_location::current());

// The same, counting each of several tokens.
HookOutcome run_hook_check(const std::filesystem::path& home, const std::string& session_id,
                           const std::vector<std::string>& tokens,
                           std::source_location where = std::source_location::current());

// The same, except that a hook-check still running at `cut_at` is ended then, with
// everything it started, as a caller that gives up on it would: the outcome then has `cut`
// set and counts the token in what it printed until then.
HookOutcome run_hook_check_cut(const std::filesystem::path& home, const std::string& session_id,
                               const std::vector<std::string>& tokens,
                               platform::MonotonicClock::time_point cut_at,
                               std::source_location where = std::source_location::current());

// Why a hook-check that did not exit 0 failed, as a program that classifies runs says it:
//   exit 2, stderr "database is locked\n" -> "hook-check exited with 2; stderr: database is
//   locked\n"
std::string failed_hook_check_reason(const HookOutcome& hook);

// For the test's output before the failure of a hook-check that did not exit 0: what it
// wrote to its stderr, under a line that says so; empty when it exited 0 or wrote nothing
// there.
//   exit 2, stderr "database is locked\n" -> "hook-check wrote to stderr:\ndatabase is locked\n"
std::string failed_hook_check_stderr(const HookOutcome& hook);

}  // namespace stream_hook_race
