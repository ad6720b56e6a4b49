// What race_sweep gathers and records: the spread of timings, the results of runs as they
// end (every outcome counted, in its pause and in all), how counts classify a run, the
// summary document and the race window's table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "race_sweep/json_line.h"
#include "race_sweep/results.h"
#include "race_sweep/summary.h"
#include "race_sweep/table.h"

namespace {

using namespace race_sweep;
using std::chrono::milliseconds;

TEST(SweepResults, SpreadIsMedianNinetiethPercentileAndMaximum) {
  struct Case {
    std::vector<double> values;
    Spread spread;
  };
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {{7}, {1, 7, 7, 7}},
      {{3, 1, 2}, {3, 2, 3, 3}},
      {{4, 1, 3, 2}, {4, 2.5, 4, 4}},
      // Nearest rank: the 9th of 10, the 10th of 11.
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {10, 5.5, 9, 10}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100}, {11, 6, 10, 100}},
  };
  for (const Case& c : cases) {
    const Spread spread = spread_of(c.values);
    EXPECT_EQ(spread.count, c.spread.count);
    EXPECT_EQ(spread.median, c.spread.median) << c.values.size();
    EXPECT_EQ(spread.p90, c.spread.p90) << c.values.size();
    EXPECT_EQ(spread.max, c.spread.max) << c.values.size();
  }
}

TEST(SweepResults, CountsClassifyARun) {
  struct Case {
    std::size_t stream, hook;
    Outcome outcome;
  };
  const Case cases[] = {{1, 0, Outcome::stream},  {0, 1, Outcome::hook}, {1, 1, Outcome::both},
                        {0, 0, Outcome::neither}, {2, 0, Outcome::both}, {0, 2, Outcome::both},
                        {3, 1, Outcome::both}};
  for (const Case& c : cases) {
    EXPECT_EQ(classify(c.stream, c.hook), c.outcome) << c.stream << ", " << c.hook;
  }
}

// A run counts as its worst message: stream, hook, both, neither from best to worst.
TEST(SweepResults, RunIsItsWorstMessage) {
  const auto messages = [](std::initializer_list<Outcome> outcomes) {
    std::vector<MessageRecord> list;
    for (const Outcome outcome : outcomes) list.push_back({.outcome = outcome});
    return list;
  };
  EXPECT_EQ(worst_of(messages({Outcome::stream, Outcome::stream})), Outcome::stream);
  EXPECT_EQ(worst_of(messages({Outcome::stream, Outcome::hook, Outcome::stream})), Outcome::hook);
  EXPECT_EQ(worst_of(messages({Outcome::hook, Outcome::both, Outcome::stream})), Outcome::both);
  EXPECT_EQ(worst_of(messages({Outcome::both, Outcome::neither, Outcome::hook})), Outcome::neither);
  EXPECT_EQ(worst_of(messages({Outcome::neither, Outcome::both})), Outcome::neither);
  EXPECT_EQ(worst_of({}), Outcome::neither);
}

// The stream's order is read from where each message first showed, on the first listener's
// stream before the restarted one's; messages it never showed do not count.
TEST(SweepResults, StreamOrderComparesPlacesWithSendEnds) {
  using Places = std::vector<std::optional<StreamPlace>>;
  const StreamPlace at10{.at = 10}, at20{.at = 20}, again5{.listener = 1, .at = 5};
  struct Case {
    Places places;
    std::vector<double> ended;
    std::optional<bool> in_order;
  };
  const Case cases[] = {
      {{at10, at20, std::nullopt}, {1, 2, 3}, true},
      {{at20, at10}, {1, 2}, false},
      {{at10, std::nullopt, at20}, {1, 9, 2}, true},
      {{again5, at10}, {2, 1}, true},
      {{again5, at10}, {1, 2}, false},
      {{at10, std::nullopt}, {1, 2}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_in_send_order(c.places, c.ended), c.in_order) << c.places.size();
  }
}

