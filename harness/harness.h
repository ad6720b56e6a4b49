// The test harness: takes a program's static test table and its command line, lists or
// runs the tests, prints the report and sets the exit status.
#pragma once

#include <string>
#include <vector>

#include "harness/test_descriptor.h"

namespace harness {

// Lists or runs the tests of `table` as `arguments` (the program path first) ask.
// Returns when the process is to end with status 0; otherwise ends the process with
// status 101 itself.
void harness_main(const std::vector<std::string>& arguments, TestTable table);

}  // namespace harness
