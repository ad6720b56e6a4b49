// The tracer end to end: a scheduler of the test's own listens on the socket in a home of
// the test's, and the tracer runs a product that follows a script of system calls
// (traced_child.cpp), so that every report can be compared with the call that caused it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace race_explore_tests {
namespace {

namespace fs = std::filesystem;
using Message = std::vector<std::string>;

// A message's fields, as the tracer joins them with TABs.
Message split(const std::string& text) {
  Message fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(text.substr(start, tab - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

// The scheduler's end: listens at <home>/.race_explore.sock and takes one tracer.
class FakeScheduler {
 public:
  explicit FakeScheduler(const fs::path& home)
      : listening_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (home / ".race_explore.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd(listening_), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd(listening_), 1), 0);
  }

  // The next message's fields; none once the tracer has closed its end. The bound only
  // keeps a broken tracer from hanging the suite.
  Message next() {
    if (!connection_.is_open()) {
      if (!wait_readable(listening_)) return {};
      connection_.reset(::accept4(fd(listening_), nullptr, nullptr, SOCK_CLOEXEC));
    }
    if (!wait_readable(connection_)) return {};
    char buffer[8192];
    const ssize_t got = ::recv(fd(connection_), buffer, sizeof(buffer), 0);
    if (got <= 0) return {};
    return split(std::string(buffer, static_cast<std::size_t>(got)));
  }

  // The next op message, past any others; none once the tracer has closed its end.
  Message next_op() {
    Message m = next();
    while (!m.empty() && m[0] != "op") m = next();
    return m;
  }

  void go(const std::string& tid) {
    const std::string message = "go\t" + tid;
    EXPECT_EQ(::send(fd(connection_), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }

  void hang_up() { connection_.reset(); }

 private:
  static int fd(const platform::OwnedHandle& handle) { return static_cast<int>(handle.get()); }
  static bool wait_readable(const platform::OwnedHandle& handle) {
    pollfd polled{fd(handle), POLLIN, 0};
    const bool ready = ::poll(&polled, 1, 60'000) == 1;
    EXPECT_TRUE(ready) << "no message from the tracer in a minute";
    return ready;
  }

  platform::OwnedHandle listening_;
  platform::OwnedHandle connection_;
};

struct Finished {
  std::int32_t exit_code = -1;
  std::optional<int> signal;
  std::string out;
  std::string err;
};

// What a run told the scheduler, every operation released as it came.
struct TracedRun {
  std::vector<Message> messages;
  Finished finished;
  // "call path detail" of each op, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> found;
    for (const Message& m : messages) {
      if (m.size() == 6 && m[0] == "op") found.push_back(m[3] + " " + m[4] + " " + m[5]);
    }
    return found;
  }
  // The messages of one kind.
  std::vector<Message> all(const std::string& kind) const {
    std::vector<Message> found;
    for (const Message& m : messages) {
      if (m[0] == kind) found.push_back(m);
    }
    return found;
  }
};

class Tracer : public ::testing::Test {
 protected:
  // The tracer running `command` (the product's path and arguments) in the test's home.
  platform::Process start_tracer(std::vector<std::string> command,
                                 std::vector<platform::EnvSetting> environment = {},
                                 platform::Stdio stdin_mode = platform::Stdio::null_device) {
    environment.push_back({"HOME", home_.path().string()});
    // LeakSanitizer checks a program at its end by tracing it, which a traced program
    // cannot allow: under AddressSanitizer the products run without that check (and so
    // does the tracer, which shares their environment).
    const std::string asan = platform::get_environment_variable("ASAN_OPTIONS").value_or("");
    environment.push_back({"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0"});
    auto process = platform::Process::start({.program = RACE_EXPLORE_TRACER_PATH,
                                             .arguments = std::move(command),
                                             .environment = std::move(environment),
                                             .stdin_mode = stdin_mode,
                                             .stdout_mode = platform::Stdio::pipe,
                                             .stderr_mode = platform::Stdio::pipe});
    EXPECT_TRUE(process) << process.error().message();
    return std::move(*process);
  }

  // The tracer running the test product with `steps`.
  platform::Process start(std::vector<std::string> steps,
                          std::vector<platform::EnvSetting> environment = {}) {
    steps.insert(steps.begin(), TRACED_CHILD_PATH);
    return start_tracer(std::move(steps), std::move(environment));
  }

  static Finished finish(platform::Process& process) {
    Finished finished;
    auto output = platform::read_both_to_end(process.stdout_pipe(), process.stderr_pipe());
    if (output) {
      finished.out = output->first;
      finished.err = output->second;
    }
    finished.exit_code = process.wait().value_or(-1);
    finished.signal = process.end_signal();
    return finished;
  }

  // Follows a started tracer to its end, the scheduler releasing every operation as soon
  // as it arrives.
  static TracedRun release_all(FakeScheduler& scheduler, platform::Process& process) {
    TracedRun run;
    for (Message m = scheduler.next(); !m.empty(); m = scheduler.next()) {
      if (m[0] == "op" && m.size() == 6) scheduler.go(m[2]);
      run.messages.push_back(std::move(m));
    }
    run.finished = finish(process);
    return run;
  }

  TracedRun run_releasing_all(const std::vector<std::string>& steps,
                              std::vector<platform::EnvSetting> environment = {}) {
    FakeScheduler scheduler(home_.path());
    auto process = start(steps, std::move(environment));
    return release_all(scheduler, process);
  }

  fs::path home() const { return home_.path(); }

  platform::TempDir home_ = platform::TempDir::create().value();
};

TEST_F(Tracer, ReportsTheVisibleOperationsInOrderAndNothingElse) {
  fs::create_directory(home() / "sub");
  const TracedRun run =
      run_releasing_all({"create:a", "reopen:a", "append:a:xyz", "rename:a:b", "unlink:missing",
                         "folder:sub", "say:hello", "empty", "gather:abcd", "read:b", "mkdir:sub",
                         "mkdir:d", "rmdir:d", "rmdir:nothing", "unlink:b"});
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  EXPECT_EQ(run.finished.out, "helloabcd");
  const std::vector<std::string> expected = {
      "openat a write,create", "openat a write", "write a 3",   "renameat a b", "write <stdout> 5",
      "writev <stdout> 4",     "openat b read",  "mkdirat d -", "rmdir d -",    "unlinkat b -"};
  EXPECT_EQ(run.ops(), expected);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages[0][0], "hello");
  EXPECT_EQ(run.messages[0].at(2), "create:a");  // the product's first argument
}

TEST_F(Tracer, EachReleasedOperationReportsItsResult) {
  const TracedRun run = run_releasing_all({"create:a", "rename:a:b", "unlink:b"});
  const auto done = run.all("done");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_GE(std::stoi(done[0].at(3)), 0);  // the new descriptor
  EXPECT_EQ(done[1].at(3), "0");
  EXPECT_EQ(done[2].at(3), "0");
}

TEST_F(Tracer, AHeldOperationHappensOnlyAfterItsGo) {
  FakeScheduler scheduler(home());
  auto process = start({"create:held"});
  const Message m = scheduler.next_op();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[4], "held");
  EXPECT_FALSE(fs::exists(home() / "held"));
  scheduler.go(m[2]);
  const Message done = scheduler.next();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[0], "done");
  EXPECT_EQ(done[2], m[2]);
  EXPECT_TRUE(fs::exists(home() / "held"));
  while (!scheduler.next().empty()) {
  }
  EXPECT_EQ(finish(process).exit_code, 0);
}

TEST_F(Tracer, AForkedChildIsTracedAndReported) {
  const TracedRun run = run_releasing_all({"fork:c"});
  const auto spawns = run.all("spawn");
  ASSERT_EQ(spawns.size(), 2u);
  const std::string main = spawns[0].at(1);
  EXPECT_EQ(spawns[0].at(2), "0");
  const std::string child = spawns[1].at(1);
  EXPECT_EQ(spawns[1].at(2), main);
  const auto ops = run.all("op");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].at(1), child);
  EXPECT_EQ(ops[0].at(4), "c");
  const auto exits = run.all("exit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0], (Message{"exit", child, "exit 0"}));
  EXPECT_EQ(exits[1], (Message{"exit", main, "exit 0"}));
}

TEST_F(Tracer, AThreadsOperationsCountForItsProcess) {
  const TracedRun run = run_releasing_all({"thread:t"});
  EXPECT_EQ(run.all("spawn").size(), 1u);
  const auto ops = run.all("op");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].at(1), run.all("spawn").at(0).at(1));
  EXPECT_NE(ops[0].at(2), ops[0].at(1));
}