// A run's messages count in the message rows of its pause, with the order of its stream;
// a run that could not tell counts none.
TEST(SweepResults, MessagesAndStreamOrderCountPerPause) {
  Results results({{.pause = milliseconds(0)}});
  RunRecord mixed{.outcome = Outcome::both,
                  .messages = {{.stream_count = 1, .outcome = Outcome::stream},
                               {.stream_count = 1, .hook_count = 1, .outcome = Outcome::both},
                               {.hook_count = 1, .outcome = Outcome::hook}},
                  .stream_in_send_order = false};
  results.add(mixed);
  RunRecord streamed{.outcome = Outcome::stream,
                     .messages = {{.stream_count = 1, .outcome = Outcome::stream},
                                  {.stream_count = 1, .outcome = Outcome::stream},
                                  {.stream_count = 1, .outcome = Outcome::stream}},
                     .stream_in_send_order = true};
  results.add(streamed);
  results.add(RunRecord{.outcome = Outcome::other, .message = "late"});
  const PauseTally tally = results.tallies().front();
  EXPECT_EQ(tally.runs, 3u);
  EXPECT_EQ(tally.messages.messages(), 6u);
  EXPECT_EQ(tally.messages.stream, 4u);
  EXPECT_EQ(tally.messages.hook, 1u);
  EXPECT_EQ(tally.messages.both, 1u);
  EXPECT_EQ(tally.messages.violations(), 1u);
  EXPECT_EQ(tally.in_send_order, 1u);
  EXPECT_EQ(tally.out_of_send_order, 1u);
  EXPECT_EQ(table_text({tally}, 3),
            "pause ms  runs  stream  hook  both  neither  other  violations\n"
            "       0     3       1     0     1        0      1  1 of 2 (50.0%, 95% interval 9.5% "
            "to 90.5%)\n"
            "messages (3 per run) of the runs that could tell:\n"
            "pause ms  messages  stream  hook  both  neither  violations\n"
            "       0         6       4     1     1        0  1 of 6\n"
            "stream order: as the sends ended in 1 of 2 runs whose stream showed two messages or "
            "more\n"
            "verdict: not exactly once: 1 of 2 runs that could tell delivered twice or not at all, "
            "and 1 could not tell\n");
  // The JSON line lists each message in the order they were made.
  const auto line = nlohmann::json::parse(json_line(mixed));
  EXPECT_EQ(line.at("messages").size(), 3u);
  EXPECT_EQ(line.at("messages").at(1),
            nlohmann::json::parse(R"({"stream_count":1,"hook_count":1,"outcome":"both"})"));
  EXPECT_EQ(line.at("stream_in_send_order"), false);
  EXPECT_TRUE(nlohmann::json::parse(json_line(RunRecord{})).at("stream_in_send_order").is_null());
  EXPECT_EQ(order_text(PauseTally{}), "no run's stream showed two messages or more");
}

// The stream's watch after hook-check ends early only once every message shows on the
// stream, or once each that does not was delivered by hook-check and the watch is over: a
// message hook-check delivered is watched for (a listener may stream it late), and a lost
// one is waited for whatever the watch.
TEST(SweepResults, WatchEndsOnlyWhenTheStreamCanShowNoMore) {
  using Counts = std::vector<std::size_t>;
  struct Case {
    Counts stream, hook;
    bool over, may_end;
  };
  const Case cases[] = {
      {{0}, {1}, false, false},       {{0}, {1}, true, true},       {{1}, {0}, false, true},
      {{1}, {1}, false, true},        {{0}, {0}, true, false},      {{1, 0}, {0, 0}, true, false},
      {{1, 0}, {0, 1}, false, false}, {{1, 0}, {0, 1}, true, true}, {{2, 1}, {1, 0}, false, true},
      {{}, {}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch_may_end(c.stream, c.hook, c.over), c.may_end) << "case " << &c - cases;
  }
}

