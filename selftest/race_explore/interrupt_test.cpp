// race_explore on a terminal and under Ctrl-C: the progress line drawn in place and erased,
// and an interruption that reports the schedules so far and leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "race_explore/so_far.h"
#include "selftest/platform/child_process.h"
#include "selftest/support/os.h"
#include "selftest/support/terminal.h"

namespace {

namespace fs = std::filesystem;

TEST(ExploreProgress, TheLineFitsItsColumnsAndSaysWhatIsLeft) {
  using race_explore::SoFar;
  const SoFar::Line line{.phase = "at depth 1, round 2",
                         .done = 12,
                         .total = 40,
                         .violations = 3,
                         .elapsed = std::chrono::seconds(21),
                         .batch_elapsed = std::chrono::seconds(12),
                         .round = true};
  SoFar::Line last_batch;
  last_batch.phase = "at depth 2";
  last_batch.done = 1;
  last_batch.total = 3;
  last_batch.elapsed = std::chrono::seconds(4000);
  last_batch.batch_elapsed = std::chrono::seconds(2);
  SoFar::Line finished;
  finished.done = 2;
  finished.total = 2;
  const struct {
    const SoFar::Line& line;
    std::size_t columns;
    std::string text;
  } cases[] = {
      {line, 200,
       "12 of 40 schedules at depth 1, round 2, 3 not exactly once, 0:21 elapsed, about 0:28 "
       "left in this round"},
      // Pieces are left out from the last; the first is cut as a last resort.
      {line, 60, "12 of 40 schedules at depth 1, round 2, 3 not exactly once"},
      {line, 11, "12 of 40 s"},
      // A batch that is the last has no round to speak of; a finished one nothing left.
      {last_batch, 200,
       "1 of 3 schedules at depth 2, 0 not exactly once, 1:06:40 elapsed, about 0:04 left"},
      {finished, 200, "2 of 2 schedules, 0 not exactly once, 0:00 elapsed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SoFar::line_text(c.line, c.columns), c.text);
}

std::vector<platform::EnvSetting> product_settings(const fs::path& temp, const char* fault) {
  std::vector<platform::EnvSetting> settings = selftest::temp_folder_settings(temp);
  settings.push_back({"JOX_STANDIN_FAULT", fault});
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    settings.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  return settings;
}

// On a terminal the progress line is redrawn in place, narrower than the terminal, and
// erased before the report.
TEST(ExploreProgress, IsDrawnOnATerminalAndErased) {
  auto temp = platform::TempDir::create();
  ASSERT_TRUE(temp);
  const selftest::TerminalRun run =
      selftest::run_on_terminal(RACE_EXPLORE_PATH, product_settings(temp->path(), ""),
                                {"--replay", "baseline", "--runs", "2"}, 40);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::size_t report = run.out.find("baseline: ");
  ASSERT_NE(report, std::string::npos) << run.out;
  const std::string before = run.out.substr(0, run.out.find("schedules  stream"));
  EXPECT_NE(before.find("\r1 of 2 schedules"), std::string::npos) << before;
  EXPECT_NE(before.find("\r2 of 2 schedules"), std::string::npos) << before;
  EXPECT_LT(selftest::widest_redraw(before), 40u) << before;
  // The last line drawn is blanked out before the report.
  const std::size_t last = before.rfind("\r2 of 2 schedules");
  ASSERT_NE(last, std::string::npos);
  const std::size_t width = before.find('\r', last + 1) - last - 1;
  EXPECT_NE(before.find("\r" + std::string(width, ' ') + "\r", last), std::string::npos) << before;
}

// How many lines `path` holds now.
std::size_t lines_in(const fs::path& path) {
  std::ifstream file(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

// Ctrl-C or SIGTERM in the middle of an exploration: the schedules that ran are printed
// with their table, the summary holds them and says it was interrupted (no verdict, and no
// merge takes it), the program ends by the signal, and no process and no home is left.
TEST(ExploreInterruption, ReportsTheSchedulesSoFarAndLeavesNothing) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    auto temp = platform::TempDir::create();
    ASSERT_TRUE(temp);
    const fs::path homes = temp->path() / "tmp";
    fs::create_directories(homes);
    const fs::path lines = temp->path() / "lines.json";
    const fs::path summary = temp->path() / "summary.json";
    std::vector<platform::EnvSetting> settings = product_settings(homes, "check-then-act");
    auto explorer = selftest::start_process(
        {.program = RACE_EXPLORE_PATH,
         .arguments = {"--jobs", "2", "--json", platform::path_to_utf8(lines), "--summary",
                       platform::path_to_utf8(summary)},
         .environment = settings,
         .stdin_mode = platform::Stdio::null_device,
         .stdout_mode = platform::Stdio::pipe,
         .stderr_mode = platform::Stdio::pipe});
    ASSERT_TRUE(explorer);
    // The conditions line, the baseline's and two more schedules' lines.
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(3);
    while (lines_in(lines) < 4 && platform::monotonic_now() < deadline &&
           !platform::process_has_ended(explorer->id())) {
      platform::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(lines_in(lines), 4u);
    ::kill(static_cast<pid_t>(explorer->id()), signal);
    const auto output =
        platform::read_both_to_end(explorer->stdout_pipe(), explorer->stderr_pipe());
    ASSERT_TRUE(output);
    const auto status = explorer->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, platform::no_exit_code) << "the explorer must end by the signal";
    const std::string& out = output->first;
    EXPECT_NE(out.find("\nrace_explore: interrupted after "), std::string::npos) << out;
    EXPECT_NE(out.find("schedules  stream  hook  both  neither  other  infeasible"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("exactly once in all"), std::string::npos) << out;
    // Every home was removed (the temporary folder holds nothing of the runs).
    EXPECT_TRUE(fs::is_empty(homes)) << "a home outlived the explorer";

    // The summary: the schedules that had ended (the baseline and two more at least),
    // marked interrupted, valid by its schema.
    const auto text = platform::read_file(summary);
    ASSERT_TRUE(text);
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << *text;
    EXPECT_EQ(document.value("interrupted", false), true) << *text;
    EXPECT_EQ(document.value("exactly_once", true), false) << *text;
    EXPECT_GE(document["schedules"].size(), 3u) << *text;
    EXPECT_EQ(document["counts"].value("schedules", 0u), document["schedules"].size()) << *text;
    const selftest::Finished valid =
        selftest::run({.program = RACE_JSONSCHEMA_PATH,
                       .arguments = {"-i", platform::path_to_utf8(summary),
                                     RACE_EXPLORE_SCHEMA_DIR "/summary.schema.json"},
                       .stdin_mode = platform::Stdio::null_device,
                       .stdout_mode = platform::Stdio::pipe,
                       .stderr_mode = platform::Stdio::pipe});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
    const selftest::Finished merged =
        selftest::run({.program = RACE_EXPLORE_PATH,
                       .arguments = {"--merge", platform::path_to_utf8(summary)},
                       .stdin_mode = platform::Stdio::null_device,
                       .stdout_mode = platform::Stdio::pipe,
                       .stderr_mode = platform::Stdio::pipe});
    EXPECT_EQ(merged.exit_code, 2);
    EXPECT_NE(merged.err.find(" was interrupted after "), std::string::npos) << merged.err;
  }
}

}  // namespace
