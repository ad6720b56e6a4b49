// `jox hook-check`: delivers what is pending for the caller's session. Always exits 0,
// unless the hook-fail fault says otherwise.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/commands.h"
#include "standin/mailbox.h"

namespace standin {
namespace fs = std::filesystem;
namespace {

constexpr auto sync_limit = std::chrono::seconds(5);
// Short: hook-check waits a pass at most, and the sooner it sees the answer, the sooner
// it ends.
constexpr auto sync_step = std::chrono::microseconds(100);

// The session named by JOX_SESSION_ID or, failing that, by the input document; nothing when
// neither names one or the two disagree.
std::optional<std::string> caller_session(std::string_view stdin_bytes) {
  std::optional<std::string> from_document;
  const auto document = nlohmann::json::parse(stdin_bytes, nullptr, false);
  if (document.is_object()) {
    const auto member = document.find("session_id");
    if (member != document.end() && member->is_string()) from_document = member->get<std::string>();
  }
  std::optional<std::string> from_environment =
      platform::get_environment_variable("JOX_SESSION_ID");
  if (from_environment && from_environment->empty()) from_environment.reset();
  if (from_environment && from_document && *from_environment != *from_document) {
    std::fputs("jox hook-check: JOX_SESSION_ID and the input document name different sessions\n",
               stderr);
    return std::nullopt;
  }
  if (!from_environment && !from_document) {
    std::fputs("jox hook-check: no session given\n", stderr);
    return std::nullopt;
  }
  return from_environment ? from_environment : from_document;
}

// Lets a running listener finish one whole pass first, so that what it is about to stream
// is not delivered here as well. Gives up after a while: a hung listener must not hang
// hook-check.
void sync_with_listener(const Mailbox& mailbox) {
  if (!mailbox.listener_running()) return;
  const fs::path request = mailbox.sync_folder() / (unique_name() + ".request");
  const fs::path done = fs::path(request).replace_extension(".done");
  if (platform::write_file(request, "")) return;
  const auto deadline = platform::monotonic_now() + sync_limit;
  std::error_code ignored;
  while (platform::monotonic_now() < deadline) {
    if (fs::exists(done, ignored) || !mailbox.listener_running()) break;
    platform::sleep_for(sync_step);
  }
  fs::remove(request, ignored);
  fs::remove(done, ignored);
}

int deliver(const Context& context, std::string_view stdin_bytes) {
  const std::optional<std::string> session = caller_session(stdin_bytes);
  if (!session) return 0;
  const std::optional<Mailbox> mailbox = find_mailbox_by_session(context.qev_home, *session);
  if (!mailbox) {
    std::fprintf(stderr, "jox hook-check: no listener has session %s\n", session->c_str());
    return 0;
  }
  const bool check_then_act = context.faults.has(Fault::check_then_act);
  if (!check_then_act && !context.faults.has(Fault::claim_at_once)) sync_with_listener(*mailbox);
  if (context.faults.has(Fault::deliver_none)) return 0;
  const std::string claimer = "hook-" + std::to_string(platform::current_process_id());
  for (const std::string& message : mailbox->queued()) {
    if (check_then_act) {
      // Read, deliver, and only then remove: the listener may read it meanwhile.
      const auto body = mailbox->peek(message);
      if (!body) continue;
      if (!write_stdout(*body + "\n")) return 0;
      platform::sleep_for(check_then_act_work);
      mailbox->remove_queued(message);
    } else if (auto body = mailbox->claim(message, claimer)) {
      if (!write_stdout(*body + "\n")) return 0;
    }
  }
  return 0;
}

}  // namespace

int run_hook_check(const Context& context, std::string_view stdin_bytes) {
  const bool multiline = context.faults.has(Fault::hook_multiline);
  if (multiline) write_stdout("hook-check: pending messages follow\n");
  deliver(context, stdin_bytes);
  if (multiline) write_stdout("hook-check: end of pending messages\n");
  return context.faults.has(Fault::hook_fail) ? 2 : 0;
}

}  // namespace standin
