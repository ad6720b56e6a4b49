#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/system.h"
#include "selftest/support/os.h"

namespace {

using platform::Process;
using platform::ProcessOptions;
using platform::Stdio;

ProcessOptions child(std::vector<std::string> arguments) {
  return ProcessOptions{.program = SELFTEST_CHILD_PATH,
                        .arguments = std::move(arguments),
                        .stdin_mode = Stdio::null_device,
                        .stdout_mode = Stdio::pipe,
                        .stderr_mode = Stdio::pipe};
}

struct Finished {
  std::int32_t exit_code;
  std::string out;
  std::string err;
};

Finished run(const ProcessOptions& options, std::string_view input = {}) {
  auto process = Process::start(options);
  if (!process) throw std::runtime_error(platform::describe_error(process.error()));
  // The input is written beside the reading: a child that echoes more than a pipe holds
  // would otherwise block on its output while we block on its input.
  std::thread writer([&] {
    if (!process->stdin_pipe().is_open()) return;
    EXPECT_FALSE(process->stdin_pipe().write_all(input));
    process->stdin_pipe().close();
  });
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  writer.join();
  EXPECT_TRUE(output.has_value());
  auto code = process->wait();
  EXPECT_TRUE(code.has_value());
  return {*code, output->first, output->second};
}

TEST(Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {"",       "a b",  "tab\there",  "q\"uote",
                                              "back\\", "\\\"", "caf\xC3\xA9"};
  std::vector<std::string> child_arguments = {"args"};
  child_arguments.insert(child_arguments.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) {
    expected += std::to_string(argument.size()) + ":" + argument + "\n";
  }
  EXPECT_EQ(run(child(child_arguments)).out, expected);
}

TEST(Process, EnvironmentIsInheritedWithSettingsAppliedInOrder) {
  ProcessOptions options = child({"env", "PATH", "SELFTEST_A", "SELFTEST_B", "SELFTEST_NONE"});
  options.environment = {{"SELFTEST_A", "first"}, {"SELFTEST_B", "b"}, {"SELFTEST_A", "second"}};
  const std::string path = platform::get_environment_variable("PATH").value_or("");
  EXPECT_EQ(run(options).out,
            "PATH=" + path + "\nSELFTEST_A=second\nSELFTEST_B=b\nSELFTEST_NONE unset\n");
}

TEST(Process, StdinPipeDeliversExactBytesThenEnd) {
  ProcessOptions options = child({"cat"});
  options.stdin_mode = Stdio::pipe;
  const std::string input = std::string("line\r\nbin\0\xFF", 11) + std::string(200'000, 'z');
  EXPECT_EQ(run(options, input).out, input);
}

TEST(Process, NullDeviceStdinReadsNothing) { EXPECT_EQ(run(child({"cat"})).out, ""); }

TEST(Process, LargeOutputOnBothPipesDoesNotBlock) {
  const std::size_t size = 4 * 1024 * 1024;
  const Finished finished = run(child({"flood", std::to_string(size)}));
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out.size(), size);
  EXPECT_EQ(finished.err.size(), size);
}

TEST(Process, ExitCodesComeBackAsSigned32Bit) {
  for (const std::int32_t code : {0, 1, 3, 101, 255}) {
    EXPECT_EQ(run(child({"exit", std::to_string(code)})).exit_code, code);
  }
#ifdef _WIN32
  // Windows keeps all 32 bits: an access violation's code, 0xC0000005, reads negative.
  EXPECT_EQ(run(child({"exit", "3221225477"})).exit_code, -1073741819);
#endif
}

TEST(Process, ChildInheritsNoHandleBesideItsStandardStreams) {
#ifndef _WIN32
  GTEST_SKIP() << "a POSIX child gets every descriptor not marked close-on-exec, and the "
                  "platform marks all of its own";
#endif
  // A handle any child could inherit, made while a child starts that is not meant to get it.
  platform::PipePair probe = selftest::make_inheritable_pipe();
  ASSERT_TRUE(probe.read_end.is_open());
  ProcessOptions options = child({"cat"});
  options.stdin_mode = Stdio::pipe;
  auto process = Process::start(options);
  ASSERT_TRUE(process);
  probe.write_end.close();
  // With no copy in the child, the probe's end shows at once; with one, only once the child
  // ends, which closing its input brings about after a bound.
  std::atomic<bool> probe_ended{false};
  std::thread reader([&] {
    char byte;
    EXPECT_EQ(probe.read_end.read_some(&byte, 1).value_or(1), 0u);
    probe_ended = true;
  });
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(20);
  while (!probe_ended && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(probe_ended) << "the child holds the probe's write end";
  auto state = process->try_wait();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value()) << "the child ended before the probe was read";
  process->stdin_pipe().close();
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  EXPECT_EQ(process->wait().value_or(-1), 0);
  reader.join();
}

TEST(Process, ChildEndedBySignalHasNoExitCode) {
  const Finished finished = run(child({"kill-self"}));
#ifdef _WIN32
  EXPECT_EQ(finished.exit_code, 9);
#else
  EXPECT_EQ(finished.exit_code, platform::no_exit_code);
#endif
}

#ifndef _WIN32
// SIGTERM at a program that handles interruptions: with nothing to clean up it ends at
// once by the signal, with a clean-up registered the clean-up runs first, and a signal
// ignored from the start stays ignored.
TEST(Interruption, EndsBySignalAfterTheCleanUpsUnlessIgnoredAtStart) {
  struct Case {
    const char* how;
    std::string out;
    std::int32_t exit_code;
  };
  for (const Case& c :
       {Case{"plain", "", platform::no_exit_code},
        Case{"cleanup", "cleaned\n", platform::no_exit_code}, Case{"ignored", "survived\n", 0}}) {
    SCOPED_TRACE(c.how);
    const Finished finished = run(child({"interrupt", c.how}));
    EXPECT_EQ(finished.out, c.out);
    EXPECT_EQ(finished.exit_code, c.exit_code);
  }
}
#endif

TEST(Process, TryWaitSeesARunningChildAndTerminateEndsIt) {
  auto process = Process::start(child({"sleep"}));
  ASSERT_TRUE(process);
  auto state = process->try_wait();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
  EXPECT_FALSE(process->terminate());
  auto code = process->wait();
  ASSERT_TRUE(code);
  auto after = process->try_wait();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::optional<std::int32_t>(*code));
  // Terminating a child that has been waited for is harmless.
  EXPECT_FALSE(process->terminate());
}

