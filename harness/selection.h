// Which tests of the table a listing or run takes (filters, skips, the ignore mark), and
// the shuffled order for a seed.
#pragma once

#include <cstdint>
#include <vector>

#include "harness/run_options.h"
#include "harness/test_descriptor.h"

namespace harness {

// A selected test: the descriptor, with its ignore mark as selection left it.
struct Selected {
  const TestDescriptor* test;
  bool ignore;
};

// The tests `options` select, in table order.
std::vector<Selected> select_tests(const RunOptions& options, TestTable table);

// Puts `tests` in the order for `seed`, which depends on the seed and the selected names
// only.
void shuffle_tests(std::vector<Selected>& tests, std::uint64_t seed);

}  // namespace harness
