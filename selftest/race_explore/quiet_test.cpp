// The scheduler's quiet rule: which states of a process's threads keep the next release
// waiting, and which let it go at once; and the states as they are read from /proc.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/temp_dir.h"
#include "race_explore/scheduler.h"
#include "race_explore/scheduler_state.h"
#include "race_explore/tracer/protocol.h"
#include "selftest/platform/child_process.h"

namespace {

using race_explore::scheduling::Held;
using race_explore::scheduling::ThreadState;
using race_explore::scheduling::Tracee;

// The run's processes as the scheduler knows them: a wrapper (100), the child it started
// (101), and one that has ended (103).
const std::map<long, Tracee> tracees{
    {100, {.key = "L"}}, {101, {.key = "L/1"}}, {103, {.key = "L/2", .ended = true}}};

// A process is on its way to an operation while any of its threads may still get there
// without anything of the run's happening first; the next release waits for it, however
// long the machine takes.
TEST(QuietRule, AProcessIsOnItsWayWhileAThreadOfItMayStillReachAnOperation) {
  const std::vector<Held> held{{.pid = 100, .tid = "100"}};
  const struct {
    const char* what;
    std::vector<ThreadState> threads;
    bool on_its_way;
  } cases[] = {
      {"asleep", {{"100", 'S', "ep_poll", {}}}, false},
      {"running or waiting for a processor", {{"100", 'R', "", {}}}, true},
      {"in a wait no signal ends", {{"100", 'D', "folio_wait_bit_common", {}}}, true},
      {"in such a wait the kernel does not name", {{"100", 'D', "", {}}}, true},
      {"a vfork parent waiting for its child", {{"100", 'D', "wait_for_vfork_done", {}}}, false},
      {"stopped at the operation it is held at", {{"100", 't', "", {}}}, false},
      {"stopped for its tracer at anything else", {{"102", 't', "", {}}}, true},
      {"asleep, its child reported", {{"100", 'S', "do_wait", {101}}}, false},
      {"asleep, a child its tracer has yet to report", {{"100", 'S', "do_wait", {555}}}, true},
      {"one thread asleep, another running",
       {{"100", 'S', "futex", {}}, {"102", 'R', "", {}}},
       true},
      {"a thread that could not be read", {{"100", 0, "", {}}}, false},
      {"a thread that has ended", {{"100", 'Z', "", {}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::scheduling::on_its_way(c.threads, held, tracees), c.on_its_way)
        << c.what;
  }
}

// When every process is still, nothing can come that waiting would show, and the next
// operation goes at once: a process held at an operation with one thread, one whose
// released operation blocked while it still sleeps in it, or a wrapper of one thread
// asleep in a wait for its children, each traced and not ended.
TEST(QuietRule, OnlyAHeldOrBlockedProcessOfOneThreadOrAWrapperWaitingForItsChildrenIsStill) {
  using race_explore::scheduling::Waits;
  const struct {
    const char* what;
    std::vector<ThreadState> threads;
    Waits waits;
    bool still;
  } cases[] = {
      {"held, of one thread", {{"100", 't', "", {}}}, Waits::held, true},
      {"held, another thread of it asleep",
       {{"100", 't', "", {}}, {"102", 'S', "futex", {}}},
       Waits::held,
       false},
      {"held, but its threads gone", {}, Waits::held, false},
      {"blocked, asleep in the call", {{"100", 'S', "futex", {}}}, Waits::blocked, true},
      // Let go by a change released since, before its tracer has told of the call's end.
      {"blocked, but woken", {{"100", 'R', "", {}}}, Waits::blocked, false},
      {"blocked, but stopped after the call", {{"100", 't', "", {}}}, Waits::blocked, false},
      {"a wrapper waiting for its traced child",
       {{"100", 'S', "do_wait", {101}}},
       Waits::nothing,
       true},
      {"a wrapper waiting, a child not yet reported",
       {{"100", 'S', "do_wait", {101, 555}}},
       Waits::nothing,
       false},
      {"a wrapper waiting, a child that has ended",
       {{"100", 'S', "do_wait", {103}}},
       Waits::nothing,
       false},
      {"a wrapper of two threads",
       {{"100", 'S', "do_wait", {101}}, {"102", 'S', "futex", {}}},
       Waits::nothing,
       false},
      {"asleep on anything but its children",
       {{"100", 'S', "pipe_read", {101}}},
       Waits::nothing,
       false},
      {"waiting, with no children", {{"100", 'S', "do_wait", {}}}, Waits::nothing, false},
      {"running", {{"100", 'R', "", {101}}}, Waits::nothing, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::scheduling::is_still(c.threads, c.waits, tracees), c.still) << c.what;
  }
}

// A process that Linux shows ended while the scheduler has yet to hear of it from its
// tracer: what its end lets go (a hold until it ends, the command after it) is still to
// come, and a slow tracer must not make the hold look unmeetable.
TEST(QuietRule, AProcessEndedButNotYetToldOfIsStillToCome) {
  const struct {
    const char* what;
    std::vector<ThreadState> threads;
    bool ended_untold;
  } cases[] = {
      {"gone", {}, true},
      {"a zombie", {{"100", 'Z', "", {}}}, true},
      {"a thread that could not be read", {{"100", 0, "", {}}}, true},
      {"a zombie leader whose other thread runs",
       {{"100", 'Z', "", {}}, {"102", 'R', "", {}}},
       false},
      {"asleep", {{"100", 'S', "ep_poll", {}}}, false},
      {"stopped for its tracer", {{"100", 't', "", {}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::scheduling::has_ended_untold(c.threads), c.ended_untold) << c.what;
  }
}

// A child of the test's that spins (or sleeps, when not `spins`) until it is ended, as the
// test ends or before.
class SpinningChild {
 public:
  explicit SpinningChild(bool spins = true) : pid_(::fork()) {
    if (pid_ == 0) {
      // A loop with no effect may be compiled away; one that counts atomically may not.
      std::atomic<unsigned long> turns{0};
      for (;;) spins ? (void)turns.fetch_add(1, std::memory_order_relaxed) : (void)::pause();
    }
  }
  SpinningChild(const SpinningChild&) = delete;
  SpinningChild& operator=(const SpinningChild&) = delete;
  ~SpinningChild() { end(); }

  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -pid_;
  }

 private:
  pid_t pid_;
};

// The entry of `threads` for the thread `tid`; null when there is none.
const ThreadState* thread_of(const std::vector<ThreadState>& threads, long tid) {
  const auto found = std::find_if(threads.begin(), threads.end(), [tid](const ThreadState& one) {
    return one.tid == std::to_string(tid);
  });
  return found == threads.end() ? nullptr : &*found;
}

// What the rule is given is what /proc says: a child that spins is running, and the thread
// that started it lists it among its children, unknown to the scheduler until reported.
// (Under a sanitizer a process may have a thread of the runtime's besides.)
TEST(QuietRule, TheThreadsAreReadAsLinuxListsThem) {
  SpinningChild child;
  ASSERT_GT(child.pid(), 0);
  const std::vector<ThreadState> spinning = race_explore::scheduling::read_threads(child.pid());
  const ThreadState* spinner = thread_of(spinning, child.pid());
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->state, 'R');
  EXPECT_TRUE(race_explore::scheduling::on_its_way(spinning, {}, tracees));

  const std::vector<ThreadState> mine = race_explore::scheduling::read_threads(::getpid());
  const ThreadState* me = thread_of(mine, ::gettid());
  ASSERT_NE(me, nullptr);
  EXPECT_NE(std::find(me->children.begin(), me->children.end(), child.pid()), me->children.end());
  // Were this thread asleep, its child alone would keep it on its way.
  ThreadState asleep = *me;
  asleep.state = 'S';
  EXPECT_TRUE(race_explore::scheduling::on_its_way({asleep}, {}, tracees));
  // Under virtual time the clock waits for such a child likewise, until it is reported.
  EXPECT_TRUE(race_explore::scheduling::any_unreported(me->children, tracees));
  // Reported, with whatever else this thread has started before (a process supervisor).
  std::map<long, Tracee> reported = tracees;
  for (const long started : me->children) reported[started] = {.key = "X"};
  EXPECT_FALSE(race_explore::scheduling::any_unreported(me->children, reported));
  // Killed and not yet waited for, it is a zombie: ended, its end still to be told.
  const pid_t ended = child.pid();
  ::kill(ended, SIGKILL);
  siginfo_t exited{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &exited, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(
      race_explore::scheduling::has_ended_untold(race_explore::scheduling::read_threads(ended)));
  child.end();
  EXPECT_TRUE(race_explore::scheduling::read_threads(ended).empty());
}

// A tracer that ends with messages of the scheduler's unread leaves a reset on its socket,
// which Linux reports before the messages the tracer sent last: its product's end is among
// them, and what comes after that end (the next command, a hold until it) depends on it
// being heard. Here the send's tracer holds one operation, has it released, and tells of
// its product's end without reading the release.
TEST(SchedulerLink, WhatATracerSentBeforeItEndedIsHeardThoughItLeftMessagesUnread) {
  const auto home = platform::TempDir::create().value();
  race_explore::Scheduler scheduler(home.path(), {}, {});
  // Asleep: its one operation goes at once, or, were it of more threads (a sanitizer's
  // runtime), after the quiet time.
  SpinningChild product(false);
  ASSERT_GT(product.pid(), 0);
  platform::OwnedHandle link(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(link.is_open());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (home.path() / ".race_explore.sock").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::connect(static_cast<int>(link.get()), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address),
            0);
  const auto tell = [&link](const std::string& message) {
    return ::send(static_cast<int>(link.get()), message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
  };
  const pid_t pid = product.pid();
  ASSERT_TRUE(tell(race_explore::hello_message(::getpid(), "send")));
  ASSERT_TRUE(tell(race_explore::spawn_message(pid, 0)));
  ASSERT_TRUE(tell(race_explore::op_message(
      pid, pid,
      {.call = "openat", .path = "m", .detail = "write,create", .identities = {"i:1:2"}})));
  // Its only process is held at a change: the change is told first, and acked, and then it
  // goes at once; its release is left waiting here, unread.
  for (;;) {
    pollfd waiting{static_cast<int>(link.get()), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10'000), 1) << "the held operation was never released";
    char message[256];
    const ssize_t got = ::recv(static_cast<int>(link.get()), message, sizeof message, MSG_PEEK);
    ASSERT_GT(got, 0);
    const std::vector<std::string> fields =
        race_explore::decode_message(std::string_view(message, static_cast<std::size_t>(got)));
    if (fields.front() == "go") break;
    ASSERT_EQ(fields.front(), "changed");
    ASSERT_EQ(::recv(static_cast<int>(link.get()), message, sizeof message, 0), got);
    ASSERT_TRUE(tell(race_explore::ack_message()));
  }
  ASSERT_TRUE(tell(race_explore::exit_message(pid, 0)));
  link.reset();
  const race_explore::Trace trace = scheduler.finish();
  ASSERT_EQ(trace.released.size(), 1u);
  // The send's end was heard, one operation in.
  EXPECT_EQ(trace.send_ended, std::optional<std::size_t>(1));
}

// What a run of the test product with `step` under a scheduler of `settings` came to: how
// the product ended and what the scheduler released.
struct ScheduledRun {
  selftest::Finished finished;
  race_explore::Trace trace;
};

ScheduledRun run_scheduled(const std::string& step, race_explore::SchedulerSettings settings) {
  const auto home = platform::TempDir::create().value();
  race_explore::Scheduler scheduler(home.path(), {}, settings);
  std::vector<platform::EnvSetting> environment{
      {"HOME", home.path().string()},
      {"RACE_EXPLORE_TIME", settings.virtual_time ? "virtual" : "real"}};
  // LeakSanitizer cannot run in a traced process.
  const std::string asan = platform::get_environment_variable("ASAN_OPTIONS").value_or("");
  environment.push_back({"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0"});
  ScheduledRun run;
  run.finished = selftest::run({.program = RACE_EXPLORE_TRACER_PATH,
                                .arguments = {TRACED_CHILD_PATH, step},
                                .environment = environment,
                                .stdin_mode = platform::Stdio::null_device,
                                .stdout_mode = platform::Stdio::pipe,
                                .stderr_mode = platform::Stdio::pipe});
  run.trace = scheduler.finish();
  return run;
}

// The rule at work: a product's thread holds at its operation while another of its threads
// spins, looking for that operation's effect. The spinning thread is running, so the held
// operation waits until it has given up and reached an operation of its own: it never
// sees the effect. (Were it taken as quiet, or the held thread's process as still, the
// operation would go within the quiet time and the onlooker would see it.)
TEST(QuietRule, AHeldOperationWaitsForAnotherThreadOfItsProcessThatRuns) {
  const ScheduledRun run =
      run_scheduled("onlooker:flag:500", {.quiet = std::chrono::milliseconds(30)});
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  std::vector<std::string> released;
  for (const race_explore::Operation& operation : run.trace.released) {
    released.push_back(race_explore::operation_name(operation.process, operation.index) + " " +
                       operation.call + " " + operation.object);
  }
  EXPECT_EQ(released, (std::vector<std::string>{"X1 openat flag", "X2 openat flag.unseen"}));
  EXPECT_FALSE(run.trace.infeasible);
}

// Under virtual time the scheduler's clock moves only while every process waits: a thread
// that runs while another of its process sleeps sees it stand still, and the sleeper wakes
// only once that thread waits for it.
TEST(QuietRule, UnderVirtualTimeTheClockStandsStillWhileAThreadRuns) {
  const ScheduledRun run = run_scheduled(
      "sleeper:10000", {.quiet = std::chrono::milliseconds(30), .virtual_time = true});
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  EXPECT_EQ(run.finished.out, "moved 0\n");
  EXPECT_EQ(run.trace.untimed, std::vector<std::string>{});
}

}  // namespace
