// Schedules as text, the run's names as placeholders, the constraints a baseline leaves to
// try, and the racing pair of a violation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/temp_dir.h"
#include "race_explore/explore.h"
#include "race_explore/names.h"
#include "race_explore/outside.h"
#include "race_explore/replay_check.h"
#include "race_explore/roles.h"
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
      // Longer keys: a wrapped command's child, a later process of the role.
      {"L/1.4<H/1.2", Schedule{{"L/1", 4, "H/1", 2}}},
      {"L/1.4<H/1", Schedule{{"L/1", 4, "H/1", 0}}},
      {"L/1.4!", Schedule{{.held = "L/1", .before = 4, .crash = true}}},
      {"L2.3<H2.", Schedule{{"L2", 3, "H2", 0}}},
      {"L12/3.4<H", Schedule{{"L12/3", 4, "H", 0}}},
      {"L/14<H1", std::nullopt},
      {"L/1<H1", std::nullopt},
      {"L1.4<H1", std::nullopt},
      {"L/0.4<H1", std::nullopt},
      {"L/1.4<L/1.2", std::nullopt},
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

// A constraint applies when its held operation comes (a crash point: when the run crashed
// there); one that did not names the operation and what the process did instead.
TEST(Schedule, AConstraintThatNeverAppliedIsNamed) {
  const std::vector<Operation> released{
      {.process = "L", .index = 1}, {.process = "H", .index = 1}, {.process = "L", .index = 2}};
  const struct {
    const char* schedule;
    bool crashed;
    const char* why;
  } cases[] = {
      {"L2<H", false, ""},
      {"H1<L2,L2<H1", false, ""},
      {"L3<H", false, "L3 never happened: the listener did 2 operations"},
      {"L1<H,H2<L", false, "H2 never happened: the hook-check did 1 operation"},
      {"L/1.1<H", false, "L/1.1 never happened: the listener L/1 did no operation"},
      {"L2!", true, ""},
      {"L3!", false, "L3 never happened: the listener did 2 operations"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::never_applied(race_explore::parse_schedule(c.schedule).value(),
                                          released, c.crashed),
              c.why)
        << c.schedule;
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

  // A random hex name is generated whether or not its digits make a run of four; a word
  // of hex letters, or a short mix, is not.
  std::vector<Operation> hex{{.call = "openat", .object = "q/sess_a1b2c3d4e5f6.msg"},
                             {.call = "openat", .object = "q/deadbeef.msg"},
                             {.call = "openat", .object = "q/cafe12.msg"}};
  race_explore::write_names(hex, {});
  EXPECT_EQ(hex[0].object, "q/<id-1>.msg");
  EXPECT_EQ(hex[1].object, "q/deadbeef.msg");
  EXPECT_EQ(hex[2].object, "q/cafe12.msg");
}

Operation op(const char* process, std::size_t index, const char* call, const char* object,
             const char* detail = "-") {
  return {.process = process, .index = index, .call = call, .object = object, .detail = detail};
}

// The send queues the message; the listener, then hook-check, reads it; the listener
// removes it.
std::vector<Operation> send_read_remove() {
  return {
      op("L", 1, "openat", "info.json", "write,create"),
      op("S", 1, "renameat2", "q/m", "q2/m"),
      op("L", 2, "openat", "q/m", "read"),
      op("H", 1, "openat", "q/m", "read"),
      op("L", 3, "unlinkat", "q/m"),
  };
}

// Two runs that wrote one name differently where they did the same are the product's own
// generated names, whatever they hold. The shape learned from them: the part the two
// share around a middle of one class, which takes in what they happen to share at its
// edges; a hex middle of two lengths, or one that mixes in a dot, has none.
TEST(Names, ANameTwoRunsWroteDifferentlyIsGeneratedWhateverItHolds) {
  using Shape = race_explore::NameShape;
  const auto at_one_open = [](const char* path) {
    return std::vector<Operation>{{.process = "S", .index = 1, .call = "openat", .object = path}};
  };
  const struct {
    const char* one;
    const char* other;
    std::vector<Shape> shapes;
  } cases[] = {
      {"q/sess_46ade360d54f",
       "q/sess_9c01b2e7aa31",
       {{.prefix = "sess_", .kind = Shape::Kind::lower_hex, .length = 12}}},
      {"q/sess_4aaaa.json",
       "q/sess_4bbb3.json",
       {{.prefix = "sess_", .kind = Shape::Kind::lower_hex, .length = 5, .suffix = ".json"}}},
      {"q/msg-7.part",
       "q/msg-12.part",
       {{.prefix = "msg-", .kind = Shape::Kind::digits, .length = 1, .suffix = ".part"}}},
      {"q/K7QX2MZ", "q/ZZ4P0AB", {{.kind = Shape::Kind::upper_alnum, .length = 7}}},
      // One run's hex held four digits in a row, and write_names wrote it as a placeholder.
      {"q/<id-2>.msg",
       "q/105da83ecda74c2d.msg",
       {{.kind = Shape::Kind::lower_hex, .length = 16, .suffix = ".msg"}}},
      {"q/abc1", "q/abcdef12", {}},
      {"q/a.b", "q/c_d", {}},
      {"q/<listener>", "q/x", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::learn_name_shapes(at_one_open(c.one), at_one_open(c.other)), c.shapes)
        << c.one << " " << c.other;
  }
  // What follows the first operation that differs otherwise is not compared.
  std::vector<Operation> one = at_one_open("q/aaaa");
  one.push_back({.process = "S", .index = 2, .call = "unlink", .object = "q/bbbbbb"});
  std::vector<Operation> other = at_one_open("q/aaaa");
  other.push_back({.process = "L", .index = 1, .call = "unlink", .object = "q/cccccc"});
  EXPECT_EQ(race_explore::learn_name_shapes(one, other), std::vector<Shape>{});
}

// Numbered again with a shape, a random name is one placeholder in every run, whether or
// not its run's name held four digits in a row and was a placeholder already.
TEST(Names, AShapedNameIsTheSamePlaceholderInEveryRun) {
  const std::vector<race_explore::NameShape> shapes{
      {.kind = race_explore::NameShape::Kind::lower_hex, .length = 8, .suffix = ".msg"}};
  std::vector<Operation> first{
      {.call = "openat", .object = "q/<id-1>.part"},
      {.call = "renameat2", .object = "q/<id-1>.part", .detail = "q/deadbeef.msg"},
      {.call = "openat", .object = "q/deadbeef.msg"},
      {.call = "openat", .object = "q/notes.txt"}};
  std::vector<Operation> second{
      {.call = "openat", .object = "q/<id-1>.part"},
      {.call = "renameat2", .object = "q/<id-1>.part", .detail = "q/<id-2>.msg"},
      {.call = "openat", .object = "q/<id-2>.msg"},
      {.call = "openat", .object = "q/notes.txt"}};
  race_explore::write_shaped_names(first, shapes);
  race_explore::write_shaped_names(second, shapes);
  for (auto* run : {&first, &second}) {
    EXPECT_EQ((*run)[1].detail, "q/<id-2>.msg");
    EXPECT_EQ((*run)[2].object, "q/<id-2>.msg");
    EXPECT_EQ((*run)[3].object, "q/notes.txt");
  }
}

// Hook-check looks for the message after the listener has claimed it, finds nothing, and
// so does no operation on it: the hold that puts the claim after that look is tried all
// the same, since the look conflicts with the claim. Without the look, no hold reorders a
// conflict.
TEST(Explore, AHoldThatPutsAChangeAfterALookAtWhatWasMissingIsTried) {
  auto with_identities = [](Operation one, std::vector<std::string> identities) {
    one.identities = std::move(identities);
    return one;
  };
  const std::vector<Operation> baseline{
      with_identities(op("S", 1, "renameat2", "q/t", "q/m"), {"e:q/t", "e:q/m"}),
      with_identities(op("L", 1, "renameat2", "q/m", "c/m"), {"e:q/m", "e:c/m"}),
      op("L", 2, "write", "<stdout>", "6"),
      with_identities(op("H", 1, "openat", "info.json", "read"), {"e:info.json"}),
  };
  EXPECT_EQ(race_explore::depth_one_constraints(baseline, {}, std::nullopt, {}),
            std::vector<Constraint>{});
  const std::vector<race_explore::Look> looks{
      {.process = "H", .position = 4, .identities = {"e:q/m"}}};
  EXPECT_EQ(race_explore::schedule_text(
                race_explore::depth_one_constraints(baseline, {}, std::nullopt, looks)),
            "L1<H1,L1<H");
  // A look at something no held operation changes reorders nothing.
  const std::vector<race_explore::Look> elsewhere{
      {.process = "H", .position = 4, .identities = {"e:q/other"}}};
  EXPECT_EQ(race_explore::depth_one_constraints(baseline, {}, std::nullopt, elsewhere),
            std::vector<Constraint>{});
}

// A baseline in that order leaves only the holds it does not meet and that reorder two
// conflicting operations: hook-check's read put after the listener's remove. Holding the
// listener's read after hook-check's only swaps two reads, and holding its remove until
// hook-check has ended swaps nothing visible: both runs are the baseline's in another
// order.
TEST(Explore, DepthOneHoldsTheListenerAndHookCheckOnEachOtherFromTheSendOn) {
  const std::vector<Operation> baseline = send_read_remove();
  const std::vector<Constraint> expected{{"H", 1, "L", 3}, {"H", 1, "L", 0}};
  EXPECT_EQ(race_explore::depth_one_constraints(baseline), expected);
  // When the listener's look at the message is a claim (a change), holding it after
  // hook-check's read reorders a conflict, and is tried.
  std::vector<Operation> claiming = baseline;
  claiming[2] = op("L", 2, "renameat2", "q/m", "c/m");
  const std::vector<Constraint> with_claim{
      {"L", 2, "H", 1}, {"L", 2, "H", 0}, {"H", 1, "L", 3}, {"H", 1, "L", 0}};
  EXPECT_EQ(race_explore::schedule_text(race_explore::depth_one_constraints(claiming)),
            race_explore::schedule_text(with_claim));
  // Depth 2 adds the pairs that hold two different operations.
  const std::vector<Constraint> five{
      {"L", 2, "H", 1}, {"L", 2, "H", 0}, {"L", 3, "H", 0}, {"H", 1, "L", 3}, {"H", 1, "L", 0}};
  EXPECT_EQ(race_explore::schedules_to_try(five, 2).size(), 5u + 8u);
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

// Two runs compared operation by operation, results aside: the first that differs, or the
// end that one of them reached first.
TEST(ReplayCheck, TheFirstDifferingOperationIsNamed) {
  const Operation read_a = op("L", 1, "openat", "a", "read");
  Operation read_a_failed = read_a;
  read_a_failed.result = -2;
  const Operation read_b = op("L", 1, "openat", "b", "read");
  const Operation hook_reads_a = op("H", 1, "openat", "a", "read");
  const struct {
    std::vector<Operation> one;
    std::vector<Operation> other;
    std::string difference;
  } cases[] = {
      {{}, {}, ""},
      {{read_a, read_b}, {read_a_failed, read_b}, ""},
      // A pid file's write is as long as the id in it.
      {{op("L", 1, "write", "pid.part", "5")}, {op("L", 1, "write", "pid.part", "3")}, ""},
      {{op("L", 1, "write", "pid.part", "5")},
       {op("L", 1, "write", "pid", "5")},
       "operation 1 was listener `write(pid.part, 5)` in run 1 and listener `write(pid, 5)` in "
       "run 2"},
      {{read_a, read_a},
       {read_a, read_b},
       "operation 2 was listener `openat(a, read)` in run 1 and listener `openat(b, read)` in "
       "run 2"},
      {{read_a},
       {hook_reads_a},
       "operation 1 was listener `openat(a, read)` in run 1 and hook-check `openat(a, read)` in "
       "run 2"},
      {{read_a}, {}, "operation 1 was listener `openat(a, read)` in run 1 and the end in run 2"},
      {{}, {read_b}, "operation 1 was the end in run 1 and listener `openat(b, read)` in run 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::operations_difference(c.one, c.other, "run 1", "run 2"), c.difference);
  }
}

// A process with its working folder in a home, or a file there open, holds it; the same
// process traced by one of the run's tracers does not count.
TEST(ReplayCheck, AProcessOutsideTheTraceThatHoldsTheHomeIsNamed) {
  const auto home = platform::TempDir::create().value();
  const auto elsewhere = platform::TempDir::create().value();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(home.path().c_str()) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::vector<std::string> found = race_explore::processes_outside(home.path(), {});
  ASSERT_EQ(found.size(), 1u);
  // Named by its id and its command line, which is this program's.
  EXPECT_TRUE(found[0].starts_with("pid " + std::to_string(child) + " (") &&
              found[0].ends_with(")"))
      << found[0];
  EXPECT_NE(found[0].find("race_explore_tests"), std::string::npos) << found[0];
  EXPECT_EQ(race_explore::processes_outside(elsewhere.path(), {}), std::vector<std::string>{});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The process that does a command's operations: the command's own when it has one, else
// the first it started that has one (a script's child).
TEST(Roles, TheActingProcessIsTheFirstStartedThatHasAnOperation) {
  const struct {
    std::vector<const char*> processes;
    const char* command;
    const char* acting;
  } cases[] = {
      {{"L", "S"}, "L", "L"},          {{"S", "L/1", "H/1"}, "L", "L/1"},
      {{"L/2", "L/1"}, "L", "L/1"},    {{"L/1", "L"}, "L", "L"},
      {{"L2/1", "L2"}, "L", "L"},      {{"S/1", "S/10", "S/2"}, "S", "S/1"},
      {{"L/1", "L2/1"}, "L2", "L2/1"},
  };
  for (const auto& c : cases) {
    std::vector<Operation> operations;
    for (const char* process : c.processes) operations.push_back(op(process, 1, "unlink", "m"));
    EXPECT_EQ(race_explore::acting_process(operations, c.command), c.acting) << c.command;
  }
}

// Each process of `operations` as the child of a script that runs it: "L" becomes "L/1".
std::vector<Operation> wrapped(std::vector<Operation> operations) {
  for (Operation& operation : operations) operation.process += "/1";
  return operations;
}

// A wrapped product gets the same constraints and crash points, on the children that do
// the work, and its racing pair reads as the unwrapped one's.
TEST(Explore, AWrappedProductIsExploredOnTheProcessesThatDoTheWork) {
  const std::vector<Operation> baseline = send_read_remove();
  const auto on_children = [](std::vector<Constraint> constraints) {
    for (Constraint& constraint : constraints) {
      constraint.held += "/1";
      if (!constraint.until.empty()) constraint.until += "/1";
    }
    return constraints;
  };
  EXPECT_EQ(race_explore::depth_one_constraints(wrapped(baseline)),
            on_children(race_explore::depth_one_constraints(baseline)));
  EXPECT_EQ(race_explore::listener_crash_points(wrapped(baseline)),
            on_children(race_explore::listener_crash_points(baseline)));
  const std::vector<Operation> violating{baseline[0], baseline[1], baseline[2], baseline[4],
                                         baseline[3]};
  const auto pair = race_explore::racing_pair(baseline, violating);
  const auto wrapped_pair = race_explore::racing_pair(wrapped(baseline), wrapped(violating));
  ASSERT_TRUE(pair && wrapped_pair);
  EXPECT_EQ(wrapped_pair->text(), pair->text());
  EXPECT_EQ(pair->text(), "listener `unlinkat(q/m)` before hook-check `openat(q/m, read)`");
}

}  // namespace
