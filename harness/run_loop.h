// The run loop: starts the selected tests on their threads, at most the thread count at a
// time, reports each as it finishes, warns about slow ones, and decides the verdict.
#pragma once

#include <chrono>
#include <vector>

#include "harness/report.h"
#include "harness/run_options.h"
#include "harness/selection.h"
#include "platform/result.h"

namespace harness {

// What a program may change in how the harness runs its tests.
struct RunSettings {
  // How long a test runs before it is reported as slow (only when tests run on several
  // threads). The report's text names 60 seconds whatever this is; tests shorten it.
  std::chrono::milliseconds slow_test_after = std::chrono::seconds(slow_test_seconds);
};

// Runs the selected tests; whether the run succeeded, or the output error. A log file
// that cannot be created, a malformed thread count in the environment or a clock before
// 1970 ends the process.
platform::Result<bool> run_tests(const RunOptions& options, std::vector<Selected> selected,
                                 TestTable table, const RunSettings& settings);

}  // namespace harness
