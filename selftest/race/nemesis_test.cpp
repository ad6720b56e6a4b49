// race_sweep's nemeses and workload end to end, where the stand-in fixes what must hold
// whatever the timing: when a nemesis lands, what a cut hook-check's runs deliver, and the
// stream's order with one sender.
#include <sstream>

#include "selftest/race/end_to_end_fixture.h"

namespace race_end_to_end {
namespace {

class Nemesis : public EndToEnd {
 protected:
  // A sweep with its JSON lines in a file of this test, --settle ready, run again (twice
  // at most) when wine kept it from starting a child; gives its run lines too.
  ProgramRun sweep(const std::string& faults, std::vector<std::string> arguments,
                   std::vector<json>& runs, const std::vector<platform::EnvSetting>& extra = {},
                   const char* program = RACE_SWEEP_PATH) {
    const std::string lines = platform::path_to_utf8(records_->path() / "runs.jsonl");
    arguments.insert(arguments.end(), {"--json", lines, "--settle", "ready"});
    ProgramRun result;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = run_and_interrupt(faults, arguments, extra, program, {});
      const auto text = platform::read_file(platform::path_from_utf8(lines));
      if (attempt == 2 || !wine_failed_a_start(result, text ? *text : "")) break;
    }
    runs.clear();
    std::istringstream text(platform::read_file(platform::path_from_utf8(lines)).value_or(""));
    std::string line;
    while (std::getline(text, line)) {
      const json object = json::parse(line);
      if (object.at("record") == "run") runs.push_back(object);
    }
    return result;
  }
};

// A nemesis at an offset above 0 lands no earlier than that offset (after the send ended,
// and for kill-hook-check after hook-check started), and the run still delivers exactly once
// where the stand-in fixes the outcome.
TEST_F(Nemesis, LaterOffsetLandsNoEarlierThanIt) {
  struct Case {
    const char* nemesis;
    const char* faults;
    std::vector<platform::EnvSetting> extra;
    const char* pause;
    const char* outcome;  // the outcome the stand-in fixes; "" for none
  };
  const Case cases[] = {
      // Suspended after the listener streamed, across hook-check's start.
      {"pause-listener:50", "", {}, "0", ""},
      // Ended before hook-check's turn, while the listener holds back: hook-check delivers.
      {"kill-listener", "hook-first", {}, "30", "hook"},
      // The listener holds the message it claimed for 2 s before it prints it, and a
      // hook-check waits for the listener's pass: each hook-check runs past any offset
      // here, is cut there, and the one run after it delivers nothing; the stream does.
      {"kill-hook-check",
       "slow-print,send-awaits-claim",
       {{"JOX_STANDIN_HOLD_MS", "2000"}},
       "0",
       "stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nemesis);
    std::vector<json> runs;
    const ProgramRun result = sweep(
        c.faults, {"--runs", "1", "--pauses", c.pause, "--nemesis", c.nemesis, "--offsets", "0,20"},
        runs, c.extra);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(runs.size(), 2u) << result.out << result.err;
    for (const json& run : runs) {
      const double offset = run.at("offset_ms").get<double>();
      ASSERT_TRUE(run.at("nemesis_ms").is_number()) << run;
      EXPECT_GE(run.at("nemesis_ms").get<double>(), offset) << run;
      if (std::string_view(c.nemesis) == "kill-hook-check") {
        EXPECT_GE(run.at("nemesis_after_hook_check_ms").get<double>(), offset) << run;
      } else if (std::stod(c.pause) >= offset) {
        // Due no later than hook-check: it struck first.
        EXPECT_LE(run.at("nemesis_after_hook_check_ms").get<double>(), 0.0) << run;
      }
      EXPECT_EQ(run.at("stream_count").get<int>() + run.at("hook_count").get<int>(), 1) << run;
      if (*c.outcome != '\0') {
        EXPECT_EQ(run.at("outcome"), c.outcome) << run;
      }
    }
  }
}

// kill-hook-check at offset 0 ends every hook-check at its start and runs it once more:
// with the shipped stand-in, whose hook-check lets the listener's pass go first, the message
// comes exactly once in every run, on the stream.
TEST_F(Nemesis, HookCheckCutAtItsStartStillDeliversExactlyOnce) {
  std::vector<json> runs;
  const ProgramRun result = sweep(
      "", {"--runs", "3", "--pauses", "0", "--nemesis", "kill-hook-check", "--offsets", "0"}, runs);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  ASSERT_EQ(runs.size(), 3u) << result.out << result.err;
  for (const json& run : runs) {
    EXPECT_EQ(run.at("outcome"), "stream") << run;
    EXPECT_EQ(run.at("stream_count"), 1) << run;
    EXPECT_EQ(run.at("hook_count"), 0) << run;
    EXPECT_TRUE(run.at("nemesis_ms").is_number()) << run;
  }
}

// Messages sent one at a time reach the stand-in's queue in the order their sends ended,
// and its listener streams them in queue order: every run's stream is in send order.
TEST_F(Nemesis, OneSenderKeepsTheStreamInSendOrder) {
  std::vector<json> runs;
  const std::string summary_path = platform::path_to_utf8(records_->path() / "summary.out");
  const ProgramRun result = sweep("",
                                  {"--runs", "2", "--pauses", "0", "--messages", "3", "--senders",
                                   "1", "--summary", summary_path},
                                  runs);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  ASSERT_EQ(runs.size(), 2u) << result.out << result.err;
  for (const json& run : runs) {
    EXPECT_EQ(run.at("stream_count"), 3) << run;
    EXPECT_EQ(run.at("stream_in_send_order"), true) << run;
  }
  EXPECT_NE(result.out.find("\nstream order: as the sends ended in 2 of 2 runs whose stream "
                            "showed two messages or more\n"),
            std::string::npos)
      << result.out;
  const json summary =
      json::parse(platform::read_file(platform::path_from_utf8(summary_path)).value_or("null"));
  EXPECT_EQ(summary.at("all").at("stream_in_send_order"),
            json::parse(R"({"in_order":2,"out_of_order":0})"))
      << summary;
}

// The listener started again by restart-listener streams a message the one it replaced
// never took: the first holds every message back and hook-check delivers nothing, so the
// new listener alone can deliver it, and must live on after the nemesis's thread that
// started it has ended.
TEST_F(Nemesis, RestartedListenerStreamsWhatItsPredecessorLeft) {
  std::vector<json> runs;
  const ProgramRun result = sweep(
      "", {"--runs", "2", "--pauses", "50", "--nemesis", "restart-listener", "--offsets", "0"},
      runs, {{"HOSTILE_MODE", "restart-streams"}}, RACE_SWEEP_HOSTILE_PATH);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  ASSERT_EQ(runs.size(), 2u) << result.out << result.err;
  for (const json& run : runs) {
    EXPECT_EQ(run.at("outcome"), "stream") << run.dump();
    EXPECT_EQ(run.at("stream_count"), 1) << run.dump();
    EXPECT_EQ(run.at("hook_count"), 0) << run.dump();
  }
}

// What a cut hook-check printed before it was ended counts: the first hook-check claims
// and prints the message, then hangs until the cut (5 s after its start, long past its
// print); the one run after it finds nothing, and the listener holds back until
// hook-check's turn, by which time the message is taken.
TEST_F(Nemesis, WhatACutHookCheckPrintedCounts) {
  std::vector<json> runs;
  const ProgramRun result =
      sweep("hook-first,claim-at-once",
            {"--runs", "1", "--pauses", "0", "--nemesis", "kill-hook-check", "--offsets", "5000"},
            runs, {{"HOSTILE_MODE", "print-then-hang"}}, RACE_SWEEP_HOSTILE_PATH);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  ASSERT_EQ(runs.size(), 1u) << result.out << result.err;
  EXPECT_EQ(runs[0].at("outcome"), "hook") << runs[0].dump();
  EXPECT_EQ(runs[0].at("hook_count"), 1) << runs[0].dump();
  EXPECT_EQ(runs[0].at("stream_count"), 0) << runs[0].dump();
  EXPECT_GE(runs[0].at("nemesis_after_hook_check_ms").get<double>(), 5000) << runs[0].dump();
}

}  // namespace
}  // namespace race_end_to_end
