// race_sweep end to end, against the stand-in in its ordinary, broken and racing modes: the
// table, the exit status, the JSON lines and the picture, and an interrupted sweep.
#include <map>
#include <sstream>

#include "selftest/race/end_to_end_fixture.h"

namespace race_end_to_end {
namespace {

// The numbers of one table row: runs, stream, hook, both, neither, other.
using Row = std::vector<std::size_t>;

// The table's rows by their label ("0", "50", ..., "all"; "0/100" for pause 0 at nemesis
// offset 100), up to the messages' table or the verdict line.
std::map<std::string, Row> table_rows(const std::string& out) {
  std::map<std::string, Row> rows;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  const bool offsets = line.find("  offset ms") != std::string::npos;
  EXPECT_EQ(line, std::string("pause ms") + (offsets ? "  offset ms" : "") +
                      "  runs  stream  hook  both  neither  other  violations");
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    Row numbers(6);
    if (!(words >> label)) continue;
    if (label == "verdict:" || label == "messages") break;
    if (offsets && label != "all") {
      std::string offset;
      words >> offset;
      label += "/" + offset;
    }
    for (std::size_t& number : numbers) words >> number;
    rows[label] = numbers;
  }
  return rows;
}

enum Column { runs, stream, hook, both, neither, other };

class Sweep : public EndToEnd {
 protected:
  // A sweep, run again (twice at most) when wine kept it from starting a child: the
  // reasons of failed runs are in its JSON lines, which it is given a file for here unless
  // the test gives one.
  ProgramRun sweep(const std::string& faults, std::vector<std::string> arguments,
                   const std::vector<platform::EnvSetting>& extra = {}) {
    const auto given = std::find(arguments.begin(), arguments.end(), "--json");
    const std::string lines = given != arguments.end() && given + 1 != arguments.end()
                                  ? given[1]
                                  : output_file("reasons.jsonl");
    if (given == arguments.end()) arguments.insert(arguments.end(), {"--json", lines});
    // The settle is not what these tests are about: the quicker ready, unless given. Nor is
    // the watch for a message hook-check delivered, which no stand-in mode streams later:
    // none, unless given, so that a run hook-check won does not wait for it.
    if (std::find(arguments.begin(), arguments.end(), "--settle") == arguments.end()) {
      arguments.insert(arguments.end(), {"--settle", "ready"});
    }
    if (std::find(arguments.begin(), arguments.end(), "--watch") == arguments.end()) {
      arguments.insert(arguments.end(), {"--watch", "0"});
    }
    ProgramRun result;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = run_and_interrupt(faults, arguments, extra, RACE_SWEEP_PATH, {});
      const auto reasons = platform::read_file(platform::path_from_utf8(lines));
      if (attempt == 2 || !wine_failed_a_start(result, reasons ? *reasons : "")) break;
    }
    return result;
  }
  std::string output_file(const char* name) {
    return platform::path_to_utf8(records_->path() / name);
  }
};

// The JSON objects of a file of JSON lines.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> objects;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) objects.push_back(json::parse(line));
  return objects;
}

