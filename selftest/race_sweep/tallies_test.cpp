// race_sweep's tallies and summary fields with data that tells them apart: runs in and out
// of send order in unequal numbers, lost messages among the message violations, two
// nemesis offsets at one pause, and a sweep in which no run finished.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "race_sweep/json_line.h"
#include "race_sweep/results.h"
#include "race_sweep/summary.h"
#include "race_sweep/table.h"

namespace {

using namespace race_sweep;
using nlohmann::json;
using std::chrono::milliseconds;

const Conditions conditions{
    .product = "/x/jox",
    .plan = {.runs = 3, .pauses = {0}, .settle = {.ready = true}, .messages = 2},
    .started = "2026-12-16T20:00:00.000Z",
    .processors = 2};

// A run of two messages, each delivered as `outcomes` says, with the stream's order.
RunRecord two_messages(Outcome first, Outcome second, std::optional<bool> in_order,
                       long long offset = -1) {
  RunRecord run{.outcome = worst_of({{.outcome = first}, {.outcome = second}}),
                .messages = {{.outcome = first}, {.outcome = second}},
                .stream_in_send_order = in_order};
  if (offset >= 0) run.offset = milliseconds(offset);
  return run;
}

// Runs in send order, out of it and with too few messages on the stream to tell, in three
// different numbers: each count lands in its own field of the tally, of the sum, of the
// order line and of the summary.
TEST(SweepTallies, InAndOutOfSendOrderCountApart) {
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(10)}});
  for (int i = 0; i < 3; ++i) results.add(two_messages(Outcome::stream, Outcome::stream, true));
  RunRecord late = two_messages(Outcome::stream, Outcome::stream, false);
  late.pause = milliseconds(10);
  results.add(late);
  RunRecord one_shown = two_messages(Outcome::stream, Outcome::hook, std::nullopt);
  one_shown.pause = milliseconds(10);
  results.add(one_shown);

  const std::vector<PauseTally> tallies = results.tallies();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].in_send_order, 3u);
  EXPECT_EQ(tallies[0].out_of_send_order, 0u);
  EXPECT_EQ(tallies[1].in_send_order, 0u);
  EXPECT_EQ(tallies[1].out_of_send_order, 1u);
  const PauseTally all = sum_of(tallies);
  EXPECT_EQ(all.in_send_order, 3u);
  EXPECT_EQ(all.out_of_send_order, 1u);
  EXPECT_EQ(order_text(all),
            "as the sends ended in 3 of 4 runs whose stream showed two messages "
            "or more");
  EXPECT_EQ(order_text(tallies[1]),
            "as the sends ended in 0 of 1 run whose stream showed two messages or more");

  const json document = json::parse(
      summary_document(conditions, {.planned_runs = 6}, results.summaries(), results.overall()));
  EXPECT_EQ(document.at("pauses").at(0).at("stream_in_send_order"),
            json::parse(R"({"in_order":3,"out_of_order":0})"));
  EXPECT_EQ(document.at("pauses").at(1).at("stream_in_send_order"),
            json::parse(R"({"in_order":0,"out_of_order":1})"));
  EXPECT_EQ(document.at("all").at("stream_in_send_order"),
            json::parse(R"({"in_order":3,"out_of_order":1})"));
  // The JSON line says each run's order as it was.
  EXPECT_EQ(json::parse(json_line(late)).at("stream_in_send_order"), false);
  EXPECT_EQ(json::parse(json_line(two_messages(Outcome::stream, Outcome::stream, true)))
                .at("stream_in_send_order"),
            true);
}

// A lost message is a violation among the messages as a duplicate is, in its pause's row,
// in the row of all pauses, in the summary and in the run's verdict.
TEST(SweepTallies, LostMessagesCountAsMessageViolations) {
  struct Case {
    std::vector<RunRecord> runs;
    MessageTally messages;
    std::string row;  // the messages' row of pause 0
  };
  const Case cases[] = {
      {{two_messages(Outcome::stream, Outcome::neither, std::nullopt)},
       {.stream = 1, .neither = 1},
       "       0         2       1     0     0        1  1 of 2\n"},
      {{two_messages(Outcome::neither, Outcome::neither, std::nullopt),
        two_messages(Outcome::hook, Outcome::both, std::nullopt)},
       {.hook = 1, .both = 1, .neither = 2},
       "       0         4       0     1     1        2  3 of 4\n"},
  };
  for (const Case& c : cases) {
    Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(10)}});
    for (const RunRecord& run : c.runs) results.add(run);
    const PauseTally tally = results.tallies().front();
    EXPECT_EQ(tally.messages.neither, c.messages.neither);
    EXPECT_EQ(tally.messages.violations(), c.messages.both + c.messages.neither);
    const PauseTally all = results.overall().tally;
    EXPECT_EQ(all.messages.neither, c.messages.neither);
    EXPECT_EQ(all.messages.violations(), c.messages.both + c.messages.neither);
    // Every such run is itself a violation: its worst message was lost.
    EXPECT_EQ(all.neither, 1u);
    const std::string table = table_text(results.tallies(), 2);
    EXPECT_NE(table.find("pause ms  messages  stream  hook  both  neither  violations\n" + c.row),
              std::string::npos)
        << table;
    const std::string all_row = "     all" + c.row.substr(8);
    EXPECT_NE(table.find(all_row), std::string::npos) << table;
    const json summary = json::parse(
        summary_document(conditions, {.planned_runs = 2}, results.summaries(), results.overall()));
    for (const json& part : {summary.at("pauses").at(0), summary.at("all")}) {
      EXPECT_EQ(part.at("messages").at("neither"), c.messages.neither) << part;
      EXPECT_EQ(part.at("messages").at("violations"), c.messages.both + c.messages.neither) << part;
    }
    EXPECT_EQ(summary.at("exactly_once"), false);
  }
}

