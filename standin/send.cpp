// `jox send <name> <sender>`: queues the body line read from standard input.
#include <cstdio>

#include "platform/clock.h"
#include "platform/error.h"
#include "standin/commands.h"
#include "standin/mailbox.h"

namespace standin {

int run_send(const Context& context, std::string_view name, std::string_view stdin_bytes) {
  if (context.faults.has(Fault::send_fail)) {
    std::fputs("queue unavailable\n", stderr);
    return 3;
  }
  if (context.faults.has(Fault::send_fail_badutf8)) {
    std::fputs("bad \xFF\xFE end", stderr);
    return 1;
  }
  Mailbox mailbox(context.qev_home, name);
  if (!mailbox.exists()) {
    std::fprintf(stderr, "jox send: no listener named %.*s\n", static_cast<int>(name.size()),
                 name.data());
    return 1;
  }
  // The body is the first line, without its line end.
  std::string_view body = stdin_bytes.substr(0, stdin_bytes.find('\n'));
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  std::string queued;
  if (std::error_code error = mailbox.enqueue(body, &queued)) {
    std::fprintf(stderr, "jox send: cannot queue the message: %s\n",
                 platform::describe_error(error).c_str());
    return 1;
  }
  if (context.faults.has(Fault::send_awaits_claim)) {
    // A send that returns only once a deliverer took its message: when it ends, the
    // message is claimed, whatever the machine's speed.
    const auto deadline = platform::monotonic_now() + send_claim_limit;
    while (mailbox.is_queued(queued) && platform::monotonic_now() < deadline) {
      platform::sleep_for(std::chrono::microseconds(200));
    }
  }
  return 0;
}

}  // namespace standin
