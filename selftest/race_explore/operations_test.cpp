// What the explorer reads from operations: the objects one acts on, the racing pair of a
// violation, the listener's crash points, and the run's generated names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race_explore/explore.h"
#include "race_explore/names.h"
#include "race_explore/schedule.h"

namespace {

using race_explore::Constraint;
using race_explore::Operation;

Operation op(const char* process, std::size_t index, const char* call, const char* object,
             const char* detail = "-") {
  return {.process = process, .index = index, .call = call, .object = object, .detail = detail};
}

// A rename or a link changes both its paths: a read of the destination races with it as
// much as a read of the source does.
TEST(Operations, ARenameOrALinkActsOnBothItsPaths) {
  const struct {
    Operation operation;
    std::vector<std::string> objects;
  } cases[] = {
      {op("L", 1, "openat", "q/m", "read"), {"q/m"}},
      {op("L", 1, "unlinkat", "q/m"), {"q/m"}},
      {op("L", 1, "write", "<stdout>", "5"), {"<stdout>"}},
      {op("S", 1, "rename", "i/m", "q/m"), {"i/m", "q/m"}},
      {op("S", 1, "renameat", "i/m", "q/m"), {"i/m", "q/m"}},
      {op("S", 1, "renameat2", "i/m", "q/m"), {"i/m", "q/m"}},
      {op("S", 1, "link", "i/m", "q/m"), {"i/m", "q/m"}},
      {op("S", 1, "linkat", "i/m", "q/m"), {"i/m", "q/m"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.operation.objects(), c.objects) << c.operation.text();
  }
}

// The racing pair: the first two operations of different processes on one object, one of
// them a change, that the baseline has the other way round or whose first it never did.
// An empty `pair`: none.
TEST(Explore, TheRacingPairIsOfTwoProcessesOnOneObject) {
  const struct {
    const char* what;
    std::vector<Operation> baseline;
    std::vector<Operation> violating;
    const char* pair;
  } cases[] = {
      {"the send's rename lands the message where hook-check reads it",
       {op("H", 1, "openat", "q/m", "read"), op("S", 1, "renameat2", "i/m", "q/m")},
       {op("S", 1, "renameat2", "i/m", "q/m"), op("H", 1, "openat", "q/m", "read")},
       "send `renameat2(i/m, q/m)` before hook-check `openat(q/m, read)`"},
      {"a process's own new operations on the object race with nothing",
       {op("L", 1, "openat", "q/m", "read")},
       {op("H", 1, "openat", "q/m", "read"), op("H", 2, "unlinkat", "q/m"),
        op("L", 1, "openat", "q/m", "read")},
       "hook-check `unlinkat(q/m)` before listener `openat(q/m, read)`"},
      {"only one process's operations reordered",
       {op("L", 1, "openat", "q/m", "read"), op("L", 2, "unlinkat", "q/m")},
       {op("L", 1, "unlinkat", "q/m"), op("L", 2, "openat", "q/m", "read")},
       ""},
      {"a shell and the child it runs are one command: the pair is the one across commands",
       {op("L", 1, "unlinkat", "q/m")},
       {op("H", 1, "newfstatat", "q/m"), op("H/1", 1, "unlinkat", "q/m"),
        op("L", 1, "unlinkat", "q/m")},
       "hook-check H/1 `unlinkat(q/m)` before listener `unlinkat(q/m)`"},
      {"each process writes its own output stream",
       {op("L", 1, "write", "<stdout>", "5"), op("H", 1, "write", "<stdout>", "5")},
       {op("H", 1, "write", "<stdout>", "5"), op("L", 1, "write", "<stdout>", "5")},
       ""},
  };
  for (const auto& c : cases) {
    const auto pair = race_explore::racing_pair(c.baseline, c.violating);
    EXPECT_EQ(pair ? pair->text() : "", c.pair) << c.what;
  }
}

// Every operation of the listener from the send's first on, the first of them too, is a
// crash point; none before the send.
TEST(Explore, EachListenerOperationFromTheSendsFirstOnIsACrashPoint) {
  const auto crash = [](std::size_t before) {
    return Constraint{.held = "L", .before = before, .crash = true};
  };
  const struct {
    const char* what;
    std::vector<Operation> baseline;
    std::vector<Constraint> points;
  } cases[] = {
      {"the listener before and after the send",
       {op("L", 1, "mkdirat", "q"), op("S", 1, "renameat2", "i/m", "q/m"),
        op("L", 2, "openat", "q/m", "read"), op("H", 1, "openat", "q/m", "read"),
        op("L", 3, "unlinkat", "q/m")},
       {crash(2), crash(3)}},
      {"the listener's first operation right after the send's first",
       {op("S", 1, "openat", "i/m", "write,create"), op("L", 1, "openat", "i/m", "read"),
        op("S", 2, "renameat2", "i/m", "q/m"), op("L", 2, "unlinkat", "q/m")},
       {crash(1), crash(2)}},
      {"nothing of the listener's after the send",
       {op("L", 1, "mkdirat", "q"), op("S", 1, "renameat2", "i/m", "q/m"),
        op("H", 1, "openat", "q/m", "read")},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::listener_crash_points(c.baseline), c.points) << c.what;
  }
}

// A component with a run of four digits or more is a generated name (a time, a counter, a
// process id): it differs from run to run, and the runs compare only with it as a
// placeholder. A shorter run of digits is part of the product's own name.
TEST(Names, ARunOfFourDigitsOrMoreIsAGeneratedName) {
  const struct {
    const char* path;
    const char* written;
  } cases[] = {
      {"q/1234.msg", "q/<id-1>.msg"}, {"q/12345.msg", "q/<id-1>.msg"},
      {"q/123.msg", "q/123.msg"},     {"q/a1234b", "q/<id-1>"},
      {"q/1.2.3.4", "q/1.2.3.4"},     {"v2/m.msg", "v2/m.msg"},
      {"q/1234.v2", "q/<id-1>"},      {"q/0000_1234.part", "q/<id-1>.part"},
  };
  for (const auto& c : cases) {
    std::vector<Operation> operations{op("S", 1, "openat", c.path, "write,create")};
    race_explore::write_names(operations, {});
    EXPECT_EQ(operations[0].object, c.written) << c.path;
  }
}

}  // namespace
