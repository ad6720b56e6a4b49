// A child's life: waits with and without bounds, ending it and everything it started,
// releasing it, the signals and interruptions that end it, and telling whether it ended.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "selftest/platform/child_process.h"
#include "selftest/support/os.h"

namespace {

// ThreadSanitizer makes every vfork a fork, so a child of the test child never shares its
// parent's memory there and the parent never waits inside vfork: the tests of that wait
// have nothing to look at.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SELFTEST_VFORK_IS_FORK 1
#endif
#endif
#ifdef SELFTEST_VFORK_IS_FORK
constexpr bool vfork_is_fork = true;
#else
constexpr bool vfork_is_fork = false;
#endif

using platform::Process;
using selftest::child;
using selftest::Finished;
using selftest::run;

// The exit code of the child's kill-self.
#ifdef _WIN32
constexpr std::int32_t killed_exit_code = 9;
#else
constexpr std::int32_t killed_exit_code = platform::no_exit_code;
#endif

std::int64_t nanoseconds_now() {
  const platform::WallTime now = platform::wall_clock_now();
  return static_cast<std::int64_t>(now.seconds) * 1'000'000'000 + now.nanoseconds;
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

// A signal that comes while the program ends normally, once its static objects are gone,
// still finds the clean-ups and ends the program by the signal: the normal end does not
// finish first with the program's own status.
TEST(Interruption, ASignalDuringTheNormalEndStillCleansUp) {
  const Finished finished = run(child({"interrupt-at-exit"}));
  EXPECT_EQ(finished.out, "cleaned\n");
  EXPECT_EQ(finished.exit_code, platform::no_exit_code) << finished.err;
}

// The waits see a child end without collecting it: until the Process lets go of it, the
// ended child keeps its id, and so its group's number, which no other group can take
// over while terminate() may still signal it.
TEST(Process, AnEndedChildKeepsItsIdUntilTheProcessLetsGo) {
  std::uint32_t id = 0;
  {
    auto process = selftest::start_process(child({"exit", "3"}));
    ASSERT_TRUE(process);
    id = process->id();
    EXPECT_EQ(process->wait().value_or(-2), 3);
    EXPECT_EQ(::kill(static_cast<pid_t>(id), 0), 0) << "the id was given up at the wait";
    EXPECT_EQ(process->try_wait().value_or(std::nullopt), std::optional<std::int32_t>(3));
  }
  EXPECT_NE(::kill(static_cast<pid_t>(id), 0), 0) << "the release did not collect the child";
  // terminate() after a wait ends the group, then collects the child.
  auto process = selftest::start_process(child({"exit", "0"}));
  ASSERT_TRUE(process);
  id = process->id();
  EXPECT_EQ(process->wait().value_or(-2), 0);
  EXPECT_FALSE(process->terminate());
  EXPECT_NE(::kill(static_cast<pid_t>(id), 0), 0);
  EXPECT_FALSE(process->terminate());
  EXPECT_EQ(process->wait().value_or(-2), 0);
}

// Started with its standard streams closed, this process still tells a failed exec from
// a start: the pipe that reports it never lands where a child's stream goes.
TEST(Process, AFailedStartIsSeenWithTheStandardStreamsClosed) {
  EXPECT_EQ(run(child({"start-without-std-streams"})).exit_code, 0);
}
#endif

TEST(Process, TryWaitSeesARunningChildAndTerminateEndsIt) {
  auto process = selftest::start_process(child({"sleep"}));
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
  auto process = selftest::start_process(child({"sleep"}));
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
  auto process = selftest::start_process(child({"sleep-with-child"}));
  ASSERT_TRUE(process);
  EXPECT_FALSE(process->terminate());
  auto output =
      platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe(),
                                 {.deadline = platform::monotonic_now() + std::chrono::minutes(1)});
  EXPECT_TRUE(output) << platform::describe_error(output.error());
  EXPECT_TRUE(process->wait());
}

// suspend() stops the child and what it started where they stand, until resume(). Each
// ticks a file of its own every millisecond; a file that grows while they are suspended
// shows a process that was not.
TEST(Process, SuspendStopsTheChildAndWhatItStartedUntilResume) {
  auto folder = platform::TempDir::create();
  ASSERT_TRUE(folder);
  const std::filesystem::path files[] = {folder->path() / "child", folder->path() / "grandchild"};
  auto process = selftest::start_process(
      {.program = SELFTEST_CHILD_PATH,
       .arguments = {"tick", platform::path_to_utf8(files[0]), platform::path_to_utf8(files[1])},
       .stdin_mode = platform::Stdio::null_device,
       .stdout_mode = platform::Stdio::null_device,
       .stderr_mode = platform::Stdio::null_device});
  ASSERT_TRUE(process);
  const auto sizes = [&files] {
    std::vector<std::uintmax_t> found;
    for (const auto& file : files) {
      std::error_code missing;
      const std::uintmax_t size = std::filesystem::file_size(file, missing);
      found.push_back(missing ? 0 : size);
    }
    return found;
  };
  // Waits (a minute at most: a start under wine) until every file has grown past `past`.
  const auto grown_past = [&sizes](const std::vector<std::uintmax_t>& past) {
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
    for (;;) {
      const auto now = sizes();
      if (now[0] > past[0] && now[1] > past[1]) return true;
      if (platform::monotonic_now() > deadline) return false;
      platform::sleep_for(std::chrono::milliseconds(5));
    }
  };
  ASSERT_TRUE(grown_past({0, 0}));
  // suspend() returns once every process has stopped: from then on no file grows. (The
  // pause gives one that was not stopped the time to show it.)
  ASSERT_FALSE(process->suspend());
  const auto stopped = sizes();
#ifdef __linux__
  // Both processes of the group, not only its leader, show stopped while it is suspended.
  const auto members = selftest::group_members(process->id());
  EXPECT_EQ(members.size(), 2u) << selftest::describe_members(members);
  for (const auto& member : members) {
    EXPECT_EQ(member.state, 'T') << selftest::describe_members(members);
  }
#endif
  platform::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sizes(), stopped) << "a process of the group went on while suspended";
  ASSERT_FALSE(process->resume());
  EXPECT_TRUE(grown_past(stopped)) << "a process of the group did not go on after resume";
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
}

