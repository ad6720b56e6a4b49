// `jox stop <name>`: asks the listener to exit and returns once it has.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/commands.h"
#include "standin/mailbox.h"

namespace standin {
namespace fs = std::filesystem;
namespace {

constexpr auto exit_limit = std::chrono::seconds(10);
// Short, as stop waits a moment only.
constexpr auto exit_step = std::chrono::microseconds(100);

int complain(const char* what, std::string_view name) {
  std::fprintf(stderr, "jox stop: listener %.*s %s\n", static_cast<int>(name.size()), name.data(),
               what);
  return 1;
}

}  // namespace

int run_stop(const Context& context, std::string_view name) {
  const Mailbox mailbox(context.qev_home, name);
  if (!mailbox.exists()) return complain("does not exist", name);
  if (!mailbox.listener_running()) return complain("is not running", name);
  if (std::error_code error = platform::write_file(mailbox.stop_path(), "")) {
    std::fprintf(stderr, "jox stop: cannot write the stop request: %s\n",
                 platform::describe_error(error).c_str());
    return 1;
  }
  // The lock goes as the listener's process ends; the process itself is gone a moment
  // later, and only then may stop return, so that a caller that checks finds it ended.
  const auto pid_text = platform::read_file(mailbox.pid_path());
  const std::uint32_t pid =
      pid_text ? static_cast<std::uint32_t>(std::strtoul(pid_text->c_str(), nullptr, 10)) : 0;
  const auto deadline = platform::monotonic_now() + exit_limit;
  std::error_code error;
  while (platform::monotonic_now() < deadline) {
    if (!mailbox.listener_running() && (pid == 0 || platform::process_has_ended(pid))) return 0;
    if (fs::remove(mailbox.stop_ignored_path(), error)) {
      return complain("ignored the stop request", name);
    }
    platform::sleep_for(exit_step);
  }
  return complain("did not exit in time", name);
}

}  // namespace standin
