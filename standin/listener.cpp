// `jox poll <name> listen`: the long-running listener.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/commands.h"
#include "standin/mailbox.h"

namespace standin {
namespace fs = std::filesystem;
namespace {

// How often a listener between passes looks for a request: a shorter step answers sooner
// and costs more CPU (at 250 us a listener uses about a tenth of a core, at 1 ms a
// twenty-fifth, and answers about 0.4 ms later).
constexpr auto request_check_step = std::chrono::microseconds(250);

std::string new_session_id() {
  std::random_device device;
  const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  char text[40];
  std::snprintf(text, sizeof text, "sess_%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The info.json text, broken in the ways the fault modes ask for.
std::string info_text(const Faults& faults, const std::string& session_id) {
  if (faults.has(Fault::info_number)) return "{\"session_id\":4312}\n";
  if (faults.has(Fault::info_array)) return "[\"" + session_id + "\"]\n";
  std::string text = "{\"session_id\":\"" + session_id + "\"}";
  return faults.has(Fault::info_trailing) ? text + "x" : text + "\n";
}

// The listener's state between passes.
class Listener {
 public:
  Listener(const Context& context, Mailbox mailbox)
      : context_(context),
        mailbox_(std::move(mailbox)),
        claimer_("listener-" + std::to_string(platform::current_process_id())) {}

  int run(std::chrono::milliseconds pulse) {
    session_id_ = new_session_id();
    // Longer than any pipe holds: a reader that writes it to a child that does not read
    // must not block on it.
    if (faults().has(Fault::info_huge_id)) session_id_.resize(100'000, 'x');
    if (std::error_code error =
            publish(mailbox_.pid_path(), std::to_string(platform::current_process_id()))) {
      return fail("cannot write the pid file", error);
    }
    if (std::error_code error = publish(mailbox_.session_path(), session_id_)) {
      return fail("cannot write the session file", error);
    }
    if (!faults().has(Fault::info_late)) publish_info();

    for (;;) {
      // Requests seen before the pass are answered after it: an answer means that a whole
      // pass ran after the request was made.
      const std::vector<fs::path> requests = pending_sync_requests();
      if (!deliver_pass()) return 1;
      answer(requests);
      if (faults().has(Fault::exit_early) && streamed_any_) return 0;
      if (stop_requested()) return 0;
      wait_for_next_pass(pulse);
    }
  }

 private:
  const Faults& faults() const { return context_.faults; }

  int fail(const char* what, std::error_code error) {
    std::fprintf(stderr, "jox poll: %s: %s\n", what, platform::describe_error(error).c_str());
    return 1;
  }

  // Writes a file whole: under another name first, then renamed into place, so a reader
  // never sees it half written.
  std::error_code publish(const fs::path& path, std::string_view text) const {
    fs::path draft = path;
    draft += ".part";
    std::error_code error = platform::write_file(draft, text);
    if (!error) fs::rename(draft, path, error);
    return error;
  }

  void publish_info() {
    if (info_published_ || faults().has(Fault::info_missing)) return;
    info_published_ = true;
    if (std::error_code error = publish(mailbox_.info_path(), info_text(faults(), session_id_))) {
      fail("cannot write info.json", error);
    }
  }

  // Prints every message this pass can take; false when standard output is gone.
  bool deliver_pass() {
    const std::vector<std::string> messages = mailbox_.queued();
    // A late info.json comes with the first message the listener sees queued: later than
    // anyone who reads it before sending, however slowly that reader runs.
    if (!messages.empty()) publish_info();
    if (faults().has(Fault::hook_only) || faults().has(Fault::deliver_none)) return true;
    if (faults().has(Fault::hook_first) && !hook_turn_over()) return true;
    for (const std::string& message : messages) {
      std::optional<std::string> body;
      const bool check_then_act = faults().has(Fault::check_then_act);
      if (check_then_act) {
        body = mailbox_.peek(message);
      } else if (faults().has(Fault::deliver_both)) {
        // Print without taking, so hook-check still finds it; print it only once here.
        if (!streamed_.insert(message).second) continue;
        body = mailbox_.peek(message);
      } else {
        body = mailbox_.claim(message, claimer_);
      }
      if (!body) continue;
      // Claimed and not yet printed: a listener ended now loses the message.
      if (faults().has(Fault::slow_print)) platform::sleep_for(context_.hold);
      const std::string ending = faults().has(Fault::stream_crlf) ? "\r\n" : "\n";
      std::string out;
      if (faults().has(Fault::stream_badutf8)) out += "\xFF\xFE\n";
      out += *body + ending;
      if (faults().has(Fault::stream_twice)) out += *body + ending;
      if (!write_stdout(out)) return false;
      if (check_then_act) {
        platform::sleep_for(check_then_act_work);
        mailbox_.remove_queued(message);
      }
      streamed_any_ = true;
      if (faults().has(Fault::exit_early)) return true;
    }
    return true;
  }

  bool hook_turn_over() const {
    std::error_code ignored;
    return fs::exists(mailbox_.hook_turn_over_path(), ignored);
  }

  std::vector<fs::path> pending_sync_requests() const {
    std::vector<fs::path> requests;
    std::error_code error;
    for (fs::directory_iterator it(mailbox_.sync_folder(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".request") requests.push_back(it->path());
    }
    return requests;
  }

  void answer(const std::vector<fs::path>& requests) const {
    for (const fs::path& request : requests) {
      std::error_code ignored;  // a requester that gave up has removed its request
      fs::rename(request, fs::path(request).replace_extension(".done"), ignored);
    }
  }

  // Sleeps until the next pass is due, or less when hook-check asks for a pass or stop
  // asks the listener to end: both wait on the listener, which thus answers within about
  // a quarter of a millisecond instead of a whole pulse.
  void wait_for_next_pass(std::chrono::milliseconds pulse) const {
    const auto due = platform::monotonic_now() + pulse;
    std::error_code error;
    for (auto now = platform::monotonic_now(); now < due; now = platform::monotonic_now()) {
      if (fs::exists(mailbox_.stop_path(), error) || !pending_sync_requests().empty()) return;
      platform::sleep_for(std::min<std::chrono::microseconds>(
          request_check_step, std::chrono::ceil<std::chrono::microseconds>(due - now)));
    }
  }

  bool stop_requested() const {
    std::error_code error;
    if (!fs::exists(mailbox_.stop_path(), error)) return false;
    if (faults().has(Fault::ignore_stop)) {
      fs::rename(mailbox_.stop_path(), mailbox_.stop_ignored_path(), error);
      return false;
    }
    fs::remove(mailbox_.stop_path(), error);
    return true;
  }

  const Context& context_;
  const Mailbox mailbox_;
  // The name under which this listener claims messages.
  const std::string claimer_;
  // Messages printed without taking them (deliver-both).
  std::set<std::string> streamed_;
  // Whether any message has been printed.
  bool streamed_any_ = false;
  std::string session_id_;
  // Whether info.json has been written (or, in the info-missing mode, skipped).
  bool info_published_ = false;
};

}  // namespace

int run_listener(const Context& context, std::string_view name, std::chrono::milliseconds pulse,
                 bool setup) {
  Mailbox mailbox(context.qev_home, name);
  if (!setup && !mailbox.exists()) {
    std::fprintf(stderr, "jox poll: listener %.*s is not set up; pass --setup\n",
                 static_cast<int>(name.size()), name.data());
    return 1;
  }
  if (std::error_code error = mailbox.create()) {
    std::fprintf(stderr, "jox poll: cannot create the listener's folders: %s\n",
                 platform::describe_error(error).c_str());
    return 1;
  }
  auto lock = platform::FileLock::try_acquire(mailbox.lock_path());
  if (!lock) {
    std::fprintf(stderr, "jox poll: listener %.*s is already running (%s)\n",
                 static_cast<int>(name.size()), name.data(),
                 platform::describe_error(lock.error()).c_str());
    return 1;
  }
  std::error_code ignored;  // requests left by an earlier listener of this name
  fs::remove(mailbox.stop_path(), ignored);
  fs::remove(mailbox.stop_ignored_path(), ignored);
  return Listener(context, std::move(mailbox)).run(pulse);
}

}  // namespace standin