TEST_F(Tracer, AWatchedFolderOutsideTheHomeIsNamedAbsolutely) {
  const auto watched = platform::TempDir::create().value();
  const auto unwatched = platform::TempDir::create().value();
  const std::string inside = fs::canonical(watched.path()) / "w";
  const std::string outside = (unwatched.path() / "u").string();
  const TracedRun run =
      run_releasing_all({"create:" + inside, "create:" + outside},
                        {{"RACE_EXPLORE_WATCH", "/nowhere:" + watched.path().string()}});
  EXPECT_EQ(run.ops(), std::vector<std::string>{"openat " + inside + " write,create"});
}

TEST_F(Tracer, TheProductsExitCodeIsPassedOn) {
  EXPECT_EQ(run_releasing_all({"exit:7"}).finished.exit_code, 7);
}

TEST_F(Tracer, TheSignalThatEndedTheProductEndsTheTracer) {
  const TracedRun run = run_releasing_all({"signal:15"});
  EXPECT_EQ(run.finished.signal, 15);
  EXPECT_EQ(run.all("exit").back().at(2), "signal 15");
}

TEST_F(Tracer, WithoutASocketEveryOperationIsReleasedAtOnce) {
  auto process = start({"create:a", "say:hi"});
  const Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.out, "hi");
  EXPECT_TRUE(fs::exists(home() / "a"));
}

