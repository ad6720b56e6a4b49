// A test body's run: capture, the failure it ends with, the outcome.
#include "harness/test_runner.h"

#include <exception>
#include <memory>

#include "harness/bench.h"
#include "harness/capture.h"
#include "harness/check.h"
#include "harness/failure_notice.h"
#include "platform/clock.h"

namespace harness {

// Runs one test body on the calling thread and turns the way it ended into an outcome. Output
// capture is set up first, then the body runs with every exception caught, and each way of ending
// is reduced to a pass flag and a failure text. The should-fail mark judges these two, and only a
// resulting pass can still become a benchmark result or a time-limit failure.
FinishedRecord run_test_body(const TestDescriptor& test, std::size_t index,
                             const RunOptions& options) {
  std::shared_ptr<CaptureBuffer> capture;
  if (!options.no_capture) {
    capture = std::make_shared<CaptureBuffer>();
    set_thread_capture(&capture);
  }
  const auto started = platform::monotonic_now();
  bool passed = false;
  std::string failure_message;
  // Stands outside the try block because its samples are read after the body has ended.
  Bencher bencher(options.bench);
  try {
    TestResult result;
    if (is_benchmark(test)) {
      test.bench_fn(bencher);
    } else {
      result = test.test_fn();
    }
    if (result) {
      failure_message = *result;
      write_failure_notice(nullptr, *result);
    } else {
      passed = true;
    }
  } catch (const TestFailure& failure) {
    failure_message = failure.message();
    write_failure_notice(&failure.where(), failure.message(), failure.backtrace());
  } catch (const std::exception& error) {
    failure_message = error.what();
    write_failure_notice(nullptr, error.what());
  } catch (...) {
    failure_message = "the test ended with an exception of unknown type";
    write_failure_notice(nullptr, failure_message);
  }
  const Duration elapsed = platform::monotonic_now() - started;
  // Capture ends only after a failure notice has been written, and before the buffer is read and
  // the local pointer goes out of scope.
  set_thread_capture(nullptr);

  FinishedRecord record{index, {}, std::nullopt, capture ? capture->contents() : std::string()};
  if (options.time_options) record.time = elapsed;
  using Kind = TestOutcome::Kind;
  switch (test.should_fail.mode) {
    case ShouldFail::Mode::no: record.outcome.kind = passed ? Kind::passed : Kind::failed; break;
    case ShouldFail::Mode::yes:
      record.outcome.kind = passed ? Kind::failed_with_note : Kind::passed;
      if (passed) record.outcome.note = "test did not fail as expected";
      break;
    // The expected text may stand anywhere in the message: "out of range" accepts "index out of
    // range".
    case ShouldFail::Mode::yes_with_message:
      if (passed) {
        record.outcome = {Kind::failed_with_note, "test did not fail as expected"};
      } else if (failure_message.find(test.should_fail.expected_message) == std::string::npos) {
        record.outcome = {Kind::failed_with_note,
                          "failure message does not contain the expected text\n      message: `" +
                              failure_message + "`\n expected text: `" +
                              std::string(test.should_fail.expected_message) + "`"};
      } else {
        record.outcome.kind = Kind::passed;
      }
      break;
  }
  if (record.outcome.kind == Kind::passed && is_benchmark(test) && options.bench) {
    record.outcome = {Kind::benchmarked, {}, bencher.samples()};
  }
  // Judged after the body has ended, so a slow test is not cut short. Reaching the limit exactly
  // already fails; a failed or benchmarked test keeps its outcome.
  if (record.outcome.kind == Kind::passed && options.time_options &&
      options.time_options->enforce &&
      elapsed >= options.time_options->thresholds.of(test.test_kind).critical) {
    record.outcome.kind = Kind::time_limit_failed;
  }
  return record;
}

}  // namespace harness