TEST(Process, WaitForGivesUpOnARunningChildAndSeesItsEnd) {
  auto process = Process::start(child({"sleep"}));
  ASSERT_TRUE(process);
  auto state = process->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
  EXPECT_FALSE(process->terminate());
  state = process->wait_for(std::chrono::minutes(1));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->has_value());
}

TEST(Process, TerminateEndsWhatTheChildStartedToo) {
  // The child leaves a sleeping copy of itself that holds the pipes open: only when that
  // copy ends too can the pipes reach their end.
  auto process = Process::start(child({"sleep-with-child"}));
  ASSERT_TRUE(process);
  EXPECT_FALSE(process->terminate());
  auto output =
      platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe(),
                                 {.deadline = platform::monotonic_now() + std::chrono::minutes(1)});
  EXPECT_TRUE(output) << platform::describe_error(output.error());
  EXPECT_TRUE(process->wait());
}

TEST(Pipe, DrainEndsAtItsDeadlineWithTheSpecialError) {
  auto process = Process::start(child({"sleep"}));
  ASSERT_TRUE(process);
  auto output = platform::read_both_to_end(
      process->stdout_pipe(), process->stderr_pipe(),
      {.deadline = platform::monotonic_now() + std::chrono::milliseconds(20)});
  EXPECT_EQ(output.error(), std::errc::timed_out);
  EXPECT_FALSE(process->stdout_pipe().is_open());
  EXPECT_FALSE(process->stderr_pipe().is_open());
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
}

TEST(OutputKeeper, KeepsHeadAndTailAndCountsWhatLiesBetween) {
  struct Case {
    platform::KeepLimits limits;
    std::vector<std::string> chunks;
    std::string kept;
    std::uint64_t left_out;
  };
  const Case cases[] = {
      {{.head = 3, .tail = 4}, {"ab"}, "ab", 0},
      {{.head = 3, .tail = 4}, {"abcdefg"}, "abcdefg", 0},
      {{.head = 3, .tail = 4}, {"abcdefgh"}, "abcefgh", 1},
      // Small chunks go round the ring.
      {{.head = 3, .tail = 4}, {"ab", "cd", "ef", "gh", "ij"}, "abcghij", 3},
      // A chunk longer than the tail replaces it.
      {{.head = 3, .tail = 4}, {"abcdefg", "0123456789"}, "abc6789", 10},
      {{.head = 3, .tail = 0}, {"abcdef", "g"}, "abc", 4},
      {{}, {"abc", std::string(100'000, 'z')}, "abc" + std::string(100'000, 'z'), 0},
  };
  for (const Case& c : cases) {
    platform::OutputKeeper keeper(c.limits);
    for (const std::string& chunk : c.chunks) keeper.append(chunk);
    EXPECT_EQ(keeper.left_out(), c.left_out);
    EXPECT_EQ(std::move(keeper).take(), c.kept);
  }
}

TEST(Pipe, DrainKeepsHeadAndTailOfALongOutput) {
  auto process = Process::start(child({"flood", "100000"}));
  ASSERT_TRUE(process);
  auto output =
      platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe(),
                                 {.first = {.head = 10, .tail = 5}, .second = {.head = 0}});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->first, std::string(15, 'x'));
  EXPECT_EQ(output->first_left_out, 100000u - 15);
  EXPECT_EQ(output->second, "");
  EXPECT_EQ(output->second_left_out, 100000u);
  EXPECT_TRUE(process->wait());
}

