// A harness program of many trivial passing tests (10,000 unless BENCH_TESTS says other),
// for timing the harness's own cost per test.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "platform/system.h"

namespace {

harness::TestResult passes() { return std::nullopt; }

}  // namespace

int main(int argc, char** argv) {
  const char* count_text = std::getenv("BENCH_TESTS");
  const std::size_t count = count_text != nullptr ? std::strtoul(count_text, nullptr, 10) : 10'000;
  std::vector<std::string> names(count);
  std::vector<harness::TestDescriptor> tests(count);
  std::vector<const harness::TestDescriptor*> table(count);
  for (std::size_t i = 0; i < count; ++i) {
    names[i] = "t" + std::to_string(100'000 + i).substr(1);
    tests[i] = {.name = names[i], .test_kind = harness::TestKind::unit, .test_fn = &passes};
    table[i] = &tests[i];
  }
  harness::harness_main(platform::program_arguments(argc, argv), table);
  return 0;
}