// What only one run had is written as a placeholder wherever it shows, so that alike
// reasons of different runs are one reason.
TEST(SweepResults, ReasonWritesTheRunsNamesAsPlaceholders) {
  const RunNames names{.home = {"C:\\t\\h7", "C:/t/h7"},
                       .listener = "shr_1_2",
                       .tokens = {"RACE_TOKEN_a_0", "RACE_TOKEN_a_1"}};
  const std::pair<std::string, std::string> cases[] = {
      {"info.json missing: cannot read C:\\t\\h7\\.qev\\joxery\\shr_1_2\\info.json: gone",
       "info.json missing: cannot read <home>\\.qev\\joxery\\<listener>\\info.json: gone"},
      {"cannot write C:/t/h7/a and C:/t/h7/b", "cannot write <home>/a and <home>/b"},
      {"send exited with 3; stderr: no RACE_TOKEN_a_1 for shr_1_2",
       "send exited with 3; stderr: no <token> for <listener>"},
      {"send exited with 3", "send exited with 3"},
      {"", ""},
  };
  for (const auto& [message, reason] : cases) {
    EXPECT_EQ(reason_of_any_run(message, names), reason);
  }
  // A run that failed before it had a name leaves its reason as it was.
  EXPECT_EQ(reason_of_any_run("cannot find the temporary directory", {}),
            "cannot find the temporary directory");
}

RunRecord record(long long pause, Outcome outcome, std::string message = "") {
  return {.pause = milliseconds(pause), .outcome = outcome, .message = std::move(message)};
}

// Every outcome counts in its pause and in all of them; the reasons keep their pauses in
// order, each once.
TEST(SweepResults, EveryOutcomeCountsInItsPauseAndInAll) {
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(10)}});
  for (const RunRecord& run :
       {record(0, Outcome::stream), record(10, Outcome::hook), record(0, Outcome::both),
        record(10, Outcome::neither), record(10, Outcome::other, "send exited with 3"),
        record(0, Outcome::other, "send exited with 3"), record(10, Outcome::other, "late"),
        record(10, Outcome::other, "send exited with 3")}) {
    results.add(run);
  }
  const std::vector<PauseTally> tallies = results.tallies();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].runs, 3u);
  EXPECT_EQ(tallies[1].runs, 5u);
  const PauseTally all = results.overall().tally;
  EXPECT_EQ(all.runs, 8u);
  EXPECT_EQ(all.stream, 1u);
  EXPECT_EQ(all.hook, 1u);
  EXPECT_EQ(all.both, 1u);
  EXPECT_EQ(all.neither, 1u);
  EXPECT_EQ(all.other, 4u);
  EXPECT_EQ(all.violations(), 2u);
  // The table's "all" row is the same sum.
  const std::string table = table_text(tallies);
  EXPECT_NE(table.find("     all     8       1     1     1        1      4  2 of 4 "),
            std::string::npos)
      << table;
  const std::vector<Reason> reasons = results.reasons();
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].message, "send exited with 3");
  EXPECT_EQ(reasons[0].runs, 3u);
  EXPECT_EQ(reasons[0].pauses, (std::vector<long long>{0, 10}));
  EXPECT_EQ(reasons[1].message, "late");
}

// Three stream runs at 0 ms, a hook run and a failed one at 50 ms, with their timings.
void add_timed_runs(Results& results) {
  for (const double read : {4.0, 6.0, 5.0}) {
    RunRecord run = record(0, Outcome::stream);
    run.run_ms = 40 + read;
    run.hook_check_ms = 8;
    run.hook_check_started_ms = 0.5;
    run.stream_read_ms = read;
    results.add(run);
  }
  RunRecord hook = record(50, Outcome::hook);
  hook.run_ms = 90;
  hook.hook_check_ms = 10;
  hook.hook_check_started_ms = 50.5;
  results.add(hook);
  // A run that failed before hook-check has none of hook-check's timings.
  RunRecord failed = record(50, Outcome::other, "send exited with 3");
  failed.run_ms = 30;
  results.add(failed);
}

