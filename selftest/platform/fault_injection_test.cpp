// The rare failures of thread start, pipe creation and process start, made to happen: each
// comes back as an error, and a process start that fails leaves nothing open or running.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "selftest/support/os.h"

namespace {

using platform::FaultPoint;

const std::error_code no_resources = std::make_error_code(std::errc::too_many_files_open);

// Descriptors this process holds now, where the OS shows them; -1 elsewhere.
long open_descriptors() {
#ifdef __linux__
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
#else
  return -1;
#endif
}

platform::ProcessOptions piped_child() {
  return {.program = SELFTEST_CHILD_PATH,
          .arguments = {"exit", "0"},
          .stdin_mode = platform::Stdio::pipe,
          .stdout_mode = platform::Stdio::pipe,
          .stderr_mode = platform::Stdio::pipe};
}

TEST(FaultInjection, AnArmedPointFailsOnceAfterItsPasses) {
  platform::inject_failure(FaultPoint::pipe_creation, no_resources, 1);
  EXPECT_TRUE(platform::make_pipe());
  const auto failed = platform::make_pipe();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), no_resources);
  EXPECT_TRUE(platform::make_pipe()) << "the point disarms after its failure";

  platform::inject_failure(FaultPoint::thread_start, no_resources);
  bool ran = false;
  const auto thread = platform::Thread::start({.name = "never"}, [&] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), no_resources);
  EXPECT_FALSE(ran);
}

TEST(FaultInjection, AFailedProcessStartLeavesNothingOpen) {
  // The pipes for the child's streams are made first; a failure at any of them, or at the
  // start itself, must close those already made.
  struct Case {
    FaultPoint point;
    unsigned pass;
  };
  const Case cases[] = {{FaultPoint::pipe_creation, 0},
                        {FaultPoint::pipe_creation, 2},
                        {FaultPoint::process_start, 0}};
  const long before = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    platform::inject_failure(c.point, no_resources, c.pass);
    auto process = platform::Process::start(piped_child());
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error(), no_resources);
    EXPECT_EQ(open_descriptors(), before);
  }
  auto process = platform::Process::start(piped_child());
  ASSERT_TRUE(process) << "the points disarm after their failure";
  EXPECT_EQ(process->wait().value_or(-1), 0);
}

#ifdef _WIN32
// A start that fails after the system made the child (as it joins the program's job, its
// own job, or is resumed) ends that child: every child this process did not have before
// ends (a suspended one left behind never would; the bound only keeps a broken start from
// hanging the test).
TEST(FaultInjection, AStartThatFailsAfterTheChildWasMadeEndsIt) {
  // A child that waits for the end of its input shows that the list sees a child.
  platform::ProcessOptions waiting = piped_child();
  waiting.arguments = {"cat"};
  auto control = selftest::start_process(waiting);
  ASSERT_TRUE(control);
  std::vector<std::uint32_t> before = selftest::children_of_this_process();
  ASSERT_TRUE(std::find(before.begin(), before.end(), control->id()) != before.end())
      << "the list of this process's children misses a running one";
  for (const unsigned pass : {0u, 1u, 2u}) {
    SCOPED_TRACE(pass);
    platform::inject_failure(FaultPoint::process_setup, no_resources, pass);
    // A start that wine fails before it made the child leaves the point armed for the next.
    auto process = selftest::start_process(piped_child());
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error(), no_resources);
    for (const std::uint32_t id : selftest::children_of_this_process()) {
      if (std::find(before.begin(), before.end(), id) != before.end()) continue;
      EXPECT_TRUE(selftest::ends_within(id, std::chrono::seconds(30)))
          << "the child made, " << id << ", was left running or suspended";
    }
    before = selftest::children_of_this_process();  // each one left is told once
  }
  control->stdin_pipe().close();
  EXPECT_EQ(control->wait().value_or(-1), 0);
}
#endif

}  // namespace
