// A one-test GoogleTest program: the peer for start-up time and memory.
#include <gtest/gtest.h>

TEST(One, Passes) { EXPECT_EQ(1 + 1, 2); }
