// The entry of every GoogleTest program of the suite: sets the process up as the shipped
// programs do at their start, so that a write to a reader that has gone fails with an
// error instead of ending the test program, then runs the tests.
#include <gtest/gtest.h>

#include "platform/system.h"

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
