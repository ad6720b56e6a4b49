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
#include "platform/temp_dir.h"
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

// `command` (race_explore, or a program that runs it, and the arguments) with `environment`
// set.
Explored run_explorer(std::vector<std::string> command,
                      std::vector<platform::EnvSetting> environment) {
  // LeakSanitizer cannot run in a traced process, and the products run traced: in a build
  // with it, the leak check is left out of these runs.
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    environment.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  const std::string program = command.front();
  command.erase(command.begin());
  platform::ProcessOptions options{.program = program,
                                   .arguments = std::move(command),
                                   .environment = std::move(environment),
                                   .stdin_mode = platform::Stdio::null_device,
                                   .stdout_mode = platform::Stdio::pipe,
                                   .stderr_mode = platform::Stdio::pipe};
  const selftest::Finished finished = selftest::run(options);
  return {finished.exit_code, finished.out, finished.err};
}

// race_explore with `arguments`, the stand-in in the fault mode `fault` (none when empty),
// each of its commands run by a shell as its child when `wrapped`.
Explored explore(const std::string& fault, std::vector<std::string> arguments,
                 bool wrapped = false) {
  arguments.insert(arguments.begin(), RACE_EXPLORE_PATH);
  return run_explorer(std::move(arguments),
                      {{"JOX_STANDIN_FAULT", fault}, {"JOX_STANDIN_WRAPPED", wrapped ? "1" : ""}});
}

// The check-then-act duplicate's racing pair, as the report names it.
constexpr const char* check_then_act_pair =
    "violations by racing pair, first found first:\n"
    "  hook-check `openat(.qev/joxery/<listener>/queue/<id-2>.msg, read)` "
    "before listener `unlink(.qev/joxery/<listener>/queue/<id-2>.msg)`\n";

// Explores the check-then-act stand-in (wrapped or not): the duplicate named by its racing
// pair, and its first violating schedule violating every time it is run; gives that
// schedule.
std::string find_check_then_act_duplicate(bool wrapped) {
  const Explored found = explore("check-then-act", {"--jobs", "2"}, wrapped);
  EXPECT_EQ(found.status, 101) << found.out << found.err;
  // The second round holds hook-check's read of the queued message, which only the first
  // round's runs showed; every schedule comes out the same on every machine. Most held
  // orders take hook-check's later operations away (it finds the message taken), and a
  // schedule whose held operation never came is infeasible.
  EXPECT_TRUE(found.out.starts_with(
      "race_explore: the baseline (43 operations, stream) and 186 schedules at depth 1 (186 "
      "constraints found in 2 rounds), quiet time 30 ms\n"
      "schedules  stream  hook  both  neither  other  infeasible\n"
      "      187      25     0    28        0      0         134\n"
      "verdict: not exactly once: 28 of 187 schedules delivered twice or not at all\n"))
      << found.out;
  EXPECT_NE(found.out.find(check_then_act_pair), std::string::npos) << found.out;
  std::smatch replay;
  const std::regex replay_line("replay: race_explore --replay '([^']+)'");
  if (!std::regex_search(found.out, replay, replay_line)) {
    ADD_FAILURE() << found.out;
    return "";
  }
  const Explored again = explore("check-then-act", {"--replay", replay[1], "--runs", "3"}, wrapped);
  EXPECT_EQ(again.status, 101) << again.out << again.err;
  EXPECT_NE(again.out.find("verdict: not exactly once: 3 of 3 schedules"), std::string::npos)
      << again.out;
  return replay[1];
}

TEST(RaceExplore, FindsTheCheckThenActDuplicateNamesItsRacingPairAndReplaysIt) {
  (void)find_check_then_act_duplicate(false);
}

// Each command a shell that runs the stand-in as its child: the constraints are on the
// children (their keys in the schedule), and the findings are the unwrapped product's.
TEST(RaceExplore, FindsTheSameDuplicateInAWrappedProduct) {
  const std::string schedule = find_check_then_act_duplicate(true);
  EXPECT_NE(schedule.find("/1."), std::string::npos) << schedule;
}