TEST_F(Sweep, CorrectProductKeepsTheGuaranteeAtEveryPause) {
  const std::string json_path = output_file("sweep.jsonl");
  const std::string svg_path = output_file("sweep.svg");
  const ProgramRun result =
      sweep("", {"--runs", "2", "--pauses", "0,50", "--json", json_path, "--svg", svg_path});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto rows = table_rows(result.out);
  // The shipped stand-in lets the listener deliver first: when hook-check never delivered,
  // the race was never run, and the sweep says so.
  const bool hook_never = rows.count("all") != 0 && rows.at("all")[hook] == 0;
  EXPECT_EQ(result.err.find("race_sweep: hook-check never delivered: ") != std::string::npos,
            hook_never)
      << result.err;
  ASSERT_EQ(rows.size(), 3u) << result.out;
  for (const char* pause : {"0", "50"}) {
    const Row& row = rows.at(pause);
    EXPECT_EQ(row[runs], 2u);
    EXPECT_EQ(row[stream] + row[hook], 2u) << result.out;
  }
  EXPECT_EQ(rows.at("all")[runs], 4u);

  // One JSON object per run, adding up to the table.
  std::map<std::string, Row> counted;
  std::istringstream lines(platform::read_file(platform::path_from_utf8(json_path)).value());
  std::string line;
  std::size_t objects = 0;
  std::getline(lines, line);
  EXPECT_EQ(json::parse(line).at("record"), "sweep") << line;
  while (std::getline(lines, line)) {
    const json object = json::parse(line);
    // The closing line, last, says what the runs came to.
    if (object.at("record") == "end") {
      EXPECT_EQ(object.at("finished_runs"), 4) << line;
      EXPECT_TRUE(lines.peek() == std::char_traits<char>::eof()) << "a line after the end";
      continue;
    }
    const std::string pause = std::to_string(object.at("pause_ms").get<long long>());
    const std::string outcome = object.at("outcome");
    Row& row = counted.try_emplace(pause, Row(6)).first->second;
    ++row[runs];
    const std::map<std::string, Column> columns = {
        {"stream", stream}, {"hook", hook}, {"both", both}, {"neither", neither}, {"other", other}};
    ++row[columns.at(outcome)];
    EXPECT_EQ(object.at("stream_count").get<int>() + object.at("hook_count").get<int>(), 1);
    EXPECT_GT(object.at("run_ms").get<double>(), 0);
    ++objects;
  }
  EXPECT_EQ(objects, 4u);
  EXPECT_EQ(counted.at("0"), rows.at("0"));
  EXPECT_EQ(counted.at("50"), rows.at("50"));

  // The picture is well-formed XML with a bar part per outcome that occurred.
  const std::string picture = platform::read_file(platform::path_from_utf8(svg_path)).value();
  EXPECT_NE(picture.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(picture.find(" ms</text>"), std::string::npos);
  EXPECT_NE(picture.find(">2 runs per pause; product "), std::string::npos) << picture;
  // No fault is set: the caption names none.
#ifdef _WIN32
  const std::string product_and_settle = "jox.exe, settle ready</text>";
#else
  const std::string product_and_settle = "jox, settle ready</text>";
#endif
  EXPECT_NE(picture.find(product_and_settle), std::string::npos) << picture;
  EXPECT_EQ(picture.find("JOX_STANDIN_FAULT"), std::string::npos) << picture;
  expect_xml(picture, records_->path());
}

// The summary and the JSON lines hold the sweep's conditions and match their schemas; the
// summary adds up to the table, and the race window puts hook-check at its pause.
TEST_F(Sweep, SummaryAndJsonLinesRecordTheConditionsAndMatchTheirSchemas) {
  const std::string summary_path = output_file("summary.out");
  const std::string json_path = output_file("runs.jsonl");
  // hook-check claims at once and always looks first: it delivers every time.
  const ProgramRun result =
      sweep("claim-at-once,hook-first",
            {"--runs", "2", "--pauses", "0,30", "--summary", summary_path, "--json", json_path});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto rows = table_rows(result.out);

  const std::string text = platform::read_file(platform::path_from_utf8(summary_path)).value();
  expect_json_schema({text}, "summary.schema.json", records_->path());
  const json summary = json::parse(text);
  const json& conditions = summary.at("conditions");
  EXPECT_EQ(conditions.at("fault"), "claim-at-once,hook-first");
  EXPECT_EQ(conditions.at("runs"), 2);
  EXPECT_EQ(conditions.at("pauses"), json::parse("[0, 30]"));
  EXPECT_EQ(conditions.at("jobs"), 1);
  EXPECT_EQ(conditions.at("settle"), "ready");
  EXPECT_GE(conditions.at("processors").get<int>(), 1);
  EXPECT_LE(conditions.at("started").get<std::string>(), conditions.at("ended").get<std::string>());
  EXPECT_EQ(summary.at("planned_runs"), 4);
  EXPECT_EQ(summary.at("finished_runs"), 4);
  EXPECT_EQ(conditions.at("watch"), 0);
  EXPECT_EQ(summary.at("exactly_once"), true);
  // hook-check won every run: exactly once, and yet the race was never run.
  EXPECT_EQ(summary.at("race_exercised"), false);
  EXPECT_EQ(summary.at("all").at("deliveries"), json::parse(R"({"stream":0,"hook":4})"));
  EXPECT_EQ(summary.at("verdict"), "exactly once in all 4 runs");
  ASSERT_EQ(summary.at("pauses").size(), 2u);
  for (const json& pause : summary.at("pauses")) {
    const long long pause_ms = pause.at("pause_ms");
    const Row& row = rows.at(std::to_string(pause_ms));
    EXPECT_EQ((Row{pause.at("runs"), pause.at("stream"), pause.at("hook"), pause.at("both"),
                   pause.at("neither"), pause.at("other")}),
              row);
    EXPECT_EQ(pause.at("violation_rate"), 0.0);
    EXPECT_EQ(pause.at("interval_95").at("low"), 0.0);
    EXPECT_GT(pause.at("interval_95").at("high").get<double>(), 0.5);
    // hook-check starts no sooner than its pause after the send ended.
    EXPECT_GE(pause.at("hook_check_started_ms").at("median").get<double>(), double(pause_ms));
    EXPECT_EQ(pause.at("run_ms").at("count"), 2);
    EXPECT_LE(pause.at("run_ms").at("median").get<double>(),
              pause.at("run_ms").at("max").get<double>());
  }
  EXPECT_EQ(summary.at("all").at("runs"), 4);

  // The JSON lines: the conditions first, then a run per line with its index and start,
  // then what the runs came to.
  const std::vector<json> lines =
      json_lines(platform::read_file(platform::path_from_utf8(json_path)).value());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].at("record"), "sweep");
  EXPECT_EQ(lines[0].at("started"), conditions.at("started"));
  EXPECT_EQ(lines[0].at("watch"), 0);
  const json& end = lines.back();
  EXPECT_EQ(end.at("record"), "end");
  EXPECT_EQ(end.at("finished_runs"), 4);
  EXPECT_EQ(end.at("exactly_once"), true);
  EXPECT_EQ(end.at("race_exercised"), false);
  EXPECT_EQ(end.at("deliveries"), json::parse(R"({"stream":0,"hook":4})"));
  EXPECT_EQ(end.at("verdict"), "exactly once in all 4 runs");
  EXPECT_LE(conditions.at("started").get<std::string>(), end.at("ended").get<std::string>());
  std::vector<std::string> dumped;
  for (const json& line : lines) dumped.push_back(line.dump());
  expect_json_schema(dumped, "lines.schema.json", records_->path());
  std::vector<int> indices;
  for (const json& line : lines) {
    if (line.at("record") != "run") continue;
    indices.push_back(line.at("index"));
    EXPECT_GE(line.at("started").get<std::string>(), conditions.at("started").get<std::string>());
    // hook-check delivered each time: the stream never read the token.
    EXPECT_EQ(line.at("stream_read_ms"), nullptr);
  }
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3}));

  // The race window, per pause, after the table.
  EXPECT_NE(result.out.find("\nrace window, ms after the send ended (median / 90th "
                            "percentile):\npause ms   stream read  hook-check start  hook-check "
                            "end\n       0             -"),
            std::string::npos)
      << result.out;
}

