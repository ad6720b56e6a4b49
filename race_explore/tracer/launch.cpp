// The product's start: fork, the child's set-up up to its exec, and the tracer's options.
#include "race_explore/tracer/launch.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/error.h"
#include "race_explore/tracer/filter.h"

namespace race_explore {
namespace {

// Every child of the product is traced as it starts; the product dies with the tracer.
constexpr long trace_options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                               PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL |
                               PTRACE_O_TRACESYSGOOD;

// What the child's start reports down its pipe when it fails: at which step, and the errno.
enum class Step : int { trace, start };
struct StartReport {
  Step step = Step::start;
  int error = 0;
};

// The child's end after a failure: the step and errno down the pipe, then exit 127. Only
// async-signal-safe calls.
[[noreturn]] void fail_start(int error_pipe, Step step, int error) noexcept {
  const StartReport report{step, error};
  while (::write(error_pipe, &report, sizeof(report)) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// What the child reported, once every write end of the pipe is closed: the tracer's after
// the fork, the child's at its exec or its end. Nothing when the exec succeeded.
std::optional<StartReport> read_report(LaunchedProduct& product) {
  StartReport report;
  std::size_t have = 0;
  while (have < sizeof(report)) {
    const auto got = product.start_errors.read_some(reinterpret_cast<char*>(&report) + have,
                                                    sizeof(report) - have);
    if (!got || *got == 0) break;
    have += *got;
  }
  product.start_errors.close();
  if (have != sizeof(report)) return std::nullopt;
  return report;
}

// The child, between fork and exec: no allocation, only what was prepared before the fork.
[[noreturn]] void become_product(char* const* argv, int error_pipe,
                                 const InheritedSignals& inherited, bool virtual_time) noexcept {
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
    fail_start(error_pipe, Step::trace, errno);
  // Waits for the tracer to set its options before anything is filtered.
  ::raise(SIGSTOP);
  if (const int error = install_product_filter(virtual_time); error != 0) {
    fail_start(error_pipe, Step::start, error);
  }
  ::sigaction(SIGCHLD, &inherited.child_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
  ::execv(argv[0], argv);
  fail_start(error_pipe, Step::start, errno);
}

}  // namespace

std::variant<LaunchedProduct, LaunchFailure> launch_product(const std::vector<std::string>& command,
                                                            const InheritedSignals& inherited,
                                                            bool virtual_time) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  auto pipe = platform::make_pipe();
  if (!pipe) return LaunchFailure{pipe.error()};
  const pid_t pid = ::fork();
  if (pid < 0) return LaunchFailure{platform::last_system_error()};
  if (pid == 0)
    become_product(argv.data(), static_cast<int>(pipe->write_end.get()), inherited, virtual_time);
  pipe->write_end.close();
  LaunchedProduct product{pid, std::move(pipe->read_end)};
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0) {
    if (errno != EINTR) return LaunchFailure{platform::last_system_error()};
  }
  if (!WIFSTOPPED(status)) {
    const auto report = read_report(product);
    if (!report) return LaunchFailure{std::make_error_code(std::errc::no_child_process)};
    return LaunchFailure{std::error_code(report->error, std::system_category()),
                         report->step == Step::trace};
  }
  const bool set = ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, trace_options) == 0;
  if (!set || ::ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) {
    const std::error_code error = platform::last_system_error();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, __WALL);
    return LaunchFailure{error, !set};
  }
  return product;
}

std::error_code start_error(LaunchedProduct& product) {
  const auto report = read_report(product);
  if (!report) return {};
  return std::error_code(report->error, std::system_category());
}

}  // namespace race_explore