TEST(Process, TryWaitReportsAnEndedChild) {
  auto process = Process::start(child({"exit", "7"}));
  ASSERT_TRUE(process);
  // Reading to the end means the child has closed its output; its end follows soon.
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  ASSERT_TRUE(output);
  std::optional<std::int32_t> code;
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!code && platform::monotonic_now() < deadline) {
    auto state = process->try_wait();
    ASSERT_TRUE(state);
    code = *state;
    if (!code) platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(code, std::optional<std::int32_t>(7));
}

std::int64_t nanoseconds_now() {
  const platform::WallTime now = platform::wall_clock_now();
  return static_cast<std::int64_t>(now.seconds) * 1'000'000'000 + now.nanoseconds;
}

TEST(Process, ReleasingAChildLeavesItRunning) {
  const std::int64_t before_start = nanoseconds_now();
  std::uint32_t id = 0;
  {
    auto process = Process::start(child({"sleep"}));
    ASSERT_TRUE(process);
    id = process->id();
  }
  EXPECT_FALSE(platform::process_has_ended(id));
#ifdef _WIN32
  // Started after the moment given: taken for a process that got the id later.
  EXPECT_FALSE(selftest::end_if_still_running(id, before_start));
#endif
  (void)before_start;
  EXPECT_TRUE(selftest::end_if_still_running(id, nanoseconds_now()));
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!platform::process_has_ended(id) && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(platform::process_has_ended(id));
}

TEST(Process, StartError_MissingProgram) {
  ProcessOptions options = child({});
  options.program = std::string(SELFTEST_CHILD_PATH) + ".missing";
  auto process = Process::start(options);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error(), std::errc::no_such_file_or_directory);
  const std::string description = platform::describe_error(process.error());
  EXPECT_NE(description.find("kind: not found"), std::string::npos) << description;
  EXPECT_NE(description.find("os error"), std::string::npos) << description;
}

TEST(Process, WriteToAReaderThatHasGoneFailsOnlyOnceTheSignalIsOff) {
  // Turning the broken-pipe signal off is a step a program takes at its start; a write
  // does not take it behind the program's back.
  Finished finished = run(child({"write-to-gone-reader", "quiet"}));
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out, "write failed\n");
  finished = run(child({"write-to-gone-reader"}));
#ifdef _WIN32
  EXPECT_EQ(finished.out, "write failed\n") << "Windows has no such signal";
#else
  EXPECT_EQ(finished.exit_code, platform::no_exit_code) << "ended by SIGPIPE";
  EXPECT_EQ(finished.out, "");
#endif
}

TEST(Process, WriteError_ChildHasClosedItsInput) {
  ProcessOptions options = child({"exit", "0"});
  options.stdin_mode = Stdio::pipe;
  auto process = Process::start(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->wait());
  // The reader is gone: the write fails instead of killing this process.
  const std::error_code error = process->stdin_pipe().write_all("token\n");
  EXPECT_TRUE(error);
}

}  // namespace

namespace {

TEST(Process, HasEndedTellsRunningFromEndedBeforeTheParentWaits) {
  auto sleeper = Process::start(child({"sleep"}));
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(platform::process_has_ended(sleeper->id()));
  sleeper->terminate();
  // Ended but not yet waited for: it must count as ended. The end follows the kill shortly.
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!platform::process_has_ended(sleeper->id()) && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(platform::process_has_ended(sleeper->id()));
  sleeper->wait();
  EXPECT_TRUE(platform::process_has_ended(sleeper->id()));
}

}  // namespace
