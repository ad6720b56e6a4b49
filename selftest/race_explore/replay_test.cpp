// race_explore's schedules held to the letter: each constraint replayed against the stand-in
// releases the operations in one order, which the test gives in full; an infeasible hold
// says so; the verdict is no verdict when a violation does not replay; and a part of a
// sharded depth-1 exploration counts only its own schedules.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "race_explore/modes.h"
#include "race_explore/outputs.h"
#include "race_explore/report.h"
#include "selftest/platform/child_process.h"

namespace {

struct Explored {
  std::int32_t status = -1;
  std::string out;
  std::string err;
};

// `program` (race_explore, or it built against another product) with `arguments` and
// `environment`, the stand-in in no fault mode and unwrapped unless `environment` says.
Explored run(const char* program, std::vector<std::string> arguments,
             std::vector<platform::EnvSetting> environment) {
  environment.insert(environment.begin(), {{"JOX_STANDIN_FAULT", ""}, {"JOX_STANDIN_WRAPPED", ""}});
  // LeakSanitizer cannot run in a traced process, and the products run traced.
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    environment.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  const selftest::Finished finished = selftest::run({.program = program,
                                                     .arguments = std::move(arguments),
                                                     .environment = std::move(environment),
                                                     .stdin_mode = platform::Stdio::null_device,
                                                     .stdout_mode = platform::Stdio::pipe,
                                                     .stderr_mode = platform::Stdio::pipe});
  return {finished.exit_code, finished.out, finished.err};
}

// A replay's output taken apart: its first line (the schedule's outcome), the operations'
// names in the order they were released ("L1", "S1", ...), and what follows them (the
// table and the verdict).
struct Replayed {
  std::string outcome;
  std::vector<std::string> order;
  std::string rest;
};

Replayed taken_apart(const std::string& out) {
  Replayed replayed;
  std::istringstream lines(out);
  std::getline(lines, replayed.outcome);
  for (std::string line; std::getline(lines, line);) {
    // "  L18  listener `openat(...)` = 4"; the table's rows start with spaces and a digit.
    if (line.size() > 2 && line.starts_with("  ") &&
        std::isupper(static_cast<unsigned char>(line[2]))) {
      replayed.order.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      replayed.rest += line + "\n";
    }
  }
  return replayed;
}

// The names of the operations that start every run: the listener's first 22, then the
// send's four.
std::vector<std::string> run_start() {
  std::vector<std::string> names;
  for (int index = 1; index <= 22; ++index) names.push_back("L" + std::to_string(index));
  for (int index = 1; index <= 4; ++index) names.push_back("S" + std::to_string(index));
  return names;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::string& then) {
  std::istringstream words(then);
  for (std::string word; words >> word;) first.push_back(word);
  return first;
}

// A hold until an operation is done lets the held one go right after it; a hold until a
// process has ended lets it go at that end; one that cannot be met is let go once nothing
// else can run, and the schedule says it was infeasible, though what it did still counts:
// hook-check waits for a listener pass, and so never ends while the listener is held, and
// the listener looks for the stop request only once stop has made it, after hook-check
// has ended.
TEST(RaceExploreReplay, EachHoldReleasesTheOperationsInItsOneOrder) {
  const struct {
    const char* fault;
    const char* schedule;
    std::int32_t status;
    const char* outcome;
    const char* after_the_start;
    const char* table;
  } cases[] = {
      {"check-then-act", "L23<H4", 101, "L23<H4: both (stream 1, hook 1)",
       "H1 H2 H3 H4 L23 L24 L25 L26 L27 H5 H6 H7 L28 L29 L30 H8 H9 L31 P1 P2 P3 L32 L33 L34 P4 "
       "P5 P6",
       "        1       0     0     1        0      0           0\n"
       "verdict: not exactly once: 1 of 1 schedules delivered twice or not at all\n"},
      {"claim-at-once", "L23<H", 0, "L23<H: hook (stream 0, hook 1)",
       "H1 H2 H3 H4 H5 H6 H7 L23 P1 P2 P3 L24 L25 L26 P4 P5 P6",
       "        1       0     1     0        0      0           0\n"
       "verdict: exactly once in all 1 schedules\n"},
      {"check-then-act", "L23<H", 101, "L23<H: both (stream 1, hook 1), infeasible",
       "H1 H2 H3 H4 H5 H6 H7 L23 L24 L25 L26 L27 L28 L29 L30 H8 H9 L31 P1 P2 P3 L32 L33 L34 P4 "
       "P5 P6",
       "        1       0     0     1        0      0           0\n"
       "verdict: not exactly once: 1 of 1 schedules delivered twice or not at all\n"},
      {"check-then-act", "H1<L28", 0, "H1<L28: stream (stream 1, hook 0), infeasible",
       "L23 L24 L25 L26 L27 H1 H2 H3 P1 P2 P3 L28 L29 L30 P4 P5 P6",
       "        1       0     0     0        0      0           1\n"
       "verdict: exactly once in all 1 schedules\n"},
  };
  for (const auto& c : cases) {
    const Explored replayed = run(RACE_EXPLORE_PATH, {"--replay", c.schedule, "--operations"},
                                  {{"JOX_STANDIN_FAULT", c.fault}});
    EXPECT_EQ(replayed.status, c.status) << c.schedule << ": " << replayed.out << replayed.err;
    EXPECT_EQ(replayed.err, "") << c.schedule;
    const Replayed parts = taken_apart(replayed.out);
    EXPECT_EQ(parts.outcome, c.outcome) << c.fault << " " << c.schedule;
    EXPECT_EQ(parts.order, joined(run_start(), c.after_the_start)) << c.fault << " " << c.schedule;
    EXPECT_EQ(parts.rest,
              std::string("schedules  stream  hook  both  neither  other  infeasible\n") + c.table)
        << c.fault << " " << c.schedule;
  }
}

// A schedule whose held operation never came ran in some order it does not name: the
// replay is infeasible and says which operation never happened, and it gives no verdict,
// never a pass. The stand-in's listener does 30 operations here, and has no second process.
TEST(RaceExploreReplay, AConstraintThatNeverAppliedIsNoVerdictNamingTheOperation) {
  const struct {
    const char* schedule;
    const char* why;
  } cases[] = {
      {"L99<H", "L99 never happened: the listener did 30 operations"},
      {"L/1.3<H", "L/1.3 never happened: the listener L/1 did no operation"},
  };
  for (const auto& c : cases) {
    const Explored replayed =
        run(RACE_EXPLORE_PATH, {"--replay", c.schedule}, {{"JOX_STANDIN_FAULT", "check-then-act"}});
    const std::string unmet = std::string(c.schedule) + " cannot be replayed: " + c.why;
    EXPECT_EQ(replayed.status, race_explore::uncontrolled) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, std::string(c.schedule) +
                                ": stream (stream 1, hook 0), infeasible: " + c.why +
                                "\n"
                                "schedules  stream  hook  both  neither  other  infeasible\n"
                                "        1       0     0     0        0      0           1\n"
                                "verdict: not shown: " +
                                unmet + "\n");
    EXPECT_EQ(replayed.err, "race_explore: " + unmet + "; no verdict can be given\n");
  }
}

