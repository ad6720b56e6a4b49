// Draining a child's two pipes: the deadline, and keeping head and tail of a long output.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/system.h"
#include "selftest/platform/child_process.h"
#include "selftest/support/os.h"

namespace {

using platform::Process;
using selftest::child;

// The test child with `arguments`, all three of its streams on pipes.
platform::ProcessOptions piped_child(std::vector<std::string> arguments) {
  return {.program = SELFTEST_CHILD_PATH,
          .arguments = std::move(arguments),
          .stdin_mode = platform::Stdio::pipe,
          .stdout_mode = platform::Stdio::pipe,
          .stderr_mode = platform::Stdio::pipe};
}

// Gives the child `input` while reading its outputs, for at most 200 ms.
platform::Result<platform::DrainedOutput> exchange_for_200_ms(Process& process,
                                                              const std::string& input) {
  return platform::exchange(process.stdin_pipe(), process.stdout_pipe(), process.stderr_pipe(),
                            {.deadline = platform::monotonic_now() + std::chrono::milliseconds(200),
                             .input_bytes = input});
}

TEST(Pipe, DrainEndsAtItsDeadlineWithTheSpecialError) {
  auto process = selftest::start_process(child({"sleep"}));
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
  auto process = selftest::start_process(child({"flood", "100000"}));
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

// The input goes in while the outputs come out: a child that echoes what it reads fills
// its output long before it has read all its input, and neither side waits for the other.
// Every byte read passes the watcher, the part not kept too.
TEST(Pipe, ExchangeWritesTheInputWhileItReadsAndShowsEveryByte) {
  auto process = selftest::start_process(piped_child({"cat"}));
  ASSERT_TRUE(process);
  std::string input(1024 * 1024, 'i');
  input += "end";
  std::string watched;
  auto output = platform::exchange(
      process->stdin_pipe(), process->stdout_pipe(), process->stderr_pipe(),
      {.deadline = platform::monotonic_now() + std::chrono::minutes(1),
       .first = {.head = 4, .tail = 3},
       .watch_first = [&watched](std::string_view bytes) { watched.append(bytes); },
       .input_bytes = input});
  ASSERT_TRUE(output) << platform::describe_error(output.error());
  EXPECT_FALSE(output->input_error);
  EXPECT_EQ(output->first, "iiiiend");
  EXPECT_EQ(watched, input);
  EXPECT_FALSE(process->stdin_pipe().is_open());
  EXPECT_EQ(process->wait().value_or(-1), 0);
}

// A child that never reads its input cannot make the writing outlast the deadline, however
// much more than a pipe holds it is given.
TEST(Pipe, ExchangeWithAChildThatDoesNotReadEndsAtTheDeadline) {
  auto process = selftest::start_process(piped_child({"sleep"}));
  ASSERT_TRUE(process);
  const std::string input(4 * 1024 * 1024, 'i');
  auto output = exchange_for_200_ms(*process, input);
  EXPECT_EQ(output.error(), std::errc::timed_out);
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
}

// A child that reads a first chunk of its input and then no more leaves its pipe neither
// empty nor full: the writing must take only what fits and still end at the deadline, where
// a write that waited for room would wait for ever. (With the pipe empty at the first write,
// a write of one pipe's worth would fit whole and hide such a wait.) Before the exchange the
// child is given its chunk and a few bytes more, and has read the chunk.
TEST(Pipe, ExchangeWithAChildThatStopsReadingAfterAChunkEndsAtTheDeadline) {
  auto process = selftest::start_process(piped_child({"read-chunk-then-sleep", "4096"}));
  ASSERT_TRUE(process);
  selftest::Watchdog watchdog(*process);
  EXPECT_FALSE(process->stdin_pipe().write_all(std::string(4096 + 100, 'c')));
  const std::string report = selftest::read_line(process->stdout_pipe());
  EXPECT_EQ(report, "read 4096\n");
  const std::string input(4 * 1024 * 1024, 'i');
  auto output = exchange_for_200_ms(*process, input);
  EXPECT_EQ(output.error(), std::errc::timed_out);
  EXPECT_FALSE(watchdog.rescued())
      << "the exchange waited for room in the pipe past its deadline, until "
         "the child was ended";
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
}

}  // namespace
