// The test program: registers its tests with the harness and hands it the command line.
#include "harness/harness.h"
#include "platform/system.h"

namespace {

// The program's tests, in the order the harness lists and runs them.
constexpr const harness::TestDescriptor* test_table[] = {nullptr};

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  harness::harness_main(platform::program_arguments(argc, argv),
                        harness::TestTable(test_table, 0));
  return 0;
}
