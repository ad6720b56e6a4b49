// The tracer end to end: a scheduler of the test's own listens on the socket in a home of
// the test's, and the tracer runs a product that follows a script of system calls
// (traced_child.cpp), so that every report can be compared with the call that caused it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "race_explore/tracer/protocol.h"
#include "selftest/race_explore/tracer_fixture.h"

namespace race_explore_tests {
namespace {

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

// A write to the standard output carries its first bytes, up to the bound, for the
// scheduler to find the token in; a write to a file carries none.
TEST_F(Tracer, AWriteToTheStandardOutputCarriesItsFirstBytes) {
  const std::string long_line(race_explore::written_bytes_bound + 100, 'x');
  const TracedRun run = run_releasing_all(
      {"create:a", "append:a:xyz", "say:hello", "gather:abcd", "say:" + long_line});
  const auto ops = run.all("op");
  // The create, the append's open and its write, then the three writes to the output.
  ASSERT_EQ(ops.size(), 6u) << testing::PrintToString(run.ops());
  EXPECT_EQ(ops[2].size(), 8u);
  EXPECT_EQ(ops[3].at(8), "hello");
  EXPECT_EQ(ops[4].at(8), "abcd");
  EXPECT_EQ(ops[5].at(8), long_line.substr(0, race_explore::written_bytes_bound));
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
  ASSERT_EQ(m.size(), 8u);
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

// The input of hook-check (and of send) is whole before the product starts: while the
// input is open the tracer waits on it with no child, and the product finds it ended, all
// of it there. Other commands keep their standard input as it is.
TEST_F(Tracer, TheInputOfACommandThatReadsItWholeIsWholeBeforeItsProductStarts) {
  auto process =
      start_tracer({TRACED_CHILD_PATH, "hook-check", "input"}, {}, platform::Stdio::pipe);
  ASSERT_FALSE(process.stdin_pipe().write_all("{\"session_id\":"));
  // Until the tracer sleeps in a wait on a descriptor, or has started its product. Its
  // children are read after its state: a product started before the tracer was seen
  // waiting is among them.
  const auto pid = process.id();
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  bool waits = false;
  std::string started;
  while (platform::monotonic_now() < deadline && !waits && started.empty()) {
    const auto status = platform::process_status(pid);
    const std::string channel = platform::process_wait_channel(pid).value_or("");
    waits =
        status && status->state == 'S' &&
        (channel.find("poll") != std::string::npos || channel.find("pipe") != std::string::npos);
    started = platform::read_file(children).value_or("");
    if (!waits) platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(waits);
  EXPECT_EQ(started, "") << "the product started before its input had ended";
  ASSERT_FALSE(process.stdin_pipe().write_all("\"s\"}"));
  process.stdin_pipe().close();
  const Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.out, "ended {\"session_id\":\"s\"}\n");

  // Another command's input is the product's own: open while the test holds it open.
  auto other = start_tracer({TRACED_CHILD_PATH, "input"}, {}, platform::Stdio::pipe);
  std::string first(5, '\0');
  const auto got = other.stdout_pipe().read_some(first.data(), first.size());
  ASSERT_TRUE(got);
  first.resize(*got);
  EXPECT_EQ(first, "open ");
  ASSERT_FALSE(other.stdin_pipe().write_all("later"));
  other.stdin_pipe().close();
  const Finished kept = finish(other);
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(first + kept.out, "open later\n");
}

TEST_F(Tracer, IoUringSetupFailsWithEnosysAndIsReportedOnce) {
  const TracedRun run = run_releasing_all({"uring", "uring"});
  EXPECT_EQ(run.finished.out, "io_uring_setup errno 38\nio_uring_setup errno 38\n");
  const auto refused = run.all("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at(1), run.all("spawn").at(0).at(1));
  EXPECT_EQ(refused[0].at(2), "io_uring_setup");
}

// A start that no tracer would follow is refused, through either call, and the scheduler
// hears which process asked; the product goes on.
TEST_F(Tracer, AnUntracedCloneIsRefusedAndReported) {
  const TracedRun run = run_releasing_all({"untraced", "untraced3", "fork:c"});
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  EXPECT_EQ(run.finished.out, "clone errno 1\nclone3 errno 1\n");
  const std::string main = run.all("spawn").at(0).at(1);
  EXPECT_EQ(run.all("escaped"),
            (std::vector<Message>{{"escaped", main, "clone with CLONE_UNTRACED"},
                                  {"escaped", main, "clone3 with CLONE_UNTRACED"}}));
  // A plain fork is no escape.
  EXPECT_EQ(run.all("spawn").size(), 2u);
}

// Where ptrace is refused, the tracer says so, tells the scheduler, and runs nothing.
TEST_F(Tracer, AProductThatCannotBeTracedIsReportedAndNotRun) {
  wrapper_ = {NO_PTRACE_PATH};
  const TracedRun run = run_releasing_all({"create:never"});
  EXPECT_EQ(run.finished.exit_code, 125);
  const std::string reason = "ptrace refused: Operation not permitted";
  EXPECT_EQ(run.finished.err,
            "race_explore_tracer: the product cannot be traced: " + reason + "\n");
  EXPECT_EQ(run.all("untraceable"), (std::vector<Message>{{"untraceable", reason}}));
  EXPECT_FALSE(fs::exists(home() / "never"));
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
  // The check that the listener is set up, then the draft written and renamed.
  ASSERT_EQ(ops.size(), 4u) << testing::PrintToString(run.ops());
  EXPECT_EQ(run.ops().front(), "newfstatat .qev/joxery/L/session -");
  EXPECT_EQ(ops[0].at(6), "read");
  const std::string draft = ops[1].at(4);
  EXPECT_TRUE(draft.starts_with(".qev/joxery/L/incoming/") && draft.ends_with(".part")) << draft;
  EXPECT_EQ(ops[1].at(5), "write,create,truncate");
  EXPECT_EQ(Message(ops[2].begin(), ops[2].begin() + 7),
            (Message{"op", ops[1][1], ops[1][2], "write", draft, "4", "change"}));
  // The write's file is the one the open made: one identity, which the rename names too.
  const std::string file = ops[2].at(7);
  EXPECT_TRUE(file.starts_with("i:")) << file;
  EXPECT_NE(ops[3].at(7).find(file), std::string::npos) << ops[3].at(7);
  EXPECT_EQ(ops[3].at(4), draft);
  EXPECT_TRUE(ops[3].at(5).starts_with(".qev/joxery/L/queue/")) << ops[3].at(5);
}

}  // namespace
// Under virtual time the product finds no vDSO and reads the clocks through system calls
// the tracer answers; a sleep of 10 s returns at once, every clock 10 s on, exactly (a real
// sleep is never exact to the nanosecond). A wait with a timeout is refused; one without
// time, or with a zero timeout, runs.
TEST_F(Tracer, VirtualTimeAnswersTheClocksAndSleepsAndRefusesTimeouts) {
  const struct {
    const char* time;
    const char* step;
    std::int32_t exit_code;
    const char* out;
    const char* err;
  } cases[] = {
      {"virtual", "clock:10000", 0,
       "vdso absent monotonic 10000000000 realtime 10000000000 gettimeofday 10000000 time 10\n",
       ""},
      {"real", "clock:0", 0, "vdso present", ""},
      {"virtual", "poll:0", 0, "polled\n", ""},
      {"virtual", "poll:5", 125, "",
       "race_explore_tracer: virtual time cannot answer poll with a timeout; the product was "
       "killed\n"},
  };
  for (const auto& c : cases) {
    auto process = start({c.step}, {{"RACE_EXPLORE_TIME", c.time}});
    const Finished finished = finish(process);
    EXPECT_EQ(finished.exit_code, c.exit_code) << c.step << finished.err;
    EXPECT_TRUE(finished.out.starts_with(c.out)) << c.time << " " << c.step << ": " << finished.out;
    EXPECT_EQ(finished.err, c.err) << c.step;
  }
}

// With a scheduler, the product starts from the clock the scheduler sends in answer to the
// hello, and its sleep waits, held by the tracer, until the scheduler moves the clock to
// the sleep's wake time.
TEST_F(Tracer, AVirtualSleepEndsWhenTheSchedulersClockReachesItsWakeTime) {
  FakeScheduler scheduler(home());
  auto process = start({"clock:2500"}, {{"RACE_EXPLORE_TIME", "virtual"}});
  ASSERT_EQ(scheduler.next().at(0), "hello");
  scheduler.send("time\t1000\t5000");
  Message sleep = scheduler.next();
  while (!sleep.empty() && sleep[0] != "sleep") sleep = scheduler.next();
  ASSERT_EQ(sleep.size(), 4u);
  EXPECT_EQ(sleep[3], "2500001000");
  scheduler.send("time\t2500000999\t2500004999");  // short of it: the thread sleeps on
  scheduler.send("time\t2500001000\t2500005000");
  // The product's print is an operation of its own.
  for (Message m = scheduler.next(); !m.empty(); m = scheduler.next()) {
    if (m[0] == "op" && m.size() >= 6) scheduler.go(m[2]);
  }
  const Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.out,
            "vdso absent monotonic 2500000000 realtime 2500000000 gettimeofday 2500000 time 2\n");
}

}  // namespace race_explore_tests

namespace race_explore_tests {
namespace {

// The kind and the text of each op a run told, "read|change call path detail".
std::vector<std::string> kinds_and_ops(const TracedRun& run) {
  std::vector<std::string> found;
  for (const Message& m : run.all("op")) {
    if (m.size() >= 8) found.push_back(m[6] + " " + m[3] + " " + m[4] + " " + m[5]);
  }
  return found;
}

// What real products do to the state they share, each as the operation the scheduler is
// told of: the checks, reads and listings beside the opens, the changes beside the data,
// the locks and the closes that may let one go, the channels, and paths spelled through
// the process's own /proc/self. A second read of what no one changed meanwhile is let go
// without the scheduler, and a check that finds nothing is no operation.
TEST_F(Tracer, WhatRealProductsDoToTheirStateIsEachAnOperation) {
  fs::create_directory(home() / "q");
  const struct {
    std::vector<std::string> steps;
    std::vector<std::string> ops;
  } cases[] = {
      {{"stat:q/m", "create:q/m", "stat:q/m", "lstat:q/m", "access:q/m"},
       {"change openat q/m write,create", "read newfstatat q/m -"}},
      {{"create:q/m", "list:q", "readall:q/m"},
       {"change openat q/m write,create", "read read q -", "read openat q/m read"}},
      {{"create:q/m", "chmod:q/m", "punch:q/m"},
       {"change openat q/m write,create", "change fchmodat q/m -", "change openat q/m read-write",
        "change fallocate q/m -"}},
      {{"create:q/m", "flock:q/m"},
       {"change openat q/m write,create", "change openat q/m read-write",
        "change flock q/m exclusive", "change close q/m -"}},
      {{"create:q/m", "lockf:q/m"},
       {"change openat q/m write,create", "change openat q/m read-write",
        "change fcntl q/m F_SETLKW,write", "change close q/m -"}},
      {{"create:q/m", "link:q/m:q/n", "procfd:q:n"},
       {"change openat q/m write,create", "change linkat q/m q/n", "change unlinkat q/n -"}},
      {{"bind:q/s", "sendto:q/s"}, {"change bind q/s -", "change sendto q/s -"}},
      // An answer to an autobound address reaches the socket of the process holding it;
      // a receive that cannot wait and finds nothing takes nothing.
      {{"reply:q/s"},
       {"change bind q/s -", "change sendto q/s -", "change recvfrom q/s -",
        "change sendto @<pid:0> -", "change recvfrom @<pid:0> -"}},
  };
  for (const auto& one : cases) {
    fs::remove_all(home() / "q");
    fs::remove(home() / ".race_explore.sock");
    fs::create_directory(home() / "q");
    const TracedRun run = run_releasing_all(one.steps);
    EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
    // The process holding a socket is named by its pid, written here as 0.
    std::vector<std::string> found = kinds_and_ops(run);
    for (std::string& op : found) {
      if (const std::size_t at = op.find("@<pid:"); at != std::string::npos) {
        op.replace(at + 6, op.find('>', at) - at - 6, "0");
      }
    }
    EXPECT_EQ(found, one.ops) << testing::PrintToString(one.steps);
    EXPECT_TRUE(run.all("unmodelled").empty()) << testing::PrintToString(run.all("unmodelled"));
  }
}

// A look at a missing path is no operation, but the scheduler hears of it once, with the
// entry it found missing: a polling pass that looks again, by any call, tells nothing new.
TEST_F(Tracer, ALookAtAMissingPathIsToldOnce) {
  const TracedRun run = run_releasing_all({"stat:m", "access:m", "stat:m", "create:m"});
  const auto looks = run.all("looked");
  ASSERT_EQ(looks.size(), 1u) << testing::PrintToString(looks);
  ASSERT_EQ(run.all("op").size(), 1u) << testing::PrintToString(run.ops());
  const std::string entry = race_explore::decode_message(looks[0].at(2)).front();
  EXPECT_TRUE(entry.starts_with("e:") && entry.ends_with("/m")) << entry;
  // The create that follows makes what was missing: the same entry.
  EXPECT_NE(run.all("op")[0].at(7).find(entry), std::string::npos);
}

// A hard link, a descriptor and a path reach one object: the same identity.
TEST_F(Tracer, APathAHardLinkAndADescriptorReachOneObject) {
  const TracedRun run = run_releasing_all({"create:m", "link:m:n", "stat:n", "punch:m"});
  const auto ops = run.all("op");
  ASSERT_EQ(ops.size(), 5u) << testing::PrintToString(run.ops());
  const auto inode_of = [](const Message& m) {
    // The field as it travels: its newlines escaped.
    for (const std::string& identity :
         race_explore::split_identities(race_explore::decode_message(m.at(7)).front())) {
      if (identity.starts_with("i:")) return identity;
    }
    return std::string();
  };
  const std::string file = inode_of(ops[2]);  // the stat of the link
  EXPECT_FALSE(file.empty()) << testing::PrintToString(ops);
  EXPECT_NE(ops[1].at(7).find(file), std::string::npos);  // the link made to it
  EXPECT_EQ(inode_of(ops[4]), file);                      // the fallocate by descriptor
}

// What the tracer cannot hold leaves the run without a verdict, named; a call through
// another ABI kills the product.
TEST_F(Tracer, WhatTheTracerCannotHoldIsNamed) {
  const struct {
    std::vector<std::string> steps;
    Message told;
  } cases[] = {
      {{"create:m", "shared:m"}, {"unmodelled", "mmap", "a shared mapping of `m`"}},
      {{"create:m", "handle:m"}, {"unmodelled", "name_to_handle_at", ""}},
      {{"inet"}, {"unmodelled", "connect", "to 127.0.0.1:9"}},
  };
  for (const auto& one : cases) {
    fs::remove(home() / "m");
    fs::remove(home() / ".race_explore.sock");
    const TracedRun run = run_releasing_all(one.steps);
    const auto told = run.all("unmodelled");
    ASSERT_EQ(told.size(), 1u) << testing::PrintToString(one.steps);
    EXPECT_EQ((Message{told[0][0], told[0].at(2), told[0].at(3)}), one.told);
  }
  // An open let go as reaching nothing of the run's that gives a descriptor of a file of
  // the run's all the same: the model missed it, and says so.
  fs::remove(home() / "m");
  fs::remove(home() / ".race_explore.sock");
  const TracedRun escaped = run_releasing_all({"create:m", "devfd:.:m"});
  EXPECT_EQ(escaped.finished.exit_code, 0) << escaped.finished.err;
  ASSERT_EQ(escaped.all("escape").size(), 1u) << testing::PrintToString(escaped.ops());
  EXPECT_EQ(escaped.all("escape")[0].at(2), "m");
  fs::remove(home() / "m");
  fs::remove(home() / ".race_explore.sock");
  const TracedRun gate = run_releasing_all({"create:m", "gate:m"});
  EXPECT_EQ(gate.finished.exit_code, 125) << gate.finished.err;
  ASSERT_EQ(gate.all("abi").size(), 1u);
  EXPECT_EQ(gate.all("abi")[0].at(2), "the 32-bit call gate (int 0x80)");
  EXPECT_TRUE(fs::exists(home() / "m"));
}

// A signal to a process that is not the tracer's own is an operation on that process.
TEST_F(Tracer, ASignalToAnotherProcessIsAnOperationOnIt) {
  const TracedRun run = run_releasing_all({"ping"});
  ASSERT_EQ(run.all("op").size(), 1u) << testing::PrintToString(run.ops());
  EXPECT_EQ(run.all("op")[0].at(3), "kill");
  EXPECT_EQ(run.all("op")[0].at(5), "0");
  EXPECT_EQ(run.all("op")[0].at(6), "read");
}

}  // namespace
}  // namespace race_explore_tests
