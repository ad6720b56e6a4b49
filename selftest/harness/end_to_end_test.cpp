// The harness seen from outside: a program of synthetic tests run with various options,
// its reports, orders, exit statuses, listings and failure notices.
#include <fstream>
#include <regex>

#include "platform/file.h"
#include "platform/temp_dir.h"
#include "selftest/harness/fixture_run.h"
#include "selftest/support/os.h"

namespace harness_end_to_end {
namespace {

// Starts the fixture program as a child process and judges the harness by what leaves it: standard
// output, standard error and exit status. run() returns those three, and result_order() picks the
// test names out of the result lines. run() also sets one test thread, so the order of reports is
// fixed unless a test asks for more. The counts in the expected summaries come from the fixture's
// table of seven tests and one benchmark, so an entry added there changes the numbers here.
TEST(HarnessEndToEnd, SerialRunReportsInTableOrder) {
  const Finished finished = run({"--skip", "g_", "--skip", "bench"});
  EXPECT_EQ(finished.exit_code, 101);
  // Stops at the opening parenthesis of the failure notice, because what stands inside it is not
  // compared; the search below resumes at the closing one.
  const std::string expected_start =
      "\nrunning 6 tests\n"
      "test a_pass_quick ... ok\n"
      "test b_fail_check ... FAILED\n"
      "test c_ignored ... ignored, not today\n"
      "test d_slow_sleeps ... ok\n"
      "test e_prints_hello ... ok\n"
      "test f_thread_prints ... ok\n"
      "\nfailures:\n\n---- b_fail_check stdout ----\nbefore the failure\n\nthread 'b_fail_check' (";
  EXPECT_EQ(finished.out.substr(0, expected_start.size()), expected_start);
  // Two of the eight table entries are skipped, which leaves six: a, d, e and f pass, b fails and
  // c is ignored.
  EXPECT_TRUE(std::regex_search(
      finished.out,
      std::regex(
          R"(\) failed at selftest)" + separator + R"(harness)" + separator +
          R"(fixture_program\.cpp:\d+:\d+:\nfixture failure\nnote: set HARNESS_BACKTRACE=1 to see the backtrace of a failure\n\n\nfailures:\n    b_fail_check\n\ntest result: FAILED\. 4 passed; 1 failed; 1 ignored; 0 measured; 2 filtered out)" +
          summary_tail + "$")))
      << finished.out;
  // e_prints_hello writes to std::cerr as well, so an empty standard error shows that capture
  // covers both streams.
  EXPECT_EQ(finished.err, "");
}

TEST(HarnessEndToEnd, ParallelRunReportsInOrderOfCompletion) {
  // Three threads let d_slow_sleeps wait while the other two run; on a single thread it would hold
  // the place that e_prints_hello needs until its own one-minute deadline. After both have
  // returned it still sleeps 1500 ms, which leaves time for their result lines.
  const Finished finished =
      run({"--exact", "a_pass_quick", "d_slow_sleeps", "e_prints_hello", "--test-threads", "3"},
          {{"FIXTURE_SLOW_MS", "1500"}, {"FIXTURE_SLOW_AFTER_QUICK", "1"}});
  EXPECT_EQ(finished.exit_code, 0);
  const auto order = result_order(finished.out);
  ASSERT_EQ(order.size(), 3u) << finished.out;
  // The two quick tests may finish in either order, so just the last place is checked.
  EXPECT_EQ(order.back(), "d_slow_sleeps");
}

TEST(HarnessEndToEnd, CaptureShowOutputAndNoCapture) {
  Finished finished = run({"e_", "f_", "--show-output"});
  EXPECT_EQ(finished.exit_code, 0);
  // Both streams of a test land in one section in the order written, and the helper thread's text
  // counts as output of the test that started it.
  EXPECT_NE(
      finished.out.find("\nsuccesses:\n\n---- e_prints_hello stdout ----\nhello\nto stderr\n\n"
                        "---- f_thread_prints stdout ----\nfrom thread\n\n\nsuccesses:\n"
                        "    e_prints_hello\n    f_thread_prints\n"),
      std::string::npos)
      << finished.out;
  // Without the option a passing test's output is dropped. The line feed in the search text
  // matters: the result line also contains "hello", but followed by a space.
  finished = run({"e_", "f_"});
  EXPECT_EQ(finished.out.find("hello\n"), std::string::npos);
  finished = run({"e_", "f_", "--no-capture"});
  EXPECT_NE(finished.out.find("hello\n"), std::string::npos);
  EXPECT_NE(finished.out.find("from thread\n"), std::string::npos);
  EXPECT_NE(finished.err.find("to stderr\n"), std::string::npos);
}

TEST(HarnessEndToEnd, FailFastStartsNothingAfterTheFirstFailure) {
  const Finished finished =
      run({"-Z", "unstable-options", "--fail-fast", "--skip", "g_", "--skip", "bench"});
  EXPECT_EQ(finished.exit_code, 101);
  // The four tests after b_fail_check, c_ignored included, get no result line and enter no count:
  // 1 + 1 + 2 accounts for four of the eight entries.
  EXPECT_EQ(result_order(finished.out), (std::vector<std::string>{"a_pass_quick", "b_fail_check"}));
  EXPECT_NE(finished.out.find("1 passed; 1 failed; 0 ignored; 0 measured; 2 filtered out"),
            std::string::npos);
}

TEST(HarnessEndToEnd, ShuffleIsReproducibleForASeed) {
  const std::vector<std::string> arguments = {
      "-Z", "unstable-options", "--shuffle-seed", "42", "--skip", "b_", "--skip",
      "g_", "--skip",           "bench"};
  const Finished first = run(arguments);
  const Finished second = run(arguments);
  EXPECT_NE(first.out.find("running 5 tests (shuffle seed: 42)\n"), std::string::npos) << first.out;
  EXPECT_EQ(result_order(first.out), result_order(second.out));
  // Two empty lists would also compare equal; the count of five rules that out.
  EXPECT_EQ(result_order(first.out).size(), 5u);
}

TEST(HarnessEndToEnd, ExitStatuses) {
  Finished finished = run({"no_such_test"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_TRUE(std::regex_match(
      finished.out,
      std::regex(
          "\nrunning 0 tests\n\ntest result: ok\\. 0 passed; 0 failed; 0 ignored; 0 measured; "
          "8 filtered out" +
          summary_tail)))
      << finished.out;

  // With --bench a plain test is reported as ignored and not run, so even the failing one leaves
  // the status at 0.
  finished = run({"--bench", "b_"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_NE(finished.out.find("test b_fail_check ... ignored\n"), std::string::npos);

  finished = run({"--help"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out.rfind("Usage: ", 0), 0u);

  // Bad options and settings share status 101 with failed tests; the empty standard output tells
  // them apart, as not even the "running" line is printed.
  finished = run({"--bogus"});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "error: Unrecognized option: 'bogus'\n");

  // run() puts its own HARNESS_TEST_THREADS=1 in front of the settings given here, and the
  // expected message relies on the later value taking effect.
  finished = run({}, {{"HARNESS_TEST_THREADS", "0"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "fatal error: HARNESS_TEST_THREADS is `0`, should be a positive integer.\n");
  // With --test-threads the variable is not read.
  EXPECT_EQ(run({"a_", "--test-threads", "1"}, {{"HARNESS_TEST_THREADS", "x"}}).exit_code, 0);

  // A stack too small for a test is refused before any test runs, not overflowed.
  finished = run({"a_"}, {{"HARNESS_STACK_SIZE", "20000"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "fatal error: HARNESS_STACK_SIZE is `20000`, should be at least 65536 (bytes)\n");
  EXPECT_EQ(run({"a_"}, {{"HARNESS_STACK_SIZE", "65536"}}).exit_code, 0);

  finished = run({"-Z", "unstable-options", "--report-time"}, {{"HARNESS_TIME_UNIT", "5"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.out, "");
  EXPECT_NE(finished.err.find("HARNESS_TIME_UNIT expected to have 2 numbers"), std::string::npos);
}

TEST(HarnessEndToEnd, BenchmarksAreMeasuredWithBenchAndRunOnceOtherwise) {
  Finished finished = run({"--bench", "a_", "bench_"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_NE(finished.out.find("test a_pass_quick ... ignored\n"), std::string::npos)
      << finished.out;
  EXPECT_TRUE(std::regex_search(
      finished.out,
      std::regex(
          R"(test bench_sum \.\.\. bench: +[\d,]+\.\d\d ns/iter \(\+/- [\d,]+\.\d\d\) = [\d,]+\.\d\d MB/s\n)")))
      << finished.out;
  EXPECT_NE(finished.out.find("0 passed; 0 failed; 1 ignored; 1 measured"), std::string::npos)
      << finished.out;
  finished = run({"bench_"});
  EXPECT_NE(finished.out.find("test bench_sum ... ok\n"), std::string::npos) << finished.out;
  EXPECT_EQ(run({"--list", "bench_", "a_"}).out,
            "a_pass_quick: test\nbench_sum: benchmark\n\n1 test, 1 benchmark\n");
}

TEST(HarnessEndToEnd, EnsureTimeFailsASlowPass) {
  // The test itself returns success after its default 300 ms; the time limits turn that pass into
  // a failure.
  const Finished finished =
      run({"-Z", "unstable-options", "--ensure-time", "d_"}, {{"HARNESS_TIME_UNIT", "10,100"}});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_TRUE(std::regex_search(
      finished.out,
      std::regex(R"(test d_slow_sleeps \.\.\. FAILED \(time limit exceeded\) <\d+\.\d{3}s>\n)")))
      << finished.out;
  // The heading comes twice, as with ordinary failures: first for captured output, empty here
  // since the test prints nothing, then for the names.
  EXPECT_NE(finished.out.find("\nfailures (time limit exceeded):\n\nfailures (time limit "
                              "exceeded):\n    d_slow_sleeps\n"),
            std::string::npos)
      << finished.out;
}

TEST(HarnessEndToEnd, ListingAndLogFile) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  const std::string log = platform::path_to_utf8(dir->path() / "run.log");
  Finished finished = run({"--list", "--logfile", log, "a_", "c_"});
  EXPECT_EQ(finished.exit_code, 0);
  // In plain output the warning carries no line feed, so the first entry continues its line.
  EXPECT_EQ(finished.out,
            "warning: `--logfile` is deprecateda_pass_quick: test\nc_ignored: test\n\n2 tests, 0 "
            "benchmarks\n");
  EXPECT_EQ(platform::read_file(dir->path() / "run.log").value(),
            "test a_pass_quick\ntest c_ignored\n");
  EXPECT_EQ(run({"--list", "-q", "a_"}).out, "a_pass_quick: test\n");
  EXPECT_EQ(run({"--list", "zzz"}).out, "0 tests, 0 benchmarks\n");

  // The log path is reused, and the exact comparison below requires the new run to replace the
  // listing, not append to it.
  finished = run({"a_", "c_", "--logfile", log});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(platform::read_file(dir->path() / "run.log").value(),
            "ok a_pass_quick\nignored: not today c_ignored\n");

  // Nothing creates the directory "missing", so the log file cannot be created. The system's
  // reason follows the last colon, hence the prefix comparisons.
  const std::string missing = platform::path_to_utf8(dir->path() / "missing" / "run.log");
  finished = run({"a_", "--logfile", missing});
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(finished.out, "warning: `--logfile` is deprecated");
  EXPECT_EQ(finished.err.rfind("error: cannot create the log file " + missing + ": ", 0), 0u)
      << finished.err;
  finished = run({"--list", "a_", "--logfile", missing});
  EXPECT_EQ(
      finished.err.rfind(
          "error: io error when listing tests: cannot create the log file " + missing + ": ", 0),
      0u)
      << finished.err;

  // A machine-readable report stays well-formed: the warning goes to standard error.
  finished = run({"-Z", "unstable-options", "--format", "json", "a_", "--logfile", log});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out.rfind("{", 0), 0u) << finished.out;
  EXPECT_EQ(finished.err, "warning: `--logfile` is deprecated\n");
  finished = run({"-Z", "unstable-options", "--format", "junit", "a_", "--logfile", log});
  EXPECT_EQ(finished.out.rfind("<?xml", 0), 0u) << finished.out;
  EXPECT_EQ(finished.err, "warning: `--logfile` is deprecated\n");
}

TEST(HarnessEndToEnd, BacktraceOfAFailedCheck) {
  const Finished finished = run({"b_"}, {{"HARNESS_BACKTRACE", "1"}});
  EXPECT_EQ(finished.exit_code, 101);
  const std::size_t start = finished.out.find("fixture failure\nstack backtrace:\n");
  ASSERT_NE(start, std::string::npos) << finished.out;
  EXPECT_EQ(finished.out.find("note: set HARNESS_BACKTRACE"), std::string::npos);
  // Numbered frames, innermost first, up to the line feed that ends the section.
  std::vector<std::string> frames;
  const std::regex frame_line(R"(  (\d+): (.*)\n)");
  std::smatch match;
  // "fixture failure\n" is 16 characters long, so the search from start + 16 finds the end of the
  // "stack backtrace:" heading, and frame 0 begins one character later. A start of npos would wrap
  // around to 15, which is why the assertion above is fatal. match_continuous ties each match to
  // the current position, so the loop ends at the first line that is not a frame.
  for (auto at = finished.out.cbegin() +
                 static_cast<std::ptrdiff_t>(finished.out.find('\n', start + 16) + 1);
       std::regex_search(at, finished.out.cend(), match, frame_line,
                         std::regex_constants::match_continuous);
       at = match[0].second) {
    EXPECT_EQ(match[1].str(), std::to_string(frames.size()));
    frames.push_back(match[2]);
  }
  ASSERT_GE(frames.size(), 3u) << finished.out;
#ifdef _WIN32
  // Module and offset for each frame, ending with the thread's start routine in the
  // program itself: nothing of the system's thread start-up, nothing invented after it.
  for (const std::string& frame : frames) {
    EXPECT_TRUE(std::regex_match(frame, std::regex(R"(.+\.(exe|dll)\+0x[0-9a-f]{1,8})"))) << frame;
  }
  EXPECT_NE(frames.back().find("harness_fixture.exe+0x"), std::string::npos) << finished.out;
#else
  // Function names from the program's dynamic symbols.
  EXPECT_NE(finished.out.find("harness::fail("), std::string::npos) << finished.out;
#endif
}

TEST(HarnessEndToEnd, UncaughtFailureShowsTheDyingTestsOutput) {
  // std::terminate ends the whole process, so no result word follows the test's name. The captured
  // text must still come out, right after the unfinished result line.
  const Finished finished = run({"g_"}, {{"FIXTURE_TERMINATE", "1"}});
  EXPECT_EQ(finished.exit_code, selftest::abort_exit_code);
  EXPECT_NE(finished.out.find("test g_terminates ... last words\n"), std::string::npos)
      << finished.out;
  EXPECT_NE(finished.err.find("thread 'g_terminates' ("), std::string::npos) << finished.err;
}

}  // namespace
}  // namespace harness_end_to_end
