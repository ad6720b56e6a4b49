// race_explore against the stand-in: the check-then-act duplicate found by construction,
// named by its racing pair and replayed every time; the modes that keep the guarantee
// keep it under every depth-1 schedule.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "selftest/platform/child_process.h"

namespace {

struct Explored {
  std::int32_t status = -1;
  std::string out;
  std::string err;
};

// race_explore with `arguments`, the stand-in in the fault mode `fault` (none when empty).
Explored explore(const std::string& fault, std::vector<std::string> arguments) {
  platform::ProcessOptions options{.program = RACE_EXPLORE_PATH,
                                   .arguments = std::move(arguments),
                                   .environment = {{"JOX_STANDIN_FAULT", fault}},
                                   .stdin_mode = platform::Stdio::null_device,
                                   .stdout_mode = platform::Stdio::pipe,
                                   .stderr_mode = platform::Stdio::pipe};
  const selftest::Finished finished = selftest::run(options);
  return {finished.exit_code, finished.out, finished.err};
}

TEST(RaceExplore, FindsTheCheckThenActDuplicateNamesItsRacingPairAndReplaysIt) {
  const Explored found = explore("check-then-act", {"--jobs", "2"});
  ASSERT_EQ(found.status, 101) << found.out << found.err;
  EXPECT_NE(found.out.find("violations by racing pair, first found first:\n"
                           "  hook-check `openat(.qev/joxery/<listener>/queue/<id-2>.msg, read)` "
                           "before listener `unlink(.qev/joxery/<listener>/queue/<id-2>.msg)`\n"),
            std::string::npos)
      << found.out;
  std::smatch replay;
  const std::regex replay_line("replay: race_explore --replay '([^']+)'");
  ASSERT_TRUE(std::regex_search(found.out, replay, replay_line)) << found.out;
  // The first violating schedule violates every time it is run.
  const Explored again = explore("check-then-act", {"--replay", replay[1], "--runs", "3"});
  EXPECT_EQ(again.status, 101) << again.out << again.err;
  EXPECT_NE(again.out.find("verdict: not exactly once: 3 of 3 schedules"), std::string::npos)
      << again.out;
}

TEST(RaceExplore, ClaimAtOnceKeepsTheGuaranteeUnderEveryDepthOneSchedule) {
  const Explored found = explore("claim-at-once", {"--jobs", "2"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
  // Both sides delivered in some schedule: the race was run.
  EXPECT_EQ(found.err, "");
}

// The stand-in as shipped lets hook-check deliver only after a listener pass, which takes
// the message first: exactly once everywhere, and the warning that hook-check never
// delivered.
TEST(RaceExplore, TheShippedStandinKeepsTheGuaranteeAndHookCheckNeverDelivers) {
  const Explored found = explore("", {"--jobs", "2"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
  EXPECT_NE(found.err.find("race_explore: hook-check delivered in no schedule"), std::string::npos)
      << found.err;
}

// The shipped stand-in loses a message when its listener ends between its claim (a rename
// into claimed/) and its print: a crash point there finds it for certain.
TEST(RaceExplore, CrashPointsFindTheLossBetweenTheListenersClaimAndItsPrint) {
  const Explored found = explore("", {"--crash", "listener", "--jobs", "2"});
  ASSERT_EQ(found.status, 101) << found.out << found.err;
  EXPECT_NE(
      found.out.find("violations by crash point, first found first:\n"
                     "  listener ended after `rename(.qev/joxery/<listener>/queue/<id-2>.msg, "
                     ".qev/joxery/<listener>/claimed/<id-3>)`, its last change\n"),
      std::string::npos)
      << found.out;
}

TEST(RaceExplore, BadCommandLinesAreRefusedWithStatus2) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--depth", "3"}, "race_explore: --depth: '3' is not a whole number from 1 to 2\n"},
      {{"--replay", "L1<L2"},
       "race_explore: --replay: 'L1<L2' is not a schedule; expected baseline, or constraints "
       "such as L5<H2 joined by commas\n"},
      {{"--runs", "2"}, "race_explore: --runs needs --replay\n"},
      {{"--jobs", "2", "--jobs", "3"}, "race_explore: --jobs is given twice\n"},
      {{"--crash", "hook-check"},
       "race_explore: --crash: 'hook-check' is not a process to crash; expected listener\n"},
  };
  for (const auto& c : cases) {
    const Explored refused = explore("", c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, c.message);
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