TEST(SweepSummary, DocumentHoldsConditionsCountsIntervalsAndTimings) {
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(50)}});
  add_timed_runs(results);
  const Conditions conditions{.product = "/x/jox",
                              .plan = {.runs = 3, .pauses = {0, 50}, .settle = {.ready = true}},
                              .started = "2026-12-16T20:00:00.000Z",
                              .ended = "2026-12-16T20:00:01.000Z",
                              .processors = 2};
  const auto document =
      nlohmann::json::parse(summary_document(conditions, {.planned_runs = 6, .interrupted = true},
                                             results.summaries(), results.overall()));
  EXPECT_EQ(document.at("conditions").at("fault"), nullptr);
  EXPECT_EQ(document.at("conditions").at("settle"), "ready");
  EXPECT_EQ(document.at("conditions").at("load_average"), nullptr);
  EXPECT_EQ(document.at("planned_runs"), 6);
  EXPECT_EQ(document.at("finished_runs"), 5);
  EXPECT_EQ(document.at("interrupted"), true);
  EXPECT_EQ(document.at("exactly_once"), false);
  EXPECT_EQ(document.at("verdict"),
            "not shown: 1 of 5 runs could not tell whether the message was delivered exactly "
            "once");
  const auto& zero = document.at("pauses").at(0);
  EXPECT_EQ(zero.at("pause_ms"), 0);
  EXPECT_EQ(zero.at("stream"), 3);
  EXPECT_EQ(zero.at("violation_rate"), 0.0);
  EXPECT_EQ(zero.at("interval_95").at("low"), 0.0);
  EXPECT_NEAR(zero.at("interval_95").at("high").get<double>(), 0.5615, 1e-4);
  EXPECT_EQ(zero.at("stream_read_ms"),
            nlohmann::json::parse(R"({"count":3,"median":5.0,"p90":6.0,"max":6.0})"));
  EXPECT_EQ(zero.at("hook_check_ended_ms").at("median"), 8.5);
  EXPECT_EQ(zero.at("run_ms").at("max"), 46.0);
  const auto& fifty = document.at("pauses").at(1);
  EXPECT_EQ(fifty.at("hook_check_ms").at("count"), 1);
  EXPECT_EQ(fifty.at("run_ms").at("count"), 2);
  EXPECT_EQ(fifty.at("stream_read_ms"),
            nlohmann::json::parse(R"({"count":0,"median":null,"p90":null,"max":null})"));
  EXPECT_EQ(document.at("all").at("runs"), 5);
  EXPECT_EQ(document.at("all").at("judged"), 4);
  EXPECT_FALSE(document.at("all").contains("pause_ms"));
  // A pause at which no run could tell has no rate.
  Results unknown({{.pause = milliseconds(5)}});
  unknown.add(record(5, Outcome::other, "x"));
  const auto none = nlohmann::json::parse(
      summary_document(conditions, {.planned_runs = 1}, unknown.summaries(), unknown.overall()));
  EXPECT_EQ(none.at("all").at("violation_rate"), nullptr);
  EXPECT_EQ(none.at("all").at("interval_95"), nullptr);
}

