// Benchmarks: a function that takes a Bencher and hands it the code to time.
#pragma once

#include <cstdint>
#include <functional>

#include "harness/outcome.h"

namespace harness {

class Bencher {
 public:
  // `measure` false runs the code once, as a test would.
  explicit Bencher(bool measure) : measure_(measure) {}

  // Times `body`: enough iterations per sample to last about a millisecond, 50 samples.
  void iter(const std::function<void()>& body);

  // Bytes one iteration processes, for the throughput; 0 when it means nothing.
  std::uint64_t bytes = 0;

  // The figures of the last iter().
  const BenchSamples& samples() const { return samples_; }

 private:
  bool measure_;
  BenchSamples samples_;
};

}  // namespace harness