// An output on standard output has it to itself: the table goes to standard error. The
// settle given is the one waited.
TEST_F(Sweep, OutputOnStandardOutputSendsTheTableToStandardError) {
  const ProgramRun lines =
      sweep("", {"--runs", "1", "--pauses", "0", "--settle", "300", "--json", "-"});
  EXPECT_EQ(lines.exit_code, 0) << lines.out << lines.err;
  const std::vector<json> objects = json_lines(lines.out);
  ASSERT_EQ(objects.size(), 3u) << lines.out;
  EXPECT_EQ(objects[0].at("settle"), 300);
  EXPECT_EQ(objects[2].at("record"), "end");
  EXPECT_GE(objects[1].at("run_ms").get<double>(), 300.0);
  EXPECT_EQ(table_rows(lines.err).at("0")[runs], 1u) << lines.err;

  const ProgramRun summary =
      sweep("deliver-both", {"--runs", "2", "--pauses", "0", "--summary", "-"});
  EXPECT_EQ(summary.exit_code, 101) << summary.out << summary.err;
  const json document = json::parse(summary.out);
  EXPECT_EQ(document.at("conditions").at("fault"), "deliver-both");
  EXPECT_EQ(document.at("exactly_once"), false);
  // Each side delivered: the race was run (and broken).
  EXPECT_EQ(document.at("race_exercised"), true);
  EXPECT_EQ(document.at("all").at("deliveries"), json::parse(R"({"stream":2,"hook":2})"));
  EXPECT_EQ(document.at("all").at("both"), 2);
  EXPECT_EQ(document.at("all").at("violation_rate"), 1.0);
  EXPECT_NEAR(document.at("all").at("interval_95").at("low").get<double>(), 0.342, 1e-3);
  EXPECT_EQ(document.at("all").at("interval_95").at("high"), 1.0);
  EXPECT_NE(summary.err.find("verdict: not exactly once: 2 of 2 runs"), std::string::npos)
      << summary.err;
}