// Runs that cannot be trusted give no verdict, whatever they came to: a violation among them
// is no finding.
TEST(RaceExploreVerdict, UntrustedRunsGiveStatus2WhateverTheyCameTo) {
  race_explore::Tally broken;
  broken.schedules = 2;
  broken.stream = 1;
  broken.both = 1;
  race_explore::Tally kept;
  kept.schedules = 1;
  kept.stream = 1;
  race_explore::Tally untold;
  untold.schedules = 1;
  untold.other = 1;
  const race_explore::Outputs outputs;
  const struct {
    const char* what;
    race_explore::Tally tally;
    const char* untrusted;
    int status;
  } cases[] = {
      {"a violation", broken, "", race_explore::violated},
      {"a violation in untrusted runs", broken, "in the baseline: x", race_explore::uncontrolled},
      {"exactly once", kept, "", 0},
      {"exactly once in untrusted runs", kept, "in the baseline: x", race_explore::uncontrolled},
      {"a schedule that could not tell", untold, "", race_explore::uncontrolled},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(race_explore::status_of(c.tally, outputs, c.untrusted), c.status) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, *c.untrusted == '\0' ? ""
                                         : "race_explore: " + std::string(c.untrusted) +
                                               "; no verdict can be given\n")
        << c.what;
  }
}

// The first violation of each crash point runs once more after the last schedule; one run
// at a time, every run of hook-check is counted, and its seventeenth, the last (the second
// crash point's second run), does one operation more. Its outcome is the same: the operations tell
// it apart, and the exploration gives no verdict.
TEST(RaceExploreVerdict, AViolationWhoseSecondRunDoesOtherOperationsIsNoFinding) {
  const auto counts = platform::TempDir::create().value();
  const Explored explored = run(RACE_EXPLORE_HOSTILE_PATH, {"--crash", "listener", "--jobs", "1"},
                                {{"HOSTILE_MODE", "later-runs-differ"},
                                 {"HOSTILE_COUNT_DIR", counts.path().string()},
                                 {"HOSTILE_DIFFER_FROM", "17"}});
  EXPECT_EQ(explored.status, race_explore::uncontrolled) << explored.out;
  EXPECT_EQ(explored.err,
            "race_explore: schedule L/1.27! broke exactly-once but did not replay: operation 31 "
            "was hook-check H/1 `read(.qev/joxery)` in its first run and hook-check "
            "`openat(.qev/hostile-second-run, write,create,truncate)` in its second; no verdict "
            "can be given\n");
}

// Every part of a depth-1 exploration runs every round, as each round is found from the
// ones before, but counts only its share: schedule i of the list in part (i mod 3) + 1.
// The first part holds the baseline and one schedule more that stream delivered in; the
// second part one such schedule, the rest infeasible, as the product's hook-check waits for
// the listener.
TEST(RaceExploreReplay, APartOfADepthOneExplorationCountsOnlyItsShare) {
  const struct {
    const char* shard;
    const char* counted;
    const char* row;
  } cases[] = {
      {"1/3", "part 1 of 3", "       26       2     0     0        0      0          24\n"},
      {"2/3", "part 2 of 3", "       26       1     0     0        0      0          25\n"},
  };
  for (const auto& c : cases) {
    const Explored part =
        run(RACE_EXPLORE_PATH, {"--jobs", "2", "--time", "virtual", "--shard", c.shard}, {});
    EXPECT_EQ(part.status, 0) << c.shard << ": " << part.err;
    EXPECT_EQ(part.out,
              "race_explore: the baseline (52 operations, stream) and 77 schedules at depth 1 "
              "(77 constraints found in 1 round), quiet time 30 ms on the virtual clock\n"
              "race_explore: " +
                  std::string(c.counted) +
                  ": 26 of the 78 runs (the baseline is the first) are counted here; --merge "
                  "the parts' summaries for the whole\n"
                  "schedules  stream  hook  both  neither  other  infeasible\n" +
                  c.row + "verdict: exactly once in all 26 schedules\n")
        << c.shard;
    // Whether a side ever delivered is the whole list's to say.
    EXPECT_EQ(part.err, "") << c.shard;
  }
}

}  // namespace