// A stand-in that delivers on both sides breaks exactly-once in its baseline: the
// exploration says so, names each side's delivery and what it last read, and explores no
// schedule, which would show the same again under pairs that have nothing to do with it.
TEST(RaceExplore, ABaselineThatBreaksExactlyOnceItselfIsItsOwnCause) {
  const Explored found = explore("deliver-both", {"--jobs", "2"});
  EXPECT_EQ(found.status, 101) << found.out << found.err;
  EXPECT_EQ(found.out,
            "race_explore: the baseline (54 operations, both) breaks exactly-once itself, so no "
            "schedule was explored (--all explores them too), quiet time 30 ms\n"
            "schedules  stream  hook  both  neither  other  infeasible\n"
            "        1       0     0     1        0      0           0\n"
            "verdict: not exactly once: 1 of 1 schedules delivered twice or not at all\n"
            "violations by cause, first found first:\n"
            "  the baseline itself: listener `write(<stdout>)` after listener "
            "`openat(.qev/joxery/<listener>/queue/<id-2>.msg, read)`; hook-check "
            "`write(<stdout>)` after hook-check "
            "`openat(.qev/joxery/<listener>/claimed/<id-5>, read)`\n"
            "    1 schedule (1 both); first baseline: stream 1, hook 1\n"
            "    replay: race_explore --replay 'baseline'\n");
}

