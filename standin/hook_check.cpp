// `jox hook-check`: delivers what is pending for the caller's session. Always exits 0,
// unless the hook-fail fault says otherwise.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/commands.h"
#include "standin/mailbox.h"

namespace standin {
namespace fs = std::filesystem;
namespace {

// How long hook-check waits for a listener pass before it goes on without one: long enough
// that only a hung listener reaches it, even on a machine so loaded that a process waits
// seconds for a core, and shorter than the test program's bound on hook-check.
constexpr auto sync_limit = std::chrono::seconds(20);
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

// In the hook-first mode, lets the listener deliver from now on; elsewhere nothing.
void end_turn(const Context& context, const Mailbox& mailbox) {
  if (!context.faults.has(Fault::hook_first)) return;
  if (std::error_code error = platform::write_file(mailbox.hook_turn_over_path(), "")) {
    std::fprintf(stderr, "jox hook-check: cannot hand over to the listener: %s\n",
                 platform::describe_error(error).c_str());
  }
}

// Lets a running listener finish one whole pass, so that what it is about to stream is
// not delivered here as well (or, in the check-then-act mode, so that it may stream what
// was delivered here). Gives up after a while: a hung listener must not hang hook-check.
void sync_with_listener(const Context& context, const Mailbox& mailbox) {
  end_turn(context, mailbox);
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
  if (!check_then_act && !context.faults.has(Fault::claim_at_once)) {
    sync_with_listener(context, *mailbox);
  }
  if (!context.faults.has(Fault::deliver_none)) {
    const std::string claimer = "hook-" + std::to_string(platform::current_process_id());
    for (const std::string& message : mailbox->queued()) {
      if (check_then_act) {
        // Read, deliver, and remove only after a listener pass, which may read it too.
        const auto body = mailbox->peek(message);
        if (!body) continue;
        if (!write_stdout(*body + "\n")) break;
        sync_with_listener(context, *mailbox);
        mailbox->remove_queued(message);
      } else if (auto body = mailbox->claim(message, claimer)) {
        if (!write_stdout(*body + "\n")) break;
      }
    }
  }
  end_turn(context, *mailbox);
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