TEST_F(Sweep, DuplicatesInEveryRunFailTheSweep) {
  const ProgramRun result = sweep("deliver-both", {"--runs", "2", "--pauses", "0"});
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  const Row row = table_rows(result.out).at("0");
  EXPECT_EQ(row[both], 2u) << result.out;
  EXPECT_NE(result.out.find("2 of 2 (100.0%, 95% interval 34.2% to 100.0%)\nverdict: not "
                            "exactly once: 2 of 2 runs that could tell delivered twice or not at "
                            "all\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err,
            "race_sweep: exit status 101: not exactly once: 2 of 2 runs that could tell delivered "
            "twice or not at all\n");
}

// Many messages per run, several sent at once, each with a token of its own: the shipped
// stand-in delivers each exactly once; the table counts the messages, the JSON lines list
// them, and the summary and the lines still match their schemas. A product that delivers
// twice makes every message a duplicate.
TEST_F(Sweep, WorkloadClassifiesEachMessageOnItsOwn) {
  const std::string json_path = output_file("workload.jsonl");
  const std::string summary_path = output_file("workload.out");
  const ProgramRun result =
      sweep("", {"--runs", "2", "--pauses", "0", "--messages", "20", "--senders", "4", "--json",
                 json_path, "--summary", summary_path});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const Row row = table_rows(result.out).at("0");
  EXPECT_EQ(row[runs], 2u);
  EXPECT_EQ(row[stream] + row[hook], 2u) << result.out;
  EXPECT_NE(result.out.find("messages (20 per run) of the runs that could tell:\n"
                            "pause ms  messages  stream  hook  both  neither  violations\n"
                            "       0        40"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("     0        0  0 of 40\nstream order: "), std::string::npos)
      << result.out;

  const std::string text = platform::read_file(platform::path_from_utf8(summary_path)).value();
  expect_json_schema({text}, "summary.schema.json", records_->path());
  const json summary = json::parse(text);
  EXPECT_EQ(summary.at("conditions").at("messages"), 20);
  EXPECT_EQ(summary.at("conditions").at("senders"), 4);
  EXPECT_EQ(summary.at("all").at("messages").at("count"), 40);
  EXPECT_EQ(summary.at("all").at("messages").at("violations"), 0);

  const std::vector<json> lines =
      json_lines(platform::read_file(platform::path_from_utf8(json_path)).value());
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> dumped;
  for (const json& line : lines) dumped.push_back(line.dump());
  expect_json_schema(dumped, "lines.schema.json", records_->path());
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const json& messages = lines[i].at("messages");
    ASSERT_EQ(messages.size(), 20u) << lines[i];
    for (const json& message : messages) {
      EXPECT_EQ(message.at("stream_count").get<int>() + message.at("hook_count").get<int>(), 1)
          << lines[i];
    }
    EXPECT_TRUE(lines[i].at("stream_in_send_order").is_boolean() ||
                lines[i].at("stream_in_send_order").is_null());
  }

  const std::string both_path = output_file("workload-both.jsonl");
  const ProgramRun duplicated = sweep("deliver-both", {"--runs", "1", "--pauses", "0", "--messages",
                                                       "3", "--senders", "3", "--json", both_path});
  EXPECT_EQ(duplicated.exit_code, 101) << duplicated.out << duplicated.err;
  EXPECT_EQ(table_rows(duplicated.out).at("0")[both], 1u) << duplicated.out;
  EXPECT_NE(duplicated.out.find("       0         3       0     0     3        0  3 of 3\n"),
            std::string::npos)
      << duplicated.out;
  const std::vector<json> both_lines =
      json_lines(platform::read_file(platform::path_from_utf8(both_path)).value());
  ASSERT_EQ(both_lines.size(), 3u);
  EXPECT_EQ(both_lines[1].at("messages"),
            json::parse(R"([{"stream_count":1,"hook_count":1,"outcome":"both"},)"
                        R"({"stream_count":1,"hook_count":1,"outcome":"both"},)"
                        R"({"stream_count":1,"hook_count":1,"outcome":"both"}])"));
}

TEST_F(Sweep, RunsThatCouldNotTellSayWhy) {
  const ProgramRun result = sweep("send-fail", {"--runs", "2", "--pauses", "0,5"});
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  EXPECT_NE(result.out.find("       0     2       0     0     0        0      2  no run could "
                            "tell\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err,
            "4 runs could not tell:\n"
            "  send exited with 3; stderr: queue unavailable (4, at 0 and 5 ms)\n"
            "race_sweep: exit status 101: not shown: 4 of 4 runs could not tell whether the "
            "message was delivered exactly once\n");
}

// What the race modes assert holds on any machine, loaded or idle, natively and under wine
// and the sanitizers: the outcome of each run is fixed by the stand-in, not by timing.
// Where timing decides (the race modes alone), only what no timing can change is checked;
// how often each side wins at which pause is race_sweep's to measure, not the suite's.

TEST_F(Sweep, ClaimingAtOnceLetsHookCheckWinAndKeepsTheGuarantee) {
  // hook-check looks first and claims at once: it wins every run, at every pause.
  const ProgramRun first = sweep("claim-at-once,hook-first", {"--runs", "3", "--pauses", "0,50"});
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto rows = table_rows(first.out);
  EXPECT_EQ(rows.at("all")[runs], 6u) << first.out;
  EXPECT_EQ(rows.at("all")[hook], 6u) << first.out;

  // Whichever side wins when timing decides, the atomic claim lets only one deliver.
  const ProgramRun timed = sweep("claim-at-once", {"--runs", "3", "--pauses", "0"});
  EXPECT_EQ(timed.exit_code, 0) << timed.out << timed.err;
  const Row row = table_rows(timed.out).at("0");
  EXPECT_EQ(row[stream] + row[hook], 3u) << timed.out;
}

// A product that delivers only through hook-check: every run in the hook column, and a
// warning that the stream never delivered.
TEST_F(Sweep, HookOnlyProductHasEveryRunInTheHookColumn) {
  const ProgramRun result = sweep("hook-only", {"--runs", "2", "--pauses", "0,20"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto rows = table_rows(result.out);
  for (const char* pause : {"0", "20", "all"}) {
    const Row& row = rows.at(pause);
    EXPECT_EQ(row[hook], row[runs]) << result.out;
    EXPECT_EQ(row[stream], 0u) << result.out;
  }
  EXPECT_EQ(rows.at("all")[runs], 4u);
  EXPECT_NE(result.err.find("race_sweep: the stream never delivered: "), std::string::npos)
      << result.err;
}

// The watch given for a message hook-check delivered is the one the conditions record, in
// the JSON lines and in the summary; a run whose stream never shows the message still
// counts as hook-check's, and the sweep says the race was never run.
TEST_F(Sweep, WatchGivenIsRecordedAndAHookRunStaysAHookRun) {
  const std::string json_path = output_file("watched.jsonl");
  const std::string summary_path = output_file("watched.out");
  const ProgramRun result = sweep("hook-only", {"--runs", "1", "--pauses", "0", "--watch", "1500",
                                                "--json", json_path, "--summary", summary_path});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(table_rows(result.out).at("0")[hook], 1u) << result.out;

  const std::string text = platform::read_file(platform::path_from_utf8(summary_path)).value();
  expect_json_schema({text}, "summary.schema.json", records_->path());
  const json summary = json::parse(text);
  EXPECT_EQ(summary.at("conditions").at("watch"), 1500);
  EXPECT_EQ(summary.at("exactly_once"), true);
  EXPECT_EQ(summary.at("race_exercised"), false);
  EXPECT_EQ(summary.at("pauses").at(0).at("deliveries"), json::parse(R"({"stream":0,"hook":1})"));

  const std::vector<json> lines =
      json_lines(platform::read_file(platform::path_from_utf8(json_path)).value());
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> dumped;
  for (const json& line : lines) dumped.push_back(line.dump());
  expect_json_schema(dumped, "lines.schema.json", records_->path());
  EXPECT_EQ(lines[0].at("watch"), 1500);
  EXPECT_EQ(lines[1].at("outcome"), "hook");
  EXPECT_EQ(lines[2].at("race_exercised"), false);
  EXPECT_EQ(lines[2].at("deliveries"), json::parse(R"({"stream":0,"hook":1})"));
}

// Runs that failed alike give one reason, though each had a home and a listener of its own:
// the reason writes them as <home> and <listener>. (info.json never comes: each run waits
// out the build's info wait, the two at the same time.)
TEST_F(Sweep, ReasonsThatHoldTheHomeGroupAcrossRuns) {
  const ProgramRun result =
      sweep("info-missing", {"--runs", "1", "--pauses", "0,5", "--jobs", "2", "--settle", "0"});
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  // The home and the folder in it written with either separator, as the platform does.
  EXPECT_TRUE(std::regex_search(
      result.err,
      std::regex(R"((^|\n)2 runs could not tell:\n  info\.json missing: [^\n]*<home>[/\\]\.qev)"
                 R"([/\\]joxery[/\\]<listener>[/\\]info\.json[^\n]*\(2, at 0 and 5 ms\)\n)")))
      << result.err;
}

TEST_F(Sweep, CheckThenActRaceShowsDuplicatesThatOneRunDoesNotShow) {
  // hook-check reads the message, delivers it and lets the listener pass before it
  // removes it; the listener reads it in that pass and delivers it too: a duplicate in
  // every run. The test program's own run with the shipped stand-in never shows one.
  const ProgramRun result = sweep("check-then-act,hook-first", {"--runs", "3", "--pauses", "0,50"});
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  const auto rows = table_rows(result.out);
  EXPECT_EQ(rows.at("all")[both], 6u) << result.out;
  EXPECT_NE(result.out.find("3 of 3 (100.0%, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("6 of 6 (the rows summed; "), std::string::npos) << result.out;
}

// Each nemesis, where the stand-in fixes the outcome whatever the timing; the fixture checks
// that no listener and no home outlive the sweep.
TEST_F(Sweep, NemesisOutcomesFixedByTheStandIn) {
  // send returns only once the listener has claimed the message, which it then holds for a
  // minute before printing: ended meanwhile, the listener loses it. (One run: a lost
  // message costs the stream's whole 2 s window.)
  const ProgramRun lost =
      sweep("slow-print,send-awaits-claim",
            {"--runs", "1", "--pauses", "0", "--nemesis", "kill-listener", "--offsets", "0"},
            {{"JOX_STANDIN_HOLD_MS", "60000"}});
  EXPECT_EQ(lost.exit_code, 101) << lost.out << lost.err;
  EXPECT_NE(
      lost.out.find("pause ms  offset ms  runs  stream  hook  both  neither  other  "
                    "violations\n       0          0     1       0     0     0        1      0"),
      std::string::npos)
      << lost.out;

  // The listener delivers nothing before hook-check's turn, and is ended before that: the
  // message is left to hook-check in every run, at either offset.
  const ProgramRun left = sweep("hook-first", {"--runs", "2", "--pauses", "30", "--nemesis",
                                               "kill-listener", "--offsets", "0,20"});
  EXPECT_EQ(left.exit_code, 0) << left.out << left.err;
  EXPECT_NE(left.out.find("\n     all                4       0     4     0        0      0  "),
            std::string::npos)
      << left.out;

  // The listener suspended for 300 ms from the send's end, across hook-check's whole run:
  // still exactly once, and each run lasts the suspension at least.
  const std::string lines_path = output_file("paused.jsonl");
  const ProgramRun paused = sweep("", {"--runs", "2", "--pauses", "0", "--nemesis",
                                       "pause-listener:300", "--json", lines_path});
  EXPECT_EQ(paused.exit_code, 0) << paused.out << paused.err;
  const std::vector<json> lines =
      json_lines(platform::read_file(platform::path_from_utf8(lines_path)).value());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].at("nemesis"), "pause-listener:300");
  EXPECT_EQ(lines[0].at("offsets"), json::parse("[0]"));
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].at("stream_count").get<int>() + lines[i].at("hook_count").get<int>(), 1)
        << lines[i];
    EXPECT_EQ(lines[i].at("offset_ms"), 0);
    EXPECT_GE(lines[i].at("nemesis_ms").get<double>(), 0.0) << lines[i];
    // It struck before hook-check started.
    EXPECT_LE(lines[i].at("nemesis_after_hook_check_ms").get<double>(), 0.0) << lines[i];
    EXPECT_GE(lines[i].at("run_ms").get<double>(), 300.0) << lines[i];
  }
}

// The nemeses that end a process and start it again.
TEST_F(Sweep, RestartAndHookCheckNemesesCountEveryRun) {
  // A listener ended while it holds a claimed message, and started again with the same
  // name: the new one never sees the message, and it is lost.
  const ProgramRun restarted =
      sweep("slow-print,send-awaits-claim",
            {"--runs", "1", "--pauses", "30", "--nemesis", "restart-listener", "--offsets", "0"},
            {{"JOX_STANDIN_HOLD_MS", "60000"}});
  EXPECT_EQ(restarted.exit_code, 101) << restarted.out << restarted.err;
  EXPECT_NE(restarted.out.find("\n      30          0     1       0     0     0        1      0"),
            std::string::npos)
      << restarted.out;

  // hook-check ended at its start and run again: with the atomic claim no message is ever
  // delivered twice; the nemesis landed when the end came, after hook-check's start (which
  // its start's return follows), as the JSON line records it on both clocks. One that ends
  // long before its offset is run once, and no nemesis landed.
  const std::string lines_path = output_file("cut.jsonl");
  const ProgramRun cut = sweep("", {"--runs", "2", "--pauses", "0", "--nemesis", "kill-hook-check",
                                    "--offsets", "0,60000", "--json", lines_path});
  EXPECT_NE(cut.exit_code, 2) << cut.err;
  const auto rows = table_rows(cut.out);
  EXPECT_EQ(rows.at("all")[both], 0u) << cut.out;
  EXPECT_EQ(rows.at("all")[other], 0u) << cut.out << cut.err;
  const std::vector<json> lines =
      json_lines(platform::read_file(platform::path_from_utf8(lines_path)).value());
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i].at("offset_ms") == 0) {
      EXPECT_GT(lines[i].at("nemesis_after_hook_check_ms").get<double>(), 0.0) << lines[i];
      EXPECT_NEAR(lines[i].at("nemesis_ms").get<double>(),
                  lines[i].at("hook_check_started_ms").get<double>() +
                      lines[i].at("nemesis_after_hook_check_ms").get<double>(),
                  1e-6)
          << lines[i];
    } else {
      EXPECT_EQ(lines[i].at("nemesis_ms"), nullptr) << lines[i];
      EXPECT_EQ(lines[i].at("stream_count").get<int>() + lines[i].at("hook_count").get<int>(), 1)
          << lines[i];
    }
  }
}

