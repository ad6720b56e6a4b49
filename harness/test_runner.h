// Running one test body on its thread: its output captured, its failure caught, and its
// outcome worked out from the result, the should-fail mark and the time limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "harness/outcome.h"
#include "harness/run_options.h"

namespace harness {

// What a test's thread sends the main thread when the test has finished.
struct FinishedRecord {
  std::size_t index;  // into the run order
  TestOutcome outcome;
  std::optional<Duration> time;
  std::string captured;
};

// Runs `test` (at `index` of the run order) on the calling thread.
FinishedRecord run_test_body(const TestDescriptor& test, std::size_t index,
                             const RunOptions& options);

}  // namespace harness