// Each message counts for the side that delivered it (a duplicate on the stream alone for
// the stream only); the race was run only when each side delivered one. The summary and
// the closing JSON line say so beside the verdict.
TEST(SweepSummary, DeliveriesPerSideAndWhetherTheRaceWasRun) {
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(10)}});
  const auto run = [](long long pause, std::vector<MessageRecord> messages) {
    RunRecord record{.pause = milliseconds(pause), .messages = std::move(messages)};
    record.outcome = worst_of(record.messages);
    return record;
  };
  results.add(run(0, {{.stream_count = 2, .outcome = Outcome::both}}));
  results.add(run(0, {{.stream_count = 1, .outcome = Outcome::stream}}));
  results.add(RunRecord{.pause = milliseconds(0), .outcome = Outcome::other, .message = "x"});
  const Conditions conditions{.product = "/x/jox", .plan = {.runs = 2, .pauses = {0, 10}}};
  const auto stream_only = nlohmann::json::parse(
      summary_document(conditions, {}, results.summaries(), results.overall()));
  EXPECT_EQ(stream_only.at("race_exercised"), false);
  EXPECT_EQ(stream_only.at("all").at("deliveries"),
            nlohmann::json::parse(R"({"stream":2,"hook":0})"));
  EXPECT_EQ(warnings_text(results.overall().tally, 0),
            "race_sweep: hook-check never delivered: the race between the two sides was never "
            "run, however many runs passed\n");

  results.add(run(10, {{.hook_count = 1, .outcome = Outcome::hook},
                       {.stream_count = 1, .hook_count = 1, .outcome = Outcome::both}}));
  const auto both_sides = nlohmann::json::parse(
      summary_document(conditions, {}, results.summaries(), results.overall()));
  EXPECT_EQ(both_sides.at("race_exercised"), true);
  EXPECT_EQ(both_sides.at("exactly_once"), false);
  EXPECT_EQ(both_sides.at("all").at("deliveries"),
            nlohmann::json::parse(R"({"stream":3,"hook":2})"));
  EXPECT_EQ(both_sides.at("all").at("race_exercised"), true);
  // Per pause: at 0 ms only the stream delivered, at 10 ms both sides.
  EXPECT_EQ(both_sides.at("pauses").at(0).at("race_exercised"), false);
  EXPECT_EQ(both_sides.at("pauses").at(1).at("deliveries"),
            nlohmann::json::parse(R"({"stream":1,"hook":2})"));
  EXPECT_EQ(warnings_text(results.overall().tally, 0), "");
  EXPECT_EQ(end_line("2026-12-16T20:00:01.000Z", results.overall().tally),
            R"({"record":"end","ended":"2026-12-16T20:00:01.000Z","finished_runs":4,)"
            R"("exactly_once":false,"race_exercised":true,"deliveries":{"stream":3,"hook":2},)"
            R"("verdict":"not exactly once: 2 of 3 runs that could tell delivered twice or not )"
            R"(at all, and 1 could not tell"})"
            "\n");
}

TEST(SweepSummary, ConditionsLineAndRaceWindow) {
  const Conditions conditions{.product = "/x/jox",
                              .fault = "claim-at-once",
                              .plan = {.runs = 3, .pauses = {0, 50}, .jobs = 2},
                              .started = "2026-12-16T20:00:00.000Z",
                              .processors = 2,
                              .load_average = std::array<double, 3>{0.5, 0.25, 0}};
  EXPECT_EQ(sweep_line(conditions),
            R"({"record":"sweep","product":"/x/jox","fault":"claim-at-once","runs":3,)"
            R"("pauses":[0,50],"jobs":2,"settle":500,"nemesis":null,"offsets":null,)"
            R"("messages":1,"senders":1,"watch":2000,"started":"2026-12-16T20:00:00.000Z",)"
            R"("ended":null,"processors":2,"load_average":[0.5,0.25,0.0]})"
            "\n");
  Results results({{.pause = milliseconds(0)}, {.pause = milliseconds(50)}});
  add_timed_runs(results);
  EXPECT_EQ(window_text(results.summaries()),
            "race window, ms after the send ended (median / 90th percentile):\n"
            "pause ms   stream read  hook-check start  hook-check end\n"
            "       0     5.0 / 6.0        0.5 /  0.5      8.5 /  8.5\n"
            "      50             -       50.5 / 50.5     60.5 / 60.5\n");
  // A value wider than its column widens the column, title and all (a stream that showed
  // its messages long before the last send ended).
  Results early({{.pause = milliseconds(0)}});
  RunRecord run = record(0, Outcome::stream);
  run.stream_read_ms = -1234.5;
  early.add(run);
  EXPECT_EQ(window_text(early.summaries()),
            "race window, ms after the send ended (median / 90th percentile):\n"
            "pause ms        stream read  hook-check start  hook-check end\n"
            "       0  -1234.5 / -1234.5                 -               -\n");
  EXPECT_EQ(utc_text(std::chrono::sys_seconds(std::chrono::seconds(1)), 5),
            "1970-01-01T00:00:01.005Z");
  EXPECT_EQ(
      utc_text(std::chrono::sys_days(std::chrono::year(2028) / 2 / 29) + std::chrono::hours(23) +
                   std::chrono::minutes(59) + std::chrono::seconds(59),
               999),
      "2028-02-29T23:59:59.999Z");
}

}  // namespace
