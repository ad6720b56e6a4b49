// TestDescriptor: how a test is registered with the harness, and the static test table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace harness {

// Which time thresholds apply to a test.
enum class TestKind { unit, integration, documentation, unknown };

// Whether a test passes only by ending abnormally, and with which message.
struct ShouldFail {
  enum class Mode { no, yes, yes_with_message };
  Mode mode = Mode::no;
  // With yes_with_message: a text the failure message must contain.
  std::string_view expected_message;
};

// What a test function gives back: nothing for success, or a failure text.
using TestResult = std::optional<std::string>;
using TestFn = TestResult (*)();

class Bencher;
// A benchmark: hands the code to time to the Bencher.
using BenchFn = void (*)(Bencher&);

// The registration record of one test. The harness reads it and never changes it.
struct TestDescriptor {
  // Full name: used for selection, the test's thread name and every report line.
  std::string_view name;
  // Not run unless the command line asks for ignored tests.
  bool ignore = false;
  // Why the test is ignored, when it says.
  std::optional<std::string_view> ignore_message;
  ShouldFail should_fail;
  // Only a build check expected not to build.
  bool compile_fail = false;
  // Built but never run.
  bool no_run = false;
  // The test's source file relative to the source root, with the build platform's separator.
  std::string_view source_path;
  // Where the test's name stands in that file: 1-based, end column just behind the name.
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  TestKind test_kind = TestKind::unknown;
  // The test's code; unused for a benchmark.
  TestFn test_fn = nullptr;
  // Set for a benchmark instead of test_fn.
  BenchFn bench_fn = nullptr;
};

inline bool is_benchmark(const TestDescriptor& test) { return test.bench_fn != nullptr; }

// The static, ordered list of a program's tests.
using TestTable = std::span<const TestDescriptor* const>;

}  // namespace harness
