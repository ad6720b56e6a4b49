// Threads: names, stack sizes, detaching, inheritance through the start hook; and the
// process facts of the system layer.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/system.h"
#include "selftest/support/os.h"

namespace {

using selftest::stack_size_of_this_thread;

// glibc may hand a new thread a larger cached stack, and Windows rounds a reservation up,
// so these tests ask for more than the usual 8 MiB default and expect at least that.

TEST(Thread, KeepsItsFullNameAndRuns) {
  // At 42 characters the name is well over the 15 that Linux keeps for a thread, so a name cut to
  // that length would fail the comparison below.
  const std::string name = "stream_and_hook_check_deliver_exactly_once";
  std::string seen;
  std::uint64_t id = 0;
  // The body writes seen and id with no lock; that is sound because both are read here only after
  // join() returns.
  auto thread = platform::Thread::start({.name = name, .stack_size = 2 * 1024 * 1024}, [&] {
    seen = platform::current_thread_name();
    id = platform::current_thread_id();
  });
  ASSERT_TRUE(thread);
  // join() yields a value that tests true on failure, hence the EXPECT_FALSE.
  EXPECT_FALSE(thread->join());
  EXPECT_EQ(seen, name);
  EXPECT_NE(id, platform::current_thread_id());
  EXPECT_FALSE(thread->joinable());
}

TEST(Thread, GetsTheStackSizeAskedFor) {
  std::size_t size = 0;
  // The size is measured inside the new thread, since the helper reports on its caller. Had the
  // body not run, size would still be 0 and the check would fail.
  auto thread = platform::Thread::start({.name = "sized", .stack_size = 12 * 1024 * 1024},
                                        [&] { size = stack_size_of_this_thread(); });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_GE(size, 12u * 1024 * 1024);
}

TEST(Thread, ReleasingAnUnjoinedThreadDetachesIt) {
  // Declared outside the inner block so that it outlives the thread object. Without a join, the
  // wait after the block is what keeps the captured reference valid until the store, and the flag
  // must be atomic.
  std::atomic<bool> done{false};
  {
    auto thread = platform::Thread::start({.name = "detached"}, [&] { done = true; });
    ASSERT_TRUE(thread);
  }
  while (!done) platform::sleep_for(std::chrono::milliseconds(1));
}

TEST(Thread, MainThreadCanBeNamed) {
  auto thread = platform::Thread::start({.name = "x"}, [] {
    platform::set_current_thread_name("renamed");
    EXPECT_EQ(platform::current_thread_name(), "renamed");
  });
  ASSERT_TRUE(thread);
  thread->join();
}

TEST(System, ProcessFacts) {
  EXPECT_GT(platform::current_process_id(), 0u);
  EXPECT_GE(platform::logical_processor_count(), 1u);
}

}  // namespace

namespace {

// Every thread starts with its own copy at 0, so a 7 seen in a new thread must have been carried
// over.
thread_local int inherited_value = 0;

TEST(Thread, NewThreadsInheritThroughTheHook) {
  // Works in two halves: the outer lambda reads the value of the thread that calls it, and the
  // function it returns writes that value into whichever thread runs it.
  platform::set_thread_inherit_hook([] {
    const int value = inherited_value;
    return std::function<void()>([value] { inherited_value = value; });
  });
  inherited_value = 7;
  int seen_child = 0;
  int seen_grandchild = 0;
  auto thread = platform::Thread::start({.name = "child"}, [&] {
    seen_child = inherited_value;
    // The child never sets the value itself, so a 7 here shows that an inherited value is passed
    // on again. Joining inside the child makes the outer join cover both results.
    auto grandchild =
        platform::Thread::start({.name = "grandchild"}, [&] { seen_grandchild = inherited_value; });
    grandchild->join();
  });
  ASSERT_TRUE(thread);
  thread->join();
  platform::set_thread_inherit_hook(nullptr);
  inherited_value = 0;
  EXPECT_EQ(seen_child, 7);
  EXPECT_EQ(seen_grandchild, 7);
}

}  // namespace

namespace {

TEST(Thread, DefaultStackSizeAppliesToThreadsStartedWithoutOne) {
  platform::set_default_stack_size(12 * 1024 * 1024);
  std::size_t size = 0;
  auto thread = platform::Thread::start({.name = "default-stack"},
                                        [&] { size = stack_size_of_this_thread(); });
  // Reset before ASSERT_TRUE can leave the test, so that a failed start does not pass the 12 MiB
  // default on to later tests.
  platform::set_default_stack_size(0);
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_GE(size, 12u * 1024 * 1024);
}

}  // namespace