// A child's life follows its starter's process, not the thread that started it. The
// program (the suite's child) starts an echoing child from a thread that then ends; once
// the thread is gone the echo must still answer. The program then dies by a signal, and
// the echo must die with it.
TEST(Process, AChildOutlivesTheThreadThatStartedItButNotTheProgram) {
  auto program = selftest::start_process(child({"start-on-ended-thread"}));
  ASSERT_TRUE(program);
  auto output =
      platform::read_both_to_end(program->stdout_pipe(), program->stderr_pipe(),
                                 {.deadline = platform::monotonic_now() + std::chrono::minutes(1)});
  if (!output) (void)program->terminate();
  ASSERT_TRUE(output) << platform::describe_error(output.error());
  EXPECT_EQ(program->wait().value_or(-2), killed_exit_code) << output->first << output->second;
  const std::string& line = output->first;
  const std::size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << "no report from the program: " << line << output->second;
  EXPECT_EQ(line.substr(space), " answered\n") << "the child died with the thread that started it";
  const auto echo = static_cast<std::uint32_t>(std::stoul(line.substr(0, space)));
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!platform::process_has_ended(echo) && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string around = platform::process_has_ended(echo)
                                 ? std::string()
                                 : selftest::describe_processes_around({program->id(), echo});
  EXPECT_FALSE(selftest::end_if_still_running(echo, nanoseconds_now()))
      << "the child outlived the program that started it; around them (pid ppid pgid sid "
         "state wchan):\n"
      << around;
}

#ifdef __linux__
platform::ProcessOptions with_pipes(std::vector<std::string> arguments) {
  return {.program = SELFTEST_CHILD_PATH,
          .arguments = std::move(arguments),
          .stdin_mode = platform::Stdio::pipe,
          .stdout_mode = platform::Stdio::pipe,
          .stderr_mode = platform::Stdio::null_device};
}

// A vfork parent waits, in a wait no signal ends, until its child has exec'd or ended; with
// that child stopped it cannot stop, nor run. suspend() takes effect while the child's
// helper, in its group, holds it inside vfork: the helper shows stopped, its parent waits,
// and both go on after resume().
TEST(Process, SuspendTakesEffectWhileAProcessOfTheGroupWaitsInsideVfork) {
  if (vfork_is_fork) GTEST_SKIP() << "vfork is a fork in this build";
  auto process = selftest::start_process(with_pipes({"vfork-held"}));
  ASSERT_TRUE(process);
  selftest::Watchdog watchdog(*process);
  ASSERT_EQ(selftest::read_line(process->stdout_pipe()), "held\n");
  const std::error_code suspended = process->suspend();
  EXPECT_FALSE(suspended) << platform::describe_error(suspended);
  const auto members = selftest::group_members(process->id());
  EXPECT_EQ(members.size(), 2u) << selftest::describe_members(members);
  for (const auto& member : members) {
    // The helper is stopped; the vfork parent waits for it.
    EXPECT_EQ(member.state, member.id == process->id() ? 'D' : 'T')
        << selftest::describe_members(members);
  }
  // The byte that lets the helper end waits in the pipe until the helper goes on.
  EXPECT_FALSE(process->stdin_pipe().write_all("x"));
  EXPECT_FALSE(process->resume());
  EXPECT_EQ(selftest::read_line(process->stdout_pipe()), "released\n");
  EXPECT_EQ(process->wait().value_or(-2), 0);
  EXPECT_FALSE(watchdog.rescued());
}

