// Running `jox hook-check` once within its bound and keeping what it printed.
#include "stream_hook_race/hook_check.h"

#include "harness/check.h"
#include "harness/json_escape.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {
namespace {

// The head and the tail kept of a long hook-check output.
constexpr std::size_t kept_output_part = 4 * 1024 * 1024;

}  // namespace

std::string hook_input_document(std::string_view session_id) {
  // Only the id is escaped, as the rest is fixed text. The id a"b gives {"session_id":"a\"b"}: 4
  // bytes once escaped, plus 17, makes 21.
  return "{\"session_id\":\"" + harness::json_escape(session_id) + "\"}";
}

namespace {

// The one path behind the three public functions. Without `cut_at`, running past the command bound
// fails the test; with one that comes before the bound, it is an expected end and gives an outcome
// with `cut` set.
HookOutcome run(const std::filesystem::path& home, const std::string& session_id,
                const std::vector<std::string>& tokens,
                std::optional<platform::MonotonicClock::time_point> cut_at,
                std::source_location where) {
  const std::string document = hook_input_document(session_id);
  platform::ProcessOptions options = product_process(home, {"hook-check"});
  // Added to the variables that product_process has set, so the list must be extended here and not
  // replaced, or the child would lose its isolated home.
  options.environment.push_back({"JOX_SESSION_ID", session_id});
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = platform::Process::start(options);
  if (!child) {
    harness::fail_with_error("spawn hook-check failed", cannot_start(), child.error(), where);
  }

  // The document is written while the outputs are read, within the same bound, and the
  // token is counted in every byte of the output, not only in the part kept.
  const std::chrono::milliseconds bound = child_bounds().command;
  // The bound runs from just after the start, and this one moment limits both the exchange of data
  // and the wait for the exit, so the two together cannot take twice the bound.
  const auto bound_ends = platform::monotonic_now() + bound;
  // With a bound of 10 s, a cut at 3 s makes 3 s the deadline, while a cut at 12 s is never
  // reached and an overrun at 10 s fails the test. At equal moments the bound wins.
  const bool cut_first = cut_at && *cut_at < bound_ends;
  const auto deadline = cut_first ? *cut_at : bound_ends;
  // One counter for each token, in the order given, which is what lets HookOutcome::token_count
  // find a token by its index.
  std::vector<TokenCounter> counters(tokens.begin(), tokens.end());
  // Reads the counters at the moment of the call, so a cut run reports what had been counted by
  // then.
  const auto counts = [&counters] {
    std::vector<std::size_t> each;
    for (const TokenCounter& counter : counters) each.push_back(counter.count());
    return each;
  };
  // Returns only when the deadline was the caller's cut; otherwise the overrun ends the test here.
  // Both timeouts below call it before they build a cut outcome.
  const auto overran = [&] {
    if (cut_first) return;
    harness::fail("wait hook-check failed: " + overran_description("hook-check", bound), where);
  };
  // When the end of a hook-check past its deadline was asked for.
  platform::MonotonicClock::time_point ended_at{};
  // Call it only after drain_command or await_command has timed out, since one of them fills in
  // `ended_at`.
  const auto was_cut = [&] {
    return HookOutcome{.token_counts = counts(),
                       .exit_code = platform::no_exit_code,
                       .cut = true,
                       .cut_at = ended_at};
  };
  auto output = drain_command(*child,
                              {.deadline = deadline,
                               .first = {.head = kept_output_part, .tail = kept_output_part},
                               .second = {.head = shown_part, .tail = shown_part},
                               .watch_first =
                                   [&counters](std::string_view bytes) {
                                     for (TokenCounter& counter : counters) counter.feed(bytes);
                                   },
                               .input_bytes = document},
                              &ended_at);
  // On a timeout drain_command has already ended the child, so nothing is left to stop here. This
  // case comes before the general error check, which would fail the test for a planned cut too.
  if (output.error() == std::errc::timed_out) {
    overran();
    return was_cut();
  }
  if (!output) harness::fail_unexpected(output.error(), where);
  // A failure to write the document is reported apart from the result of reading, so it needs its
  // own check even when both outputs were read.
  if (output->input_error) harness::fail_unexpected(output->input_error, where);
  // A child can close its outputs and go on running, so the wait for its exit may time out as
  // well. It gets what is left of the same deadline, not a new bound.
  auto exit_code = await_command(*child, deadline, &ended_at);
  if (exit_code.error() == std::errc::timed_out) {
    overran();
    return was_cut();
  }
  if (!exit_code) harness::fail_with_error("wait hook-check failed", exit_code.error(), where);
  // Decoding comes after the counting, which worked on the raw bytes, so replaced characters and
  // left-out parts do not change the counts.
  return {.output = platform::decode_utf8_lossy(output->first),
          .output_left_out = output->first_left_out,
          .shown_stderr =
              plain_excerpt(platform::decode_utf8_lossy(output->second), output->second_left_out),
          .token_counts = counts(),
          .exit_code = *exit_code};
}

}  // namespace

HookOutcome run_hook_check(const std::filesystem::path& home, const std::string& session_id,
                           const std::string& token, std::source_location where) {
  return run(home, session_id, std::vector<std::string>{token}, std::nullopt, where);
}

HookOutcome run_hook_check(const std::filesystem::path& home, const std::string& session_id,
                           const std::vector<std::string>& tokens, std::source_location where) {
  return run(home, session_id, tokens, std::nullopt, where);
}

HookOutcome run_hook_check_cut(const std::filesystem::path& home, const std::string& session_id,
                               const std::vector<std::string>& tokens,
                               platform::MonotonicClock::time_point cut_at,
                               std::source_location where) {
  // The command bound still holds: a `cut_at` later than it does not give the child more time.
  return run(home, session_id, tokens, cut_at, where);
}

std::string failed_hook_check_stderr(const HookOutcome& hook) {
  // A cut run has a non-zero exit code but no stderr text, so it gives an empty string here.
  if (hook.exit_code == 0 || hook.shown_stderr.empty()) return {};
  std::string text = "hook-check wrote to stderr:\n" + hook.shown_stderr;
  // Adds a line break only where the child's text has none, so "locked" and "locked\n" end alike
  // and the next output starts on its own line.
  if (text.back() != '\n') text += '\n';
  return text;
}

std::string failed_hook_check_reason(const HookOutcome& hook) {
  // The stderr part stays even when it is empty: exit 3 without a message gives "hook-check exited
  // with 3; stderr: ".
  return "hook-check exited with " + std::to_string(hook.exit_code) +
         "; stderr: " + hook.shown_stderr;
}

}  // namespace stream_hook_race
