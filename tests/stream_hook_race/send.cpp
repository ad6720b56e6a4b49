// Running `jox send` within the command bound.
#include "stream_hook_race/send.h"

#include "harness/check.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {

SendOutcome run_send(const std::filesystem::path& home, const std::string& listener_name,
                     const std::string& line, std::source_location where) {
  platform::ProcessOptions send = product_process(home, {"send", listener_name, "racesender"});
  send.stdin_mode = platform::Stdio::pipe;
  send.stdout_mode = platform::Stdio::pipe;
  send.stderr_mode = platform::Stdio::pipe;
  auto child = platform::Process::start(send);
  if (!child) harness::fail_with_error("spawn send failed", cannot_start(), child.error(), where);
  if (!child->stdin_pipe().is_open()) harness::fail("deliver stdin missing", where);
  // The line is written while the outputs are read, within the same bound: a child that
  // never reads its input cannot hold the run up. Its stdout is never looked at; of its
  // stderr only what a failure message shows is kept.
  const std::chrono::milliseconds bound = child_bounds().command;
  const auto deadline = platform::monotonic_now() + bound;
  const auto fail_wait = [&](std::error_code error) {
    if (error == std::errc::timed_out) {
      harness::fail("wait send failed: " + overran_description("send", bound), where);
    }
    harness::fail_with_error("wait send failed", error, where);
  };
  const std::string input = line + "\n";
  auto output = drain_command(*child, {.deadline = deadline,
                                       .first = {.head = 0, .tail = 0},
                                       .second = {.head = shown_part, .tail = shown_part},
                                       .input_bytes = input});
  if (!output) fail_wait(output.error());
  if (output->input_error) {
    harness::fail_with_error("write to deliver stdin failed", output->input_error, where);
  }
  auto exit_code = await_command(*child, deadline);
  if (!exit_code) fail_wait(exit_code.error());
  return {*exit_code,
          plain_excerpt(platform::decode_utf8_lossy(output->second), output->second_left_out)};
}

std::string failed_send_reason(const SendOutcome& sent) {
  return "send exited with " + std::to_string(sent.exit_code) + "; stderr: " + sent.shown_stderr;
}

}  // namespace stream_hook_race