// No file is emptied before every output could be opened, and a write that fails ends the
// sweep with status 101 and a message naming the file.
TEST_F(Sweep, OutputFilesAreNeverDestroyedAndWriteErrorsEndTheSweep) {
  const std::string kept = output_file("kept.jsonl");
  ASSERT_FALSE(platform::write_file(platform::path_from_utf8(kept), "earlier sweep\n"));
  const std::string unreachable = output_file("no-such-folder/x.svg");
  const ProgramRun refused =
      sweep("", {"--runs", "1", "--pauses", "0", "--json", kept, "--svg", unreachable});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_EQ(refused.err.rfind("race_sweep: cannot open " + unreachable + ": ", 0), 0u)
      << refused.err;
  EXPECT_EQ(platform::read_file(platform::path_from_utf8(kept)).value_or(""), "earlier sweep\n");
#ifdef __linux__
  // (Run without the retry of sweep(), which would read the JSON lines back: /dev/full
  // never ends.)
  const ProgramRun full = run_and_interrupt(
      "", {"--runs", "3", "--pauses", "0", "--json", "/dev/full"}, {}, RACE_SWEEP_PATH, {});
  EXPECT_EQ(full.exit_code, 101);
  EXPECT_NE(full.err.find("race_sweep: cannot write /dev/full: "), std::string::npos) << full.err;
  // The sweep ended at the first line it could not write, its conditions, before any run.
  EXPECT_EQ(table_rows(full.out).at("0")[runs], 0u) << full.out;
#endif
}

