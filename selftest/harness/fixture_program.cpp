// A program of synthetic tests for the harness's end-to-end tests. FIXTURE_SLOW_MS sets how
// long slow_sleeps runs (default 300 ms); FIXTURE_TERMINATE makes terminates_process end
// the process; FIXTURE_FULL_STDOUT points standard output at /dev/full, where every write
// fails; FIXTURE_SLOW_TEST_AFTER_MS brings the slow-test notice forward;
// FIXTURE_FAIL_THREAD_START fails the start of the first test's thread;
// FIXTURE_AWAIT_CLOSED_STDOUT waits for standard output to break (see main);
// FIXTURE_SLOW_AFTER_QUICK makes slow_sleeps wait until pass_quick and prints_hello have
// returned before it sleeps, so that it finishes last however the threads are scheduled.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "harness/bench.h"
#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace {

using harness::TestDescriptor;
using harness::TestResult;

// How many of pass_quick and prints_hello have returned.
std::atomic<int> quick_tests_done{0};

TestResult pass_quick() {
  ++quick_tests_done;
  return std::nullopt;
}

TestResult fail_check() {
  std::cout << "before the failure\n";
  harness::fail("fixture failure");
}

TestResult prints_hello() {
  std::cout << "hello\n";
  std::cerr << "to stderr\n";
  ++quick_tests_done;
  return std::nullopt;
}

TestResult thread_prints() {
  auto thread = platform::Thread::start({.name = "helper"}, [] { std::cout << "from thread\n"; });
  if (!thread) return "no thread";
  thread->join();
  return std::nullopt;
}

TestResult slow_sleeps() {
  if (platform::get_environment_variable("FIXTURE_SLOW_AFTER_QUICK")) {
    // A minute at most: only a run that selected neither quick test gets there.
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
    while (quick_tests_done < 2 && platform::monotonic_now() < deadline) {
      platform::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto text = platform::get_environment_variable("FIXTURE_SLOW_MS");
  platform::sleep_for(std::chrono::milliseconds(text ? std::stoi(*text) : 300));
  return std::nullopt;
}

TestResult ignored_with_message() { return "must not run"; }

TestResult terminates_process() {
  std::cout << "last words\n";
  if (platform::get_environment_variable("FIXTURE_TERMINATE")) std::terminate();
  return std::nullopt;
}

void bench_sum(harness::Bencher& bencher) {
  bencher.bytes = 64;
  bencher.iter([] {
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < 64; ++i) sum = sum + i;
  });
}

constexpr TestDescriptor tests[] = {
    {.name = "a_pass_quick", .test_kind = harness::TestKind::unit, .test_fn = &pass_quick},
    {.name = "b_fail_check", .test_kind = harness::TestKind::unit, .test_fn = &fail_check},
    {.name = "c_ignored",
     .ignore = true,
     .ignore_message = "not today",
     .test_kind = harness::TestKind::unit,
     .test_fn = &ignored_with_message},
    {.name = "d_slow_sleeps", .test_kind = harness::TestKind::unit, .test_fn = &slow_sleeps},
    {.name = "e_prints_hello", .test_kind = harness::TestKind::unit, .test_fn = &prints_hello},
    {.name = "f_thread_prints", .test_kind = harness::TestKind::unit, .test_fn = &thread_prints},
    {.name = "g_terminates", .test_kind = harness::TestKind::unit, .test_fn = &terminates_process},
    {.name = "bench_sum", .bench_fn = &bench_sum},
};
constexpr const TestDescriptor* table[] = {&tests[0], &tests[1], &tests[2], &tests[3],
                                           &tests[4], &tests[5], &tests[6], &tests[7]};

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  if (platform::get_environment_variable("FIXTURE_FULL_STDOUT")) {
    if (std::freopen("/dev/full", "w", stdout) == nullptr) return 100;
  }
  // FIXTURE_AWAIT_CLOSED_STDOUT fills standard output until a write fails, so that the
  // harness starts with a reader that has surely gone (the test closes it at once).
  if (platform::get_environment_variable("FIXTURE_AWAIT_CLOSED_STDOUT")) {
    platform::ignore_broken_pipe_signal();
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), stdout) == block.size() &&
           std::fflush(stdout) == 0) {
    }
    std::clearerr(stdout);
  }
  // FIXTURE_SLOW_TEST_AFTER_MS brings the slow-test notice forward from its 60 s.
  harness::RunSettings settings;
  if (const auto after = platform::get_environment_variable("FIXTURE_SLOW_TEST_AFTER_MS")) {
    settings.slow_test_after = std::chrono::milliseconds(std::stoll(*after));
  }
  // FIXTURE_FAIL_THREAD_START makes the first test thread fail to start: "refused" with an
  // error the harness cannot work around, "limit" with the system's thread limit.
  if (const auto how = platform::get_environment_variable("FIXTURE_FAIL_THREAD_START")) {
    platform::inject_failure(
        platform::FaultPoint::thread_start,
        std::make_error_code(*how == "limit" ? std::errc::resource_unavailable_try_again
                                             : std::errc::operation_not_permitted));
  }
  harness::harness_main(platform::program_arguments(argc, argv), table, settings);
  return 0;
}
