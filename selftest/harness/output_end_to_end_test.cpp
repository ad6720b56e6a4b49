// The harness seen from outside, at the edges of its output: colour devices, a standard
// output that fails, a thread that cannot start, and the slow-test notice.
#include <fstream>
#include <regex>

#include "platform/file.h"
#include "platform/temp_dir.h"
#include "selftest/harness/fixture_run.h"
#include "selftest/support/os.h"

namespace harness_end_to_end {
namespace {

TEST(HarnessEndToEnd, ColourDevices) {
  // No description, but a mintty console: the built-in eight colours.
  Finished finished =
      run({"a_", "--color", "always"}, {{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}});
  EXPECT_NE(finished.out.find("test a_pass_quick ... \x1b[32mok\x1b[0m\n"), std::string::npos)
      << finished.out;
  // Colour off, and auto on a pipe, leave the words plain.
  for (const char* choice : {"never", "auto"}) {
    finished =
        run({"a_", "--color", choice}, {{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}});
    EXPECT_EQ(finished.out.find('\x1b'), std::string::npos) << choice;
  }
}

// The Windows build reads no terminal descriptions.
#ifndef _WIN32
TEST(HarnessEndToEnd, ColourDevices_TerminalDescription) {
  // A terminal description from the system's database: its setaf and sgr0.
  Finished finished = run({"a_", "--color", "always"}, {{"TERM", "xterm"}});
  EXPECT_NE(finished.out.find("test a_pass_quick ... \x1b[32mok\x1b(B\x1b[m\n"), std::string::npos)
      << finished.out;
  EXPECT_NE(finished.out.find("test result: \x1b[32mok\x1b(B\x1b[m. 1 passed"), std::string::npos);
  // A description without colours writes no colour sequence.
  finished = run({"a_", "--color", "always"}, {{"TERM", "dumb"}});
  EXPECT_NE(finished.out.find("test a_pass_quick ... ok\n"), std::string::npos) << finished.out;
  finished = run({"a_", "--color", "never"}, {{"TERM", "xterm"}});
  EXPECT_EQ(finished.out.find('\x1b'), std::string::npos);
}
#endif

TEST(HarnessEndToEnd, ColourAlwaysIntoAFileOrPipeWritesPlainWords) {
  // Neither a description nor mintty: the console device, on Windows, whose standard output
  // is no console here. The words come out plain and the run reports its pass.
  const Finished finished =
      run({"a_", "--color", "always"}, {{"TERM", "no-such-terminal"}, {"MSYSCON", ""}});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.err, "");
  EXPECT_TRUE(std::regex_match(
      finished.out, std::regex("\nrunning 1 test\ntest a_pass_quick \\.\\.\\. ok\n\n"
                               "test result: ok\\. 1 passed; 0 failed; 0 ignored; 0 measured; "
                               "7 filtered out" +
                               summary_tail)))
      << finished.out;
}

TEST(HarnessEndToEnd, OutputErrorsEndTheRunWith101) {
  Finished finished = run({"a_"}, {}, Stdout::closed);
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.err.rfind("error: ", 0), 0u) << finished.err;
  EXPECT_NE(finished.err.find("os error"), std::string::npos) << finished.err;
  finished = run({"--list"}, {}, Stdout::closed);
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.err.rfind("error: io error when listing tests: ", 0), 0u) << finished.err;
}

// Windows has no device that is always full.
#ifndef _WIN32
TEST(HarnessEndToEnd, OutputErrors_FullDisk) {
  const Finished finished = run({"a_"}, {{"FIXTURE_FULL_STDOUT", "1"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.err.rfind("error: ", 0), 0u) << finished.err;
  EXPECT_NE(finished.err.find("No space left on device"), std::string::npos) << finished.err;
}
#endif

TEST(HarnessEndToEnd, AThreadThatCannotStartStopsTheRunUnlessItIsTheThreadLimit) {
  Finished finished = run({"--exact", "a_pass_quick"}, {{"FIXTURE_FAIL_THREAD_START", "refused"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.err.rfind("fatal error: failed to spawn thread to run test: ", 0), 0u)
      << finished.err;
  // At the thread limit the test runs on the harness's own thread instead.
  finished = run({"--exact", "a_pass_quick"}, {{"FIXTURE_FAIL_THREAD_START", "limit"}});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_NE(finished.out.find("test a_pass_quick ... ok\n"), std::string::npos) << finished.out;
}

TEST(HarnessEndToEnd, SlowTestIsReportedOnceOnSeveralThreads) {
  // The notice is brought forward to 300 ms for a test of 1.5 s, which starts its sleep
  // only once the quick test has returned; the quick test's line may still come before or
  // after the notice, depending on when the main thread gets to it.
  const Finished finished =
      run({"--exact", "d_slow_sleeps", "a_pass_quick", "e_prints_hello", "--test-threads", "2"},
          {{"FIXTURE_SLOW_MS", "1500"},
           {"FIXTURE_SLOW_TEST_AFTER_MS", "300"},
           {"FIXTURE_SLOW_AFTER_QUICK", "1"}});
  EXPECT_EQ(finished.exit_code, 0);
  const std::string slow = "test d_slow_sleeps has been running for over 60 seconds\n";
  const std::size_t at = finished.out.find(slow);
  ASSERT_NE(at, std::string::npos) << finished.out;
  EXPECT_EQ(finished.out.find(slow, at + 1), std::string::npos);
  const std::size_t ok = finished.out.find("test d_slow_sleeps ... ok\n");
  ASSERT_NE(ok, std::string::npos) << finished.out;
  ASSERT_GE(ok, at + slow.size()) << finished.out;
  const std::string between = finished.out.substr(at + slow.size(), ok - at - slow.size());
  for (const char* allowed : {"", "test a_pass_quick ... ok\n", "test e_prints_hello ... ok\n",
                              "test a_pass_quick ... ok\ntest e_prints_hello ... ok\n",
                              "test e_prints_hello ... ok\ntest a_pass_quick ... ok\n"}) {
    if (between == allowed) return;
  }
  ADD_FAILURE() << "between the notice and its test's line: " << between;
}

}  // namespace
}  // namespace harness_end_to_end