TEST_F(Sweep, BadCommandLineIsOneLineAndStatus2) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--runs", "0"}, {"--pauses", "5,x"}, {"--bogus"}}) {
    const ProgramRun result = sweep("", arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("race_sweep: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

#ifndef _WIN32
// On a terminal the progress line is redrawn in place, never as wide as the terminal, and
// erased before the table.
TEST_F(Sweep, ProgressLineFitsANarrowTerminalAndIsErased) {
  std::vector<platform::EnvSetting> settings = selftest::temp_folder_settings(tmp_->path());
  settings.insert(settings.end(),
                  {{"JOX_STANDIN_FAULT", ""},
                   {"JOX_STANDIN_RECORD", platform::path_to_utf8(records_->path())}});
  ProgramRun result = run_on_terminal(RACE_SWEEP_PATH, settings,
                                      {"--runs", "2", "--pauses", "0", "--settle", "ready"}, 25);
  collect_records(result);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::size_t table = result.out.find("pause ms  runs");
  ASSERT_NE(table, std::string::npos) << result.out;
  const std::string progress = result.out.substr(0, table);
  EXPECT_NE(progress.find("\r1 of 2 runs"), std::string::npos) << progress;
  EXPECT_NE(progress.find("\r2 of 2 runs"), std::string::npos) << progress;
  // Each redraw is narrower than the terminal; the last one is blanked out.
  EXPECT_LT(selftest::widest_redraw(progress), 25u) << progress;
  EXPECT_NE(progress.find("\r" + std::string(11, ' ') + "\r"), std::string::npos) << progress;
}

// Ctrl-C while the nemesis holds the listener suspended (and hook-check waits on it): the
// fixture checks that neither process nor the home outlives the sweep.
TEST_F(Sweep, InterruptionWhileTheListenerIsSuspendedLeavesNothing) {
  // The listener's, send's and hook-check's records: hook-check starts only once the
  // nemesis has struck, and the suspension lasts a minute.
  listener_records_ = 3;
  const ProgramRun result = run_and_interrupt(
      "",
      {"--runs", "5", "--pauses", "0", "--settle", "ready", "--nemesis", "pause-listener:60000"},
      {}, RACE_SWEEP_PATH, [](std::uint32_t id) { selftest::send_signal(id, SIGINT); });
  EXPECT_EQ(result.exit_code, platform::no_exit_code) << "the sweep must end by the signal";
  EXPECT_NE(result.out.find("\ninterrupted after "), std::string::npos) << result.out;
}

TEST_F(Sweep, InterruptionLeavesNoHomeNoProcessAndShowsTheTableSoFar) {
  // The fixture checks that no home and no stand-in outlive the sweep. info.json comes
  // only with a message, so the first run waits for it (up to 10 s) when the signal comes.
  const std::string svg_path = output_file("so-far.svg");
  const std::string summary_path = output_file("so-far.summary");
  const ProgramRun result = run_and_interrupt(
      "info-late", {"--runs", "50", "--pauses", "0", "--svg", svg_path, "--summary", summary_path},
      {}, RACE_SWEEP_PATH, [](std::uint32_t id) { selftest::send_signal(id, SIGINT); });
  EXPECT_EQ(result.exit_code, platform::no_exit_code) << "the sweep must end by the signal";
  // The run under way when the signal came may end as another failure before the table.
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex("\ninterrupted after [01] of 50 runs\npause ms  runs  stream  hook")))
      << result.out;
  // The picture of the runs so far is written, not left empty.
  const std::string picture = platform::read_file(platform::path_from_utf8(svg_path)).value_or("");
  EXPECT_NE(picture.find("</svg>"), std::string::npos) << picture;
  // So is the summary, which says the sweep was interrupted.
  const json summary =
      json::parse(platform::read_file(platform::path_from_utf8(summary_path)).value_or("null"));
  EXPECT_EQ(summary.at("interrupted"), true) << summary;
  EXPECT_EQ(summary.at("planned_runs"), 50) << summary;
}
#endif

}  // namespace
}  // namespace race_end_to_end
