// The test harness's entry: takes a program's static test table and its command line,
// lists or runs the tests, prints the report and sets the exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "harness/run_loop.h"
#include "harness/test_descriptor.h"

namespace harness {

// The stack size of every thread the program starts (harness_main makes it the default
// for threads started without one): HARNESS_STACK_SIZE when it holds a plain unsigned
// decimal number of bytes, 2 MiB otherwise.
std::size_t thread_stack_size();

// Lists or runs the tests of `table` as `arguments` (the program path first) ask.
// Returns when the process is to end with status 0; otherwise ends the process with
// status 101 itself. Turns off the broken-pipe signal for the whole process first: a
// write to a reader that has gone fails with an error instead.
void harness_main(const std::vector<std::string>& arguments, TestTable table,
                  const RunSettings& settings = {});

}  // namespace harness