// A product that starts helpers by posix_spawn (a vfork on Linux) over and over is inside
// vfork much of the time: each suspension takes effect, leaves every process of the group
// stopped (the spawning one may wait inside vfork for its stopped helper), and the
// spawning goes on after each resume.
TEST(Process, SuspendTakesEffectOnAGroupThatSpawnsHelpersInALoop) {
  auto folder = platform::TempDir::create();
  ASSERT_TRUE(folder);
  const std::filesystem::path ticks = folder->path() / "ticks";
  auto process =
      selftest::start_process({.program = SELFTEST_CHILD_PATH,
                               .arguments = {"spawn-loop", platform::path_to_utf8(ticks)},
                               .stdin_mode = platform::Stdio::null_device,
                               .stdout_mode = platform::Stdio::null_device,
                               .stderr_mode = platform::Stdio::null_device});
  ASSERT_TRUE(process);
  const auto size = [&ticks] {
    std::error_code missing;
    const std::uintmax_t found = std::filesystem::file_size(ticks, missing);
    return missing ? 0 : found;
  };
  // Waits (a minute at most) until the file has grown past `past`.
  const auto grown_past = [&size](std::uintmax_t past) {
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
    while (size() <= past) {
      if (platform::monotonic_now() > deadline) return false;
      platform::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  ASSERT_TRUE(grown_past(0));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::error_code suspended = process->suspend();
    ASSERT_FALSE(suspended) << platform::describe_error(suspended);
    const auto stopped = size();
    const auto members = selftest::group_members(process->id());
    for (const auto& member : members) {
      const bool waits_for_helper =
          member.id == process->id() && member.state == 'D' &&
          std::any_of(members.begin(), members.end(),
                      [&member](const selftest::GroupMember& other) {
                        return other.parent == member.id && other.state == 'T';
                      });
      EXPECT_TRUE(member.state == 'T' || member.state == 'Z' || waits_for_helper)
          << selftest::describe_members(members);
    }
    ASSERT_FALSE(process->resume());
    ASSERT_TRUE(grown_past(stopped)) << "the group did not go on after resume";
  }
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
}

// A suspension that cannot take effect within its bound fails, and leaves nothing of the
// group stopped. The group's leader stops at once; the copy it started beside it waits
// inside vfork for a helper that left the group, which so never stops: the group never
// shows stopped as a whole. Once the helper is let go, the copy runs on: no stop is left
// pending either.
TEST(Process, ASuspensionThatTimesOutLeavesNothingOfTheGroupStopped) {
  if (vfork_is_fork) GTEST_SKIP() << "vfork is a fork in this build";
  auto process = selftest::start_process(with_pipes({"beside", "vfork-held", "outside"}));
  ASSERT_TRUE(process);
  selftest::Watchdog watchdog(*process);
  ASSERT_EQ(selftest::read_line(process->stdout_pipe()), "held\n");
  EXPECT_EQ(process->suspend(), std::errc::timed_out)
      << "a suspension counted the group stopped with one of its processes running";
  const auto members = selftest::group_members(process->id());
  EXPECT_EQ(members.size(), 2u) << selftest::describe_members(members);
  for (const auto& member : members) {
    EXPECT_NE(member.state, 'T') << "left stopped:\n" << selftest::describe_members(members);
  }
  EXPECT_FALSE(process->stdin_pipe().write_all("x"));
  EXPECT_EQ(selftest::read_line(process->stdout_pipe()), "released\n");
  EXPECT_FALSE(process->terminate());
  EXPECT_TRUE(process->wait());
  EXPECT_FALSE(watchdog.rescued());
}
#endif

TEST(Process, TryWaitReportsAnEndedChild) {
  auto process = selftest::start_process(child({"exit", "7"}));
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

TEST(Process, ReleasingAChildLeavesItRunning) {
  const std::int64_t before_start = nanoseconds_now();
  // Windows keeps a process's start time to a clock tick (about 16 ms): a start well past
  // the moment taken reads as later than it, however the tick falls.
  platform::sleep_for(std::chrono::milliseconds(100));
  std::uint32_t id = 0;
  {
    auto process = selftest::start_process(child({"sleep"}));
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
#ifndef _WIN32
  // The id stays the ended child's until this process waits for it. (Windows hands it out
  // again at once; there end_if_still_running returns only once the process has ended.)
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!platform::process_has_ended(id) && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(platform::process_has_ended(id));
#endif
}

TEST(Process, HasEndedTellsRunningFromEndedBeforeTheParentWaits) {
  auto sleeper = selftest::start_process(child({"sleep"}));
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
