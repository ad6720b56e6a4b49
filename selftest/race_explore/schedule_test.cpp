// Schedules as text, the run's names as placeholders, the constraints a baseline leaves to
// try, and the racing pair of a violation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "race_explore/explore.h"
#include "race_explore/names.h"
#include "race_explore/schedule.h"

namespace {

using race_explore::Constraint;
using race_explore::Operation;
using race_explore::Schedule;

TEST(Schedule, TextsReadBackAsTheSameSchedule) {
  const struct {
    const char* text;
    std::optional<Schedule> schedule;
  } cases[] = {
      {"baseline", Schedule{}},
      {"L16<H1", Schedule{{"L", 16, "H", 1}}},
      {"H2<L", Schedule{{"H", 2, "L", 0}}},
      {"L3<H1,H2<L4", Schedule{{"L", 3, "H", 1}, {"H", 2, "L", 4}}},
      {"L21!", Schedule{{.held = "L", .before = 21, .crash = true}}},
      {"L21!<H1", std::nullopt},
      {"", std::nullopt},
      {"L0<H1", std::nullopt},
      {"L3<L1", std::nullopt},
      {"L3H1", std::nullopt},
      {"L3<H1,", std::nullopt},
      {"l3<h1", std::nullopt},
      {"L03<H1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::parse_schedule(c.text), c.schedule) << c.text;
    if (c.schedule) {
      EXPECT_EQ(race_explore::schedule_text(*c.schedule), c.text);
    }
  }
}

TEST(Names, GeneratedNamesBecomePlaceholdersInTheOrderTheyAppear) {
  std::vector<Operation> operations{
      {.process = "S",
       .call = "openat",
       .object = ".qev/joxery/shr_42_9/incoming/17342_5.msg",
       .detail = "write,create"},
      {.process = "S",
       .call = "renameat2",
       .object = ".qev/joxery/shr_42_9/incoming/17342_5.msg",
       .detail = ".qev/joxery/shr_42_9/queue/17342_5.msg"},
      {.process = "L",
       .call = "renameat2",
       .object = ".qev/joxery/shr_42_9/queue/17342_5.msg",
       .detail = ".qev/joxery/shr_42_9/claimed/listener-4312-17342_5.msg"},
      {.process = "L", .call = "write", .object = "<stdout>", .detail = "12"},
      // A process's own id, however short, is a generated name too.
      {.process = "L",
       .call = "renameat2",
       .object = ".qev/joxery/shr_42_9/queue/17342_5.msg",
       .detail = ".qev/joxery/shr_42_9/claimed/17342_5.msg.listener-659"},
      {.process = "L", .call = "unlink", .object = ".qev/joxery/shr_42_9/listener-659"},
  };
  race_explore::write_names(operations, {{"shr_42_9", "<listener>"}}, {659});
  EXPECT_EQ(operations[0].object, ".qev/joxery/<listener>/incoming/<id-1>.msg");
  EXPECT_EQ(operations[1].detail, ".qev/joxery/<listener>/queue/<id-1>.msg");
  EXPECT_EQ(operations[2].detail, ".qev/joxery/<listener>/claimed/<id-2>.msg");
  EXPECT_EQ(operations[3].object, "<stdout>");
  EXPECT_EQ(operations[3].detail, "12");
  EXPECT_EQ(operations[4].detail, ".qev/joxery/<listener>/claimed/<id-3>");
  EXPECT_EQ(operations[5].object, ".qev/joxery/<listener>/<id-4>");
}

Operation op(const char* process, std::size_t index, const char* call, const char* object,
             const char* detail = "-") {
  return {.process = process, .index = index, .call = call, .object = object, .detail = detail};
}

// The send queues the message; the listener, then hook-check, reads it; the listener
// removes it. A baseline in that order leaves only the holds it does not meet.
TEST(Explore, DepthOneHoldsTheListenerAndHookCheckOnEachOtherFromTheSendOn) {
  const std::vector<Operation> baseline{
      op("L", 1, "openat", "info.json", "write,create"),
      op("S", 1, "renameat2", "q/m", "q2/m"),
      op("L", 2, "openat", "q/m", "read"),
      op("H", 1, "openat", "q/m", "read"),
      op("L", 3, "unlinkat", "q/m"),
  };
  const std::vector<Constraint> expected{
      {"L", 2, "H", 1}, {"L", 2, "H", 0}, {"L", 3, "H", 0}, {"H", 1, "L", 3}, {"H", 1, "L", 0}};
  EXPECT_EQ(race_explore::depth_one_constraints(baseline), expected);
  // Depth 2 adds the pairs that hold two different operations.
  const auto two = race_explore::schedules_to_try(expected, 2);
  EXPECT_EQ(two.size(), 5u + 8u);
}

TEST(Explore, TheRacingPairIsTheFirstPairOnOneObjectTheBaselineOrdersTheOtherWay) {
  const std::vector<Operation> baseline{
      op("L", 1, "openat", "q/m", "read"), op("L", 2, "unlinkat", "q/m"),
      op("H", 1, "openat", "q/m", "read"), op("H", 2, "write", "<stdout>", "5")};
  const std::vector<Operation> violating{
      op("L", 1, "openat", "q/m", "read"), op("H", 1, "openat", "q/m", "read"),
      op("H", 2, "write", "<stdout>", "5"), op("L", 2, "unlinkat", "q/m")};
  const auto pair = race_explore::racing_pair(baseline, violating);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->text(), "hook-check `openat(q/m, read)` before listener `unlinkat(q/m)`");
  // Two reads never race, and the baseline's own order is no race.
  EXPECT_FALSE(race_explore::racing_pair(baseline, baseline));
}

}  // namespace
