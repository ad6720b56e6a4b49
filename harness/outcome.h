// What a finished test came to (TestOutcome), and the tallies of a listing and a run
// (ListingTally, RunTally), from which the run loop decides the verdict.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "harness/test_descriptor.h"

namespace harness {

using Duration = std::chrono::duration<double>;

// A benchmark's figures, nanoseconds per iteration.
struct BenchSamples {
  double median = 0;
  double min = 0;
  double max = 0;
  // MB/s, 0 when unknown.
  double throughput = 0;
  // All samples added up.
  double sum = 0;
};

struct TestOutcome {
  enum class Kind { passed, failed, failed_with_note, ignored, benchmarked, time_limit_failed };
  Kind kind = Kind::passed;
  // With failed_with_note.
  std::string note;
  // With benchmarked.
  BenchSamples samples;

  bool is_failure() const {
    return kind == Kind::failed || kind == Kind::failed_with_note ||
           kind == Kind::time_limit_failed;
  }
};

// A test and what it printed, as the tally keeps them.
struct TallyEntry {
  const TestDescriptor* test;
  std::string captured;
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<TallyEntry> passes;
  std::vector<TallyEntry> failures;
  std::vector<TallyEntry> time_failures;
  std::vector<TallyEntry> ignores;
  Duration suite_time{};
  bool show_output = false;

  // Counts one finished test.
  void count(const TestDescriptor& test, const TestOutcome& outcome, std::string captured);

  // The verdict of the run: no test failed. The reports word it, the exit status follows it.
  bool succeeded() const { return failed == 0; }
};

struct ListingTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace harness