TEST(RaceExplore, ClaimAtOnceKeepsTheGuaranteeUnderEveryDepthOneSchedule) {
  const Explored found = explore("claim-at-once", {"--jobs", "2"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
  // Both sides delivered in some schedule: the race was run.
  EXPECT_EQ(found.err, "");
}

// The listener delivers nothing until hook-check has had its turn, and hook-check hands
// over by asking for a listener pass: exactly once everywhere.
TEST(RaceExplore, HookFirstKeepsTheGuaranteeUnderEveryDepthOneSchedule) {
  const Explored found = explore("hook-first", {"--jobs", "2"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
}

// The stand-in as shipped lets hook-check deliver only after a listener pass, which takes
// the message first: exactly once under every pair of constraints too, and the warning
// that hook-check never delivered.
// One part of five of the depth-2 list (every part runs the baseline and the depth-1
// rounds it is found from), so that the suite stays within its time on two cores.
TEST(RaceExplore, TheShippedStandinKeepsTheGuaranteeAtDepthTwoAndHookCheckNeverDelivers) {
  const Explored found = explore("", {"--jobs", "2", "--depth", "2", "--shard", "1/5"});
  EXPECT_NE(found.out.find(" schedules at depth 2 "), std::string::npos) << found.out;
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
  // The table's row: schedules, then stream, hook: hook-check delivered in none.
  std::smatch row;
  ASSERT_TRUE(std::regex_search(found.out, row, std::regex(R"(\n +([0-9]+) +([0-9]+) +([0-9]+) )")))
      << found.out;
  EXPECT_EQ(row[3], "0") << found.out;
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

// The listener's index of the first operation in `operations` (race_explore's
// --operations lines) that matches `call`; 0 when none does.
std::size_t listener_index(const std::string& operations, const std::string& call) {
  std::smatch found;
  if (!std::regex_search(operations, found, std::regex("\n  L([0-9]+)  listener `" + call))) {
    return 0;
  }
  return std::stoul(found[1]);
}

// With a restart, a listener that crashed before its claim leaves the message queued, and
// the new one streams it; one that crashed after the claim, before its print, has lost
// it: the new listener does not look among the claimed.
TEST(RaceExplore, ARestartedListenerStreamsWhatWasQueuedAndLosesWhatWasClaimed) {
  const Explored baseline = explore("", {"--replay", "baseline", "--operations"});
  ASSERT_EQ(baseline.status, 0) << baseline.out << baseline.err;
  const std::size_t claim =
      listener_index(baseline.out,
                     "rename[a-z0-9]*\\(\\.qev/joxery/<listener>/queue/[^,]*, "
                     "\\.qev/joxery/<listener>/claimed/");
  const std::size_t print = listener_index(baseline.out, "write[a-z0-9]*\\(<stdout>");
  ASSERT_GT(claim, 0u) << baseline.out;
  ASSERT_GT(print, claim) << baseline.out;
  const struct {
    std::size_t crash_before;
    const char* outcome;
  } cases[] = {
      {claim, ": stream (stream 1, hook 0)\n"},
      {print, ": neither (stream 0, hook 0)\n"},
  };
  for (const auto& c : cases) {
    const std::string point = "L" + std::to_string(c.crash_before) + "!";
    const Explored run = explore("", {"--replay", point, "--restart", "--operations"});
    EXPECT_NE(run.out.find(point + c.outcome), std::string::npos) << run.out << run.err;
    // The new listener ran traced.
    EXPECT_NE(run.out.find("listener L2 `"), std::string::npos) << run.out;
  }
}

// Each JSON line and the summary match their schemas; the summary names the crash point,
// the restart, and the command that replays it with the restart.
TEST(RaceExplore, TheJsonLinesAndTheSummaryMatchTheirSchemas) {
  const fs::path folder =
      fs::temp_directory_path() / ("race_explore_json_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Explored found = explore(
      "", {"--crash", "listener", "--restart", "--jobs", "2", "--json",
           (folder / "lines.jsonl").string(), "--summary", (folder / "summary.json").string()});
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
  EXPECT_NE(summary->find("\"restart\": true"), std::string::npos) << *summary;
  EXPECT_NE(summary->find("!' --restart\""), std::string::npos) << *summary;
  fs::remove_all(folder);
}

// The crash points spread over two parts, each run on its own and merged, give the report,
// the status and the summary of one run of them all; every summary matches its schema.
TEST(RaceExplore, FindsTheSameCrashPointsInTwoPartsMergedAsInOne) {
  const fs::path folder =
      fs::temp_directory_path() / ("race_explore_shard_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string whole_path = (folder / "whole.json").string();
  const Explored whole =
      explore("", {"--crash", "listener", "--jobs", "2", "--summary", whole_path});
  ASSERT_EQ(whole.status, 101) << whole.out << whole.err;
  std::vector<std::string> merge{"--merge"};
  std::vector<std::string> checked;
  for (const char* part : {"2/2", "1/2"}) {
    const std::string path = (folder / ("part" + std::string(1, part[0]) + ".json")).string();
    const Explored one =
        explore("", {"--crash", "listener", "--jobs", "2", "--shard", part, "--summary", path});
    EXPECT_TRUE(one.status == 0 || one.status == 101) << one.out << one.err;
    EXPECT_NE(one.out.find(std::string("race_explore: part ") + part[0] + " of 2: "),
              std::string::npos)
        << one.out;
    merge.push_back(path);
    checked.insert(checked.end(), {"-i", path});
  }
  const std::string merged_path = (folder / "merged.json").string();
  merge.insert(merge.end(), {"--summary", merged_path});
  const Explored merged = explore("", merge);
  EXPECT_EQ(merged.status, whole.status) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
  EXPECT_EQ(merged.err, whole.err);
  const auto whole_summary = platform::read_file(whole_path);
  const auto merged_summary = platform::read_file(merged_path);
  ASSERT_TRUE(whole_summary && merged_summary);
  // The same but for the times.
  const std::regex times("\"(started|ended)\": \"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(*merged_summary, times, ""),
            std::regex_replace(*whole_summary, times, ""));
  checked.insert(checked.end(),
                 {"-i", merged_path, RACE_EXPLORE_SCHEMA_DIR "/summary.schema.json"});
  expect_accepted(checked);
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
      explore("check-then-act", {"--replay", "L23<H", "--svg", picture.string()});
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
// its tracers die with it, and the products with their tracers. Nor any home: the
// supervisor removes them once the processes have gone.
TEST(RaceExplore, NothingOutlivesAKilledExplorer) {
  auto temporary = platform::TempDir::create();
  ASSERT_TRUE(temporary);
  const std::filesystem::path homes = temporary->path();
  std::vector<platform::EnvSetting> settings = selftest::temp_folder_settings(homes);
  settings.push_back({"JOX_STANDIN_FAULT", "check-then-act"});
  auto explorer = selftest::start_process({.program = RACE_EXPLORE_PATH,
                                           .arguments = {"--jobs", "2"},
                                           .environment = settings,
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
  const auto homes_left = [&homes] {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(homes, error), end; !error && entry != end;
         entry.increment(error)) {
      names.push_back(entry->path().filename().string());
    }
    return names;
  };
  while (!homes_left().empty() && platform::monotonic_now() < gone_by) {
    platform::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(homes_left(), std::vector<std::string>{});
}

// Products the tracers cannot control get no verdict, and the message says what happened:
// ptrace refused (nothing is explored; a replay says so of its schedule), a listener that
// prints through a process outside the trace (one replay of the baseline), and a product
// whose every second run does one operation more (a replay run twice).
TEST(RaceExplore, AProductTheTracersCannotControlGetsNoVerdict) {
  const std::string refused =
      "the product cannot be traced: ptrace refused: Operation not permitted";
  const Explored explored = run_explorer({NO_PTRACE_PATH, RACE_EXPLORE_PATH}, {});
  EXPECT_EQ(explored.status, 2);
  EXPECT_EQ(explored.err, "race_explore: " + refused +
                              "; no schedule can be explored, so no verdict can be given\n");
  const Explored replayed =
      run_explorer({NO_PTRACE_PATH, RACE_EXPLORE_PATH, "--replay", "L3<H"}, {});
  EXPECT_EQ(replayed.status, 2);
  EXPECT_EQ(replayed.err,
            "race_explore: in schedule L3<H: " + refused + "; no verdict can be given\n");

  const Explored escaped = run_explorer({RACE_EXPLORE_HOSTILE_PATH, "--replay", "baseline"},
                                        {{"HOSTILE_MODE", "untraced-print"}});
  EXPECT_EQ(escaped.status, 2);
  EXPECT_EQ(escaped.err,
            "race_explore: in the baseline: L started a process outside the trace (clone with "
            "CLONE_UNTRACED); its operations cannot be scheduled; no verdict can be given\n");

  const auto counts = platform::TempDir::create().value();
  const Explored differing = run_explorer(
      {RACE_EXPLORE_HOSTILE_PATH, "--replay", "baseline", "--runs", "2", "--summary",
       (counts.path() / "summary.json").string()},
      {{"HOSTILE_MODE", "second-runs-differ"}, {"HOSTILE_COUNT_DIR", counts.path().string()}});
  EXPECT_EQ(differing.status, 2);
  EXPECT_TRUE(
      differing.err.starts_with("race_explore: run 2 of the baseline did other operations "
                                "than run 1: operation "))
      << differing.err;
  EXPECT_NE(differing.err.find(
                "hook-check `openat(.qev/hostile-second-run, write,create,truncate)` in run 2"),
            std::string::npos)
      << differing.err;
  // The summary does not say exactly once either.
  const std::string summary = platform::read_file(counts.path() / "summary.json").value_or("");
  EXPECT_NE(summary.find("\"exactly_once\": false"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"verdict\": \"no verdict: run 2 of the baseline did other operations"),
            std::string::npos)
      << summary;
}

// Under virtual time a schedule is released in the order real time gives it, and its
// violation is the same, operation by operation.
TEST(RaceExplore, AReplayUnderVirtualTimeViolatesAsUnderRealTime) {
  const std::vector<std::string> replay = {"--replay", "L23<H", "--operations"};
  const Explored real = explore("check-then-act", replay);
  std::vector<std::string> virtual_replay = replay;
  virtual_replay.insert(virtual_replay.end(), {"--time", "virtual"});
  const Explored virtual_time = explore("check-then-act", virtual_replay);
  EXPECT_EQ(real.status, 101) << real.out << real.err;
  EXPECT_EQ(virtual_time.status, 101) << virtual_time.out << virtual_time.err;
  EXPECT_TRUE(virtual_time.out.starts_with("L23<H: both (stream 1, hook 1), infeasible\n"))
      << virtual_time.out;
  // The byte counts and results hold the run's process ids, whose lengths vary.
  const auto released = [](const std::string& out) {
    return std::regex_replace(std::regex_replace(out, std::regex(", \\d+\\)"), ", #)"),
                              std::regex("= -?\\d+"), "= #");
  };
  EXPECT_EQ(released(virtual_time.out), released(real.out));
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
      {{"--shard", "3/2"},
       "race_explore: --shard: '3/2' is not a part K/N, whole numbers with 1 <= K <= N <= "
       "1000\n"},
      {{"--shard", "1/2", "--replay", "baseline"},
       "race_explore: --shard does not go with --replay\n"},
      {{"--merge"}, "race_explore: --merge needs the parts' summary files\n"},
      {{"--merge", "1.json", "--shard", "1/2"}, "race_explore: --merge does not go with --shard\n"},
      {{"--merge", "missing.json"},
       "race_explore: --merge: cannot read missing.json: No such file or directory (kind: not "
       "found, os error 2)\n"},
      {{"--restart"},
       "race_explore: --restart needs --crash listener, or a --replay with a crash point\n"},
      {{"--replay", "L5<H2", "--restart"},
       "race_explore: --restart needs --crash listener, or a --replay with a crash point\n"},
      {{"--time", "fast"},
       "race_explore: --time: 'fast' is not a time; expected real or virtual\n"},
      {{"--all", "--replay", "baseline"}, "race_explore: --all does not go with --replay\n"},
      {{"--merge", "1.json", "--all"}, "race_explore: --merge does not go with --all\n"},
  };
  for (const auto& c : cases) {
    const Explored refused = explore("", c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, c.message);
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
