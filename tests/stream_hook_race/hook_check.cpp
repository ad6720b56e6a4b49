#include "stream_hook_race/hook_check.h"

#include "harness/check.h"
#include "harness/json_escape.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {

std::string hook_input_document(std::string_view session_id) {
  return "{\"session_id\":\"" + harness::json_escape(session_id) + "\"}";
}

HookOutcome run_hook_check(const std::filesystem::path& home, const std::string& session_id,
                           std::source_location where) {
  const std::string document = hook_input_document(session_id);
  platform::ProcessOptions options = product_process(home, {"hook-check"});
  options.environment.push_back({"JOX_SESSION_ID", session_id});
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = platform::Process::start(options);
  if (!child) harness::fail_with_error("spawn hook-check failed", child.error(), where);

  if (std::error_code error = child->stdin_pipe().write_all(document)) {
    harness::fail_unexpected(error, where);
  }
  child->stdin_pipe().close();
  auto output = platform::read_both_to_end(child->stdout_pipe(), child->stderr_pipe());
  if (!output) harness::fail_unexpected(output.error(), where);
  auto exit_code = child->wait();
  if (!exit_code) harness::fail_with_error("wait hook-check failed", exit_code.error(), where);
  return {platform::decode_utf8_lossy(output->first), *exit_code};
}

}  // namespace stream_hook_race