// With a nemesis, one pause has a row per offset: each run counts in the row of its own
// offset only, and the table, the summary and the race window keep the rows apart.
TEST(SweepTallies, RowsOfTwoOffsetsAtOnePauseCountApart) {
  Results results({{.pause = milliseconds(0), .offset = milliseconds(0)},
                   {.pause = milliseconds(0), .offset = milliseconds(20)}});
  RunRecord early = two_messages(Outcome::stream, Outcome::stream, true, 0);
  early.stream_read_ms = 4;
  results.add(early);
  RunRecord lost = two_messages(Outcome::stream, Outcome::neither, std::nullopt, 20);
  lost.stream_read_ms = 30;
  results.add(lost);
  RunRecord hook = two_messages(Outcome::hook, Outcome::hook, std::nullopt, 20);
  hook.hook_check_started_ms = 0.5;
  hook.hook_check_ms = 7;
  results.add(hook);

  const std::vector<PauseTally> tallies = results.tallies();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].runs, 1u);
  EXPECT_EQ(tallies[0].stream, 1u);
  EXPECT_EQ(tallies[1].runs, 2u);
  EXPECT_EQ(tallies[1].neither, 1u);
  EXPECT_EQ(tallies[1].hook, 1u);
  EXPECT_EQ(tallies[1].messages.hook, 2u);

  const std::string table = table_text(tallies, 2);
  EXPECT_EQ(table.substr(0, table.find("messages (")),
            "pause ms  offset ms  runs  stream  hook  both  neither  other  violations\n"
            "       0          0     1       1     0     0        0      0  0 of 1 (0.00%, 95% "
            "interval 0.00% to 79.3%)\n"
            "       0         20     2       0     1     0        1      0  1 of 2 (50.0%, 95% "
            "interval 9.5% to 90.5%)\n"
            "     all                3       1     1     0        1      0  1 of 3 (the rows "
            "summed; read each row's rate)\n");
  EXPECT_NE(table.find("       0          0         2       2     0     0        0  0 of 2\n"
                       "       0         20         4       1     2     0        1  1 of 4\n"),
            std::string::npos)
      << table;

  const json summary = json::parse(
      summary_document(conditions, {.planned_runs = 3}, results.summaries(), results.overall()));
  const json& pauses = summary.at("pauses");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses.at(0).at("offset_ms"), 0);
  EXPECT_EQ(pauses.at(0).at("runs"), 1);
  EXPECT_EQ(pauses.at(0).at("stream_read_ms").at("count"), 1);
  EXPECT_EQ(pauses.at(1).at("offset_ms"), 20);
  EXPECT_EQ(pauses.at(1).at("runs"), 2);
  EXPECT_EQ(pauses.at(1).at("neither"), 1);
  EXPECT_EQ(pauses.at(1).at("stream_read_ms").at("median"), 30.0);
  EXPECT_EQ(pauses.at(1).at("hook_check_ms").at("count"), 1);

  EXPECT_EQ(window_text(results.summaries()),
            "race window, ms after the send ended (median / 90th percentile):\n"
            "pause ms   stream read  hook-check start  hook-check end\n"
            "     0/0    4.0 /  4.0                 -               -\n"
            "    0/20   30.0 / 30.0         0.5 / 0.5       7.5 / 7.5\n");
}

// A sweep that ended before any run finished (interrupted during its first run, or its
// first output could not be written) shows nothing as exactly once, and every count, rate
// and timing is empty.
TEST(SweepTallies, SummaryOfASweepWithNoFinishedRun) {
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(50)}});
  const json summary =
      json::parse(summary_document(conditions, {.planned_runs = 6, .interrupted = true},
                                   results.summaries(), results.overall()));
  EXPECT_EQ(summary.at("planned_runs"), 6);
  EXPECT_EQ(summary.at("finished_runs"), 0);
  EXPECT_EQ(summary.at("interrupted"), true);
  EXPECT_EQ(summary.at("exactly_once"), false);
  EXPECT_EQ(summary.at("verdict"), "no run finished");
  ASSERT_EQ(summary.at("pauses").size(), 2u);
  for (const json& part :
       {summary.at("pauses").at(0), summary.at("pauses").at(1), summary.at("all")}) {
    EXPECT_EQ(part.at("runs"), 0) << part;
    EXPECT_EQ(part.at("judged"), 0) << part;
    EXPECT_EQ(part.at("violation_rate"), nullptr) << part;
    EXPECT_EQ(part.at("interval_95"), nullptr) << part;
    EXPECT_EQ(part.at("messages").at("count"), 0) << part;
    EXPECT_EQ(part.at("run_ms"), json::parse(R"({"count":0,"median":null,"p90":null,"max":null})"))
        << part;
  }
  const std::string table = table_text(results.tallies(), 2);
  EXPECT_NE(table.find("     all     0       0     0     0        0      0  no run could tell\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("     all         0       0     0     0        0  no message\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("verdict: no run finished\n"), std::string::npos) << table;
  // No warning that a side never delivered: no run could tell.
  EXPECT_EQ(warnings_text(results.overall().tally, 0), "");
}

}  // namespace
