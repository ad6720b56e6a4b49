// race_explore_tracer: runs one product command as a traced child, stopping it and every
// process it starts at each system call that changes or reads the state under the run's
// home, and releasing those in the order a scheduler chooses over a socket. Without a
// scheduler it releases each at once. Exits as the product did (by the same signal when a
// signal ended it); 125 when the scheduler cannot be reached or goes away, or when ptrace
// refuses to trace the product (the scheduler told so first); 127 when the product cannot
// be started. With RACE_EXPLORE_TIME=virtual the product runs under virtual time: it reads
// the clock the scheduler keeps (without a scheduler, one the tracer moves whenever every
// thread waits), and its sleeps cost no real time; a product that sets a timer or waits
// with a timeout is killed, and the tracer exits 125. A call through another ABI than
// x86-64's (the 32-bit gate, x32) kills the product too, and the tracer exits 125. The
// input of `send` and `hook-check` is read whole before the product starts (input.h); 125
// when it does not end.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "race_explore/tracer/event_loop.h"
#include "race_explore/tracer/filter.h"
#include "race_explore/tracer/input.h"
#include "race_explore/tracer/launch.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/scheduler_link.h"
#include "race_explore/tracer/virtual_time.h"
#include "race_explore/tracer/watch.h"

namespace {

// The tracer's own failures (a bad command line, no scheduler), apart from the product's.
constexpr int tracer_failure = 125;
constexpr int start_failure = 127;

void complain(const std::string& text) {
  std::fprintf(stderr, "race_explore_tracer: %s\n", text.c_str());
}

// The tracer's own exit, as the product's main process ended: the same code, or the same
// signal raised on the tracer, so that its parent sees what it would have seen of the
// product. No core is dumped for the tracer: the product's is the one that counts.
int end_as(int status) {
  if (!WIFSIGNALED(status)) return WEXITSTATUS(status);
  const int signal = WTERMSIG(status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A signal whose default is not to end the process: the shell's convention.
  return 128 + signal;
}

// SIGCHLD, blocked, as a descriptor to poll beside the socket; its disposition the
// default, so that no child is reaped behind the tracer's back. `inherited` keeps the
// mask and disposition the tracer was started with, which the product gets back.
platform::OwnedHandle watch_child_signals(race_explore::InheritedSignals& inherited) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigprocmask(SIG_BLOCK, &child_signal, &inherited.mask);
  ::sigaction(SIGCHLD, &default_action, &inherited.child_action);
  return platform::OwnedHandle(::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK));
}

// The link to the scheduler whose socket is at `path`, greeted; nothing (pass-through)
// when no file is there. False when the file is there but the scheduler cannot be reached.
bool connect_scheduler(const std::filesystem::path& path, std::string_view product_arg0,
                       std::optional<race_explore::SchedulerLink>& link) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return true;
  auto connected = race_explore::SchedulerLink::connect(path);
  std::error_code error = connected.error();
  if (connected) error = connected->send(race_explore::hello_message(::getpid(), product_arg0));
  if (error) {
    complain(platform::describe_error(error, "cannot reach the scheduler at " + path.string()));
    return false;
  }
  link = std::move(*connected);
  return true;
}

// Under virtual time with a scheduler: its first `time` message, the clock to start from,
// which it sends in answer to the hello. Nothing when it does not come within the bound.
std::optional<race_explore::VirtualNow> first_time(race_explore::SchedulerLink& link) {
  constexpr int bound_ms = 10'000;
  std::string message;
  for (;;) {
    pollfd polled{link.fd(), POLLIN, 0};
    if (::poll(&polled, 1, bound_ms) <= 0) return std::nullopt;
    const auto received = link.receive(message);
    if (received == race_explore::SchedulerLink::Received::end) return std::nullopt;
    if (received != race_explore::SchedulerLink::Received::message) continue;
    if (auto now = race_explore::parse_time(message)) return now;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    complain("usage: race_explore_tracer <product-path> <product-args...>");
    return tracer_failure;
  }
  const std::vector<std::string> command(argv + 1, argv + argc);
  race_explore::InheritedSignals inherited{};
  platform::OwnedHandle child_signals = watch_child_signals(inherited);
  if (!child_signals.is_open()) {
    complain(platform::describe_error(platform::last_system_error(), "cannot watch for SIGCHLD"));
    return tracer_failure;
  }

  const std::string home = platform::get_environment_variable("HOME").value_or("");
  const std::filesystem::path socket_path =
      home.empty() ? std::filesystem::path() : std::filesystem::path(home) / ".race_explore.sock";
  std::optional<race_explore::SchedulerLink> link;
  if (!connect_scheduler(socket_path, command.size() > 1 ? command[1] : "", link)) {
    return tracer_failure;
  }
  // Before the product starts, and after the hello: the scheduler lets nothing go while a
  // tracer it has heard from has yet to start its product.
  if (const std::string failed = race_explore::settle_whole_input(command); !failed.empty()) {
    complain(failed);
    return tracer_failure;
  }
  auto watch = race_explore::make_watch(
      home, platform::get_environment_variable("RACE_EXPLORE_WATCH").value_or(""));

  std::optional<race_explore::VirtualNow> clock;
  if (platform::get_environment_variable("RACE_EXPLORE_TIME").value_or("") == "virtual") {
    clock = link ? first_time(*link) : race_explore::real_now();
    if (!clock) {
      complain("the scheduler at " + socket_path.string() + " sent no time for virtual time");
      return tracer_failure;
    }
  }
  // The filter is built before the fork: the child only installs it.
  if (const std::string failed = race_explore::prepare_product_filter(clock.has_value());
      !failed.empty()) {
    complain("cannot build the product's filter: " + failed);
    return tracer_failure;
  }
  // The tracer and its product on one processor: every call the filter stops is a hand-over
  // between the two, which costs several times as much across processors as on one. The
  // product inherits the affinity, and may set its own.
  if (const int processor = ::sched_getcpu(); processor >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    (void)::sched_setaffinity(0, sizeof one, &one);
  }
  auto launched = race_explore::launch_product(command, inherited, clock.has_value());
  if (const auto* failed = std::get_if<race_explore::LaunchFailure>(&launched)) {
    if (!failed->untraceable) {
      complain(platform::describe_error(failed->error, "cannot start " + command[0]));
      return start_failure;
    }
    // No product runs here untraced: the scheduler hears why, so that no verdict is given.
    const std::string reason = "ptrace refused: " + failed->error.message();
    complain("the product cannot be traced: " + reason);
    if (link) (void)link->send(race_explore::untraceable_message(reason));
    return tracer_failure;
  }
  auto* product = &std::get<race_explore::LaunchedProduct>(launched);
  race_explore::Tracer tracer(product->pid, std::move(watch), std::move(link),
                              std::move(child_signals), clock);
  const race_explore::RunEnd end = tracer.run();
  if (!end.untimed.empty()) {
    complain("virtual time cannot answer " + end.untimed + "; the product was killed");
    return tracer_failure;
  }
  if (!end.foreign_abi.empty()) {
    complain("the product made a call through " + end.foreign_abi +
             ", which the tracer cannot read as an x86-64 call; the product was killed");
    return tracer_failure;
  }
  if (end.scheduler_gone) {
    complain("the scheduler at " + socket_path.string() + " has gone; the product was killed");
    return tracer_failure;
  }
  if (const std::error_code error = race_explore::start_error(*product)) {
    complain(platform::describe_error(error, "cannot start " + command[0]));
    return start_failure;
  }
  return end_as(end.status.value_or(0));
}
