// The tracer end to end: a scheduler of the test's own listens on the socket in a home of
// the test's, and the tracer runs a product that follows a script of system calls
// (traced_child.cpp), so that every report can be compared with the call that caused it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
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
  EXPECT_EQ(ops[2].size(), 6u);
  EXPECT_EQ(ops[3].at(6), "hello");
  EXPECT_EQ(ops[4].at(6), "abcd");
  EXPECT_EQ(ops[5].at(6), long_line.substr(0, race_explore::written_bytes_bound));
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
