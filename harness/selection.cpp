// Selecting tests by name and mark, and shuffling them.
#include "harness/selection.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace harness {
namespace {

bool name_matches(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
  });
}

}  // namespace

std::vector<Selected> select_tests(const RunOptions& options, TestTable table) {
  std::vector<Selected> selected;
  for (const TestDescriptor* test : table) {
    if (!options.filters.empty() && !name_matches(test->name, options.filters, options.exact)) {
      continue;
    }
    if (!options.skip.empty() && name_matches(test->name, options.skip, options.exact)) continue;
    if (options.exclude_expected_failures && test->should_fail.mode != ShouldFail::Mode::no) {
      continue;
    }
    if (options.run_ignored == RunIgnored::only && !test->ignore) continue;
    selected.push_back({test, options.run_ignored == RunIgnored::no && test->ignore});
  }
  return selected;
}

// A Fisher-Yates shuffle driven by a 64-bit mixing generator (splitmix64) seeded with the
// seed and a hash (FNV-1a) of the selected names in table order.
void shuffle_tests(std::vector<Selected>& tests, std::uint64_t seed) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const Selected& entry : tests) {
    for (const char c : entry.test->name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    hash = (hash ^ 0xFF) * 1099511628211ull;  // a separator, so names cannot run together
  }
  std::uint64_t state = seed ^ hash;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (std::size_t i = tests.size(); i > 1; --i) {
    std::swap(tests[i - 1], tests[static_cast<std::size_t>(next() % i)]);
  }
}

}  // namespace harness