TEST_F(Tracer, IoUringSetupFailsWithEnosysAndIsReportedOnce) {
  const TracedRun run = run_releasing_all({"uring", "uring"});
  EXPECT_EQ(run.finished.out, "io_uring_setup errno 38\nio_uring_setup errno 38\n");
  const auto refused = run.all("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at(1), run.all("spawn").at(0).at(1));
  EXPECT_EQ(refused[0].at(2), "io_uring_setup");
}

TEST_F(Tracer, TheSchedulersEndKillsTheProduct) {
  FakeScheduler scheduler(home());
  auto process = start({"create:never"});
  ASSERT_FALSE(scheduler.next_op().empty());
  scheduler.hang_up();
  const Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 125);
  EXPECT_FALSE(fs::exists(home() / "never"));
}

TEST_F(Tracer, AProductThatCannotStartIsReported) {
  auto process = start_tracer({(home() / "no-such-product").string()});
  const Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 127);
  EXPECT_TRUE(finished.err.starts_with("race_explore_tracer: cannot start ")) << finished.err;
}

TEST_F(Tracer, TheStandInsSendIsItsDraftWrittenThenRenamedIntoTheQueue) {
  const fs::path mailbox = home() / ".qev" / "joxery" / "L";
  for (const char* sub : {"incoming", "queue", "claimed", "sync"}) {
    fs::create_directories(mailbox / sub);
  }
  ASSERT_FALSE(platform::write_file(mailbox / "session", "s1"));
  FakeScheduler scheduler(home());
  auto process = start_tracer({JOX_STANDIN_PATH, "send", "L", "s"},
                              {{"QEV_HOME", (home() / ".qev").string()}}, platform::Stdio::pipe);
  ASSERT_FALSE(process.stdin_pipe().write_all("body\n"));
  process.stdin_pipe().close();
  const TracedRun run = release_all(scheduler, process);
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  EXPECT_EQ(run.messages.at(0).at(2), "send");
  const auto ops = run.all("op");
  ASSERT_EQ(ops.size(), 3u) << testing::PrintToString(run.ops());
  const std::string draft = ops[0].at(4);
  EXPECT_TRUE(draft.starts_with(".qev/joxery/L/incoming/") && draft.ends_with(".part")) << draft;
  EXPECT_EQ(ops[0].at(5), "write,create,truncate");
  EXPECT_EQ(ops[1], (Message{"op", ops[0][1], ops[0][2], "write", draft, "4"}));
  EXPECT_EQ(ops[2].at(4), draft);
  EXPECT_TRUE(ops[2].at(5).starts_with(".qev/joxery/L/queue/")) << ops[2].at(5);
}

}  // namespace
}  // namespace race_explore_tests
