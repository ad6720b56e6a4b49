// race_explore against the stand-in: the check-then-act duplicate found by construction,
// named by its racing pair and replayed every time; the modes that keep the guarantee
// keep it under every depth-1 schedule.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/system.h"
#include "selftest/platform/child_process.h"

namespace {

namespace fs = std::filesystem;

// The jsonschema tool accepts what `arguments` give it.
void expect_accepted(const std::vector<std::string>& arguments) {
  const selftest::Finished checked = selftest::run({.program = RACE_JSONSCHEMA_PATH,
                                                    .arguments = arguments,
                                                    .stdin_mode = platform::Stdio::null_device,
                                                    .stdout_mode = platform::Stdio::pipe,
                                                    .stderr_mode = platform::Stdio::pipe});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

struct Explored {
  std::int32_t status = -1;
  std::string out;
  std::string err;
};

// race_explore with `arguments`, the stand-in in the fault mode `fault` (none when empty).
Explored explore(const std::string& fault, std::vector<std::string> arguments) {
  std::vector<platform::EnvSetting> environment{{"JOX_STANDIN_FAULT", fault}};
  // LeakSanitizer cannot run in a traced process, and the products run traced: in a build
  // with it, the leak check is left out of these runs.
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    environment.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  platform::ProcessOptions options{.program = RACE_EXPLORE_PATH,
                                   .arguments = std::move(arguments),
                                   .environment = std::move(environment),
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

// Each JSON line and the summary match their schemas; the summary names the crash point.
TEST(RaceExplore, TheJsonLinesAndTheSummaryMatchTheirSchemas) {
  const fs::path folder =
      fs::temp_directory_path() / ("race_explore_json_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Explored found = explore(
      "", {"--crash", "listener", "--jobs", "2", "--json", (folder / "lines.jsonl").string(),
           "--summary", (folder / "summary.json").string()});
  EXPECT_EQ(found.status, 101) << found.out << found.err;
  const auto lines = platform::read_file(folder / "lines.jsonl");
  const auto summary = platform::read_file(folder / "summary.json");
  ASSERT_TRUE(lines && summary);
  std::vector<std::string> arguments;
  std::size_t count = 0;
  for (std::size_t start = 0; start < lines->size(); ++count) {
    const std::size_t end = lines->find('\n', start);
    const fs::path line = folder / ("line" + std::to_string(count) + ".json");
    ASSERT_FALSE(platform::write_file(line, lines->substr(start, end - start)));
    arguments.insert(arguments.end(), {"-i", line.string()});
    start = end + 1;
  }
  // The conditions, the baseline and its crash points, the end.
  EXPECT_GE(count, 4u);
  arguments.push_back(RACE_EXPLORE_SCHEMA_DIR "/lines.schema.json");
  expect_accepted(arguments);
  expect_accepted(
      {"-i", (folder / "summary.json").string(), RACE_EXPLORE_SCHEMA_DIR "/summary.schema.json"});
  EXPECT_NE(summary->find("\"cause\": \"crash point\""), std::string::npos) << *summary;
  fs::remove_all(folder);
}

// The picture of the check-then-act duplicate's schedule, replayed, marks both deliveries:
// hook-check's print of the token and the listener's. A path that cannot be written fails
// before any schedule runs.
TEST(RaceExplore, TheSvgOfTheDuplicatesReplayMarksBothDeliveries) {
  const fs::path folder =
      fs::temp_directory_path() / ("race_explore_svg_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path picture = folder / "replay.svg";
  const Explored replayed =
      explore("check-then-act", {"--replay", "L18<H", "--svg", picture.string()});
  EXPECT_EQ(replayed.status, 101) << replayed.out << replayed.err;
  const auto svg = platform::read_file(picture);
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<?xml")) << *svg;
  EXPECT_TRUE(svg->ends_with("</svg>\n")) << *svg;
  std::size_t deliveries = 0;
  for (std::size_t at = svg->find("class=\"delivery\""); at != std::string::npos;
       at = svg->find("class=\"delivery\"", at + 1)) {
    ++deliveries;
  }
  EXPECT_EQ(deliveries, 2u) << *svg;
  EXPECT_NE(svg->find(">hook-check (H)</text>"), std::string::npos);
  const Explored refused = explore("", {"--svg", (folder / "no-such" / "x.svg").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.starts_with("race_explore: cannot write ")) << refused.err;
  EXPECT_EQ(refused.out, "");
  fs::remove_all(folder);
}

// The processes descended from `root` (its children, theirs, ...), by /proc.
std::vector<std::uint32_t> descendants_of(std::uint32_t root) {
  const std::vector<platform::ProcessStatus> all = platform::list_processes();
  std::vector<std::uint32_t> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const platform::ProcessStatus& process : all) {
      if (std::find(found.begin(), found.end(), process.parent) != found.end() &&
          std::find(found.begin(), found.end(), process.id) == found.end()) {
        found.push_back(process.id);
        grew = true;
      }
    }
  }
  found.erase(found.begin());
  return found;
}

// Killed outright in the middle of an exploration, race_explore leaves no process behind:
// its tracers die with it, and the products with their tracers.
TEST(RaceExplore, NothingOutlivesAKilledExplorer) {
  auto explorer = selftest::start_process({.program = RACE_EXPLORE_PATH,
                                           .arguments = {"--jobs", "2"},
                                           .environment = {{"JOX_STANDIN_FAULT", "check-then-act"}},
                                           .stdin_mode = platform::Stdio::null_device,
                                           .stdout_mode = platform::Stdio::null_device,
                                           .stderr_mode = platform::Stdio::null_device});
  ASSERT_TRUE(explorer);
  // Until a product runs under a tracer: a grandchild of the explorer's.
  std::vector<std::uint32_t> running;
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(60);
  while (platform::monotonic_now() < deadline) {
    running = descendants_of(explorer->id());
    const bool traced = std::any_of(running.begin(), running.end(), [&](std::uint32_t id) {
      const auto status = platform::process_status(id);
      return status && status->parent != explorer->id();
    });
    if (traced) break;
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(running.empty());
  ASSERT_FALSE(platform::process_has_ended(explorer->id()));
  ::kill(static_cast<pid_t>(explorer->id()), SIGKILL);
  (void)explorer->wait();
  const auto gone_by = platform::monotonic_now() + std::chrono::seconds(20);
  const auto left = [&running] {
    return std::count_if(running.begin(), running.end(),
                         [](std::uint32_t id) { return !platform::process_has_ended(id); });
  };
  while (left() > 0 && platform::monotonic_now() < gone_by) {
    platform::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left(), 0) << selftest::describe_processes_around(running);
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
      {{"--json", "a", "--svg", "a"}, "race_explore: --json and --svg name the same file, a\n"},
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
