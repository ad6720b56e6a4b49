// Which of a product's calls the tracer reports, and how it answers the time calls under
// virtual time, each against a script of system calls (traced_child.cpp) whose every call
// is known.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "selftest/race_explore/tracer_fixture.h"

namespace race_explore_tests {
namespace {

// A call is an operation only when it finds what it acts on: an open of a missing file,
// or a link from a missing one, reads or changes nothing, and a product that looks for
// work in a loop must not make the schedule depend on how often it looked. A link is a
// change of both its paths, through either call.
TEST_F(Tracer, AnOperationIsReportedOnlyWhenItFindsItsObject) {
  const TracedRun run =
      run_releasing_all({"try:missing", "create:a", "try:a", "link:missing:x", "link:a:b",
                         "hardlink:missing:y", "hardlink:a:c", "rename:b:d", "try:b"});
  EXPECT_EQ(run.finished.exit_code, 0) << run.finished.err;
  const std::vector<std::string> expected = {"openat a write,create", "openat a read", "linkat a b",
                                             "link a c", "renameat b d"};
  EXPECT_EQ(run.ops(), expected);
}

// Under virtual time, without a scheduler, the tracer keeps the clock itself and moves it
// only while every thread waits. A sleep until a deadline on either clock ends exactly
// then, however far the deadline's own reading is from zero; and a thread that runs while
// another sleeps sees the clock stand still.
TEST_F(Tracer, VirtualTimeSleepsToDeadlinesAndStandsStillWhileAThreadRuns) {
  const struct {
    const char* step;
    const char* out;
  } cases[] = {
      {"deadline:monotonic:250", "slept 250000000\n"},
      {"deadline:realtime:250", "slept 250000000\n"},
      {"sleeper:10000", "moved 0\n"},
  };
  for (const auto& c : cases) {
    auto process = start({c.step}, {{"RACE_EXPLORE_TIME", "virtual"}});
    const Finished finished = finish(process);
    EXPECT_EQ(finished.exit_code, 0) << c.step << ": " << finished.err;
    EXPECT_EQ(finished.out, c.out) << c.step;
    EXPECT_EQ(finished.err, "") << c.step;
  }
}

}  // namespace
}  // namespace race_explore_tests
