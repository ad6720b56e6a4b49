// Timing a benchmark's body: iterations per sample, the samples, and their figures.
#include "harness/bench.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace harness {
namespace {

// Times a body by first finding how many iterations fill one sample, then taking every sample with
// that fixed count and reducing them to nanoseconds per iteration. The search runs also warm the
// body up and do not enter the figures. When not measuring, the body runs once and samples_ stays
// as it was.
constexpr int sample_count = 50;
constexpr auto sample_target = std::chrono::milliseconds(1);

}  // namespace

void Bencher::iter(const std::function<void()>& body) {
  if (!measure_) {
    body();
    return;
  }
  // Doubles the iteration count until one sample lasts long enough to time well.
  std::uint64_t iterations = 1;
  for (;;) {
    const auto started = platform::monotonic_now();
    for (std::uint64_t i = 0; i < iterations; ++i) body();
    // The cap ends the doubling even if the clock never shows the target.
    if (platform::monotonic_now() - started >= sample_target || iterations >= (1ull << 40)) break;
    iterations *= 2;
  }
  std::vector<double> per_iteration;
  for (int sample = 0; sample < sample_count; ++sample) {
    const auto started = platform::monotonic_now();
    for (std::uint64_t i = 0; i < iterations; ++i) body();
    const std::chrono::duration<double, std::nano> elapsed = platform::monotonic_now() - started;
    per_iteration.push_back(elapsed.count() / static_cast<double>(iterations));
  }
  std::sort(per_iteration.begin(), per_iteration.end());
  samples_.sum = 0;
  for (const double sample : per_iteration) samples_.sum += sample;
  samples_.min = per_iteration.front();
  samples_.max = per_iteration.back();
  // This needs the sorted order: with 50 samples the median is the mean of places 24 and 25,
  // counted from 0.
  samples_.median = (per_iteration[sample_count / 2 - 1] + per_iteration[sample_count / 2]) / 2;
  // Bytes per nanosecond times 1000 gives megabytes per second: 1000 bytes at a median of 500 ns
  // make 2000. A zero median is caught before the division.
  samples_.throughput = bytes == 0 || samples_.median == 0
                            ? 0
                            : static_cast<double>(bytes) * 1000.0 / samples_.median;
}

}  // namespace harness
