// race_sweep's arithmetic and writing: the Wilson bound against published values, the
// percentages, the table, a JSON line and the picture's parts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "race_sweep/json_line.h"
#include "race_sweep/outcome.h"
#include "race_sweep/progress.h"
#include "race_sweep/svg_picture.h"
#include "race_sweep/table.h"

namespace {

using namespace race_sweep;

// Checks the functions that turn run outcomes into figures and text: bounds, percentages, table,
// verdict, reasons, warnings, a JSON line, an SVG picture and a progress line. Most tests fill a
// PauseTally through count and pass it on, comparing short texts whole and searching the picture
// for parts. Runs with the outcome other count as runs but not as judged ones, and that split
// shapes the rates, the verdicts and the warnings. No state is shared between tests.
TEST(WilsonBound, MatchesKnownValues) {
  struct Case {
    std::size_t successes;
    std::size_t trials;
    double upper;
  };
  // Upper ends of the 95% Wilson score interval, as statistics tables give them (four
  // decimals).
  const Case cases[] = {{0, 600, 0.0064}, {0, 100, 0.0370}, {5, 100, 0.1118}, {50, 100, 0.5962},
                        {1, 10, 0.4042},  {10, 10, 1.0},    {0, 1, 0.7935}};
  for (const Case& c : cases) {
    // The expected values are rounded to four decimals, hence the tolerance. For 0 of 100 the
    // upper end is 3.8415 / (100 + 3.8415), about 0.0370, where 3.8415 is 1.96 squared.
    EXPECT_NEAR(wilson_upper_bound(c.successes, c.trials), c.upper, 1e-4)
        << c.successes << " of " << c.trials;
  }
  EXPECT_EQ(wilson_upper_bound(0, 0), 1.0) << "no trials tell nothing";
  // Lower ends likewise.
  const Case lower[] = {{5, 5, 0.5655}, {50, 100, 0.4038}, {1, 4, 0.0456}, {0, 100, 0.0}};
  for (const Case& c : lower) {
    EXPECT_NEAR(wilson_lower_bound(c.successes, c.trials), c.upper, 1e-4)
        << c.successes << " of " << c.trials;
  }
  EXPECT_EQ(wilson_lower_bound(0, 0), 0.0);
}

TEST(SweepOutput, PercentagesTableAndJsonLine) {
  // Small shares keep two decimals and larger ones keep one. The first two inputs are the upper
  // ends for 0 of 600 and 0 of 100.
  EXPECT_EQ(percent_text(0.006362), "0.64%");
  EXPECT_EQ(percent_text(0.036993), "3.7%");
  EXPECT_EQ(percent_text(1.0), "100.0%");

  // Five runs, of which the one counted as other is not judged. The single both is the violation,
  // hence 1 of 4, or 25.0%.
  PauseTally at_zero{.pause = std::chrono::milliseconds(0)};
  for (const Outcome outcome :
       {Outcome::hook, Outcome::hook, Outcome::stream, Outcome::both, Outcome::other}) {
    at_zero.count(outcome);
  }
  PauseTally at_fifty{.pause = std::chrono::milliseconds(50)};
  // No violation in three runs still leaves an upper end of 56.1%, since 3.8415 / 6.8415 is
  // 0.5615.
  for (int i = 0; i < 3; ++i) at_fifty.count(Outcome::stream);
  EXPECT_EQ(
      table_text({at_zero, at_fifty}),
      "pause ms  runs  stream  hook  both  neither  other  violations\n"
      "       0     5       1     2     1        0      1  1 of 4 (25.0%, 95% interval 4.6% "
      "to 69.9%)\n"
      "      50     3       3     0     0        0      0  0 of 3 (0.00%, 95% interval 0.00% "
      "to 56.1%)\n"
      "     all     8       4     2     1        0      1  1 of 7 (the rows summed; read each "
      "row's rate)\n"
      "verdict: not exactly once: 1 of 7 runs that could tell delivered twice or not at "
      "all, and 1 could not tell\n");
  // A pause at which no run could tell says so; the verdict names what it could not show.
  PauseTally unknown{.pause = std::chrono::milliseconds(5)};
  // With no judged run the rate would be 0 of 0, so the row says so in words.
  unknown.count(Outcome::other);
  EXPECT_EQ(table_text({unknown}),
            "pause ms  runs  stream  hook  both  neither  other  violations\n"
            "       5     1       0     0     0        0      1  no run could tell\n"
            "verdict: not shown: 1 of 1 runs could not tell whether the message was delivered "
            "exactly once\n");
  EXPECT_EQ(verdict_text(at_fifty), "exactly once in all 3 runs");
  EXPECT_EQ(verdict_text(PauseTally{}), "no run finished");

  // The byte FF is never valid in UTF-8, and nlohmann's dump throws on such text by default. The
  // line must carry the replacement character instead, the bytes EF BF BD checked below.
  const RunRecord record{.pause = std::chrono::milliseconds(25),
                         .outcome = Outcome::other,
                         .message = "send exited with 3; stderr: bad \xFF",
                         .run_ms = 512.5};
  const std::string line = json_line(record);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  const auto object = nlohmann::json::parse(line);
  EXPECT_EQ(object.at("pause_ms"), 25);
  EXPECT_EQ(object.at("outcome"), "other");
  EXPECT_EQ(object.at("message"), "send exited with 3; stderr: bad \xEF\xBF\xBD");
  // 512.5 has an exact binary form, so plain equality holds after the trip through text.
  EXPECT_EQ(object.at("run_ms"), 512.5);
}

TEST(SweepOutput, ReasonsOnePerLineWithTheirCountAndPauses) {
  EXPECT_EQ(reasons_text({}), "");
  // The heading adds the counts, 4 + 1 = 5. A line break at the end of a message is dropped and
  // one inside it becomes a semicolon and a blank, which keeps each reason on one line.
  EXPECT_EQ(
      reasons_text({{.message = "send exited with 3; stderr: queue unavailable\n",
                     .runs = 4,
                     .pauses = {0, 5}},
                    {.message = "info.json missing:\ncannot read", .runs = 1, .pauses = {5}}}),
      "5 runs could not tell:\n"
      "  send exited with 3; stderr: queue unavailable (4, at 0 and 5 ms)\n"
      "  info.json missing:; cannot read (1, at 5 ms)\n");
  EXPECT_EQ(reasons_text({{.message = "m", .runs = 3, .pauses = {0, 10, 25}}}),
            "3 runs could not tell:\n  m (3, at 0, 10 and 25 ms)\n");
}

TEST(SweepOutput, WarnsWhenOneSideNeverDeliveredOrAListenerHadToBeEnded) {
  // This tally grows through the next checks, so their order matters: three stream runs at first,
  // then a hook run that makes four.
  PauseTally all;
  for (int i = 0; i < 3; ++i) all.count(Outcome::stream);
  EXPECT_EQ(warnings_text(all, 0),
            "race_sweep: hook-check never delivered: the race between the two sides was never "
            "run, however many runs passed\n");
  all.count(Outcome::hook);
  EXPECT_EQ(warnings_text(all, 0), "");
  EXPECT_EQ(warnings_text(all, 2),
            "race_sweep: in 2 of 4 runs the listener did not exit after its stop and had to be "
            "ended\n");
  PauseTally hook_only;
  hook_only.count(Outcome::hook);
  // A run that could not tell is no proof of a delivery by the stream, so the warning must still
  // come.
  hook_only.count(Outcome::other);
  EXPECT_EQ(warnings_text(hook_only, 0),
            "race_sweep: the stream never delivered: the race between the two sides was never "
            "run, however many runs passed\n");
  // A duplicate means both sides delivered; no run that could tell, nothing to say.
  PauseTally duplicate;
  duplicate.count(Outcome::both);
  EXPECT_EQ(warnings_text(duplicate, 0), "");
  PauseTally unknown;
  unknown.count(Outcome::other);
  EXPECT_EQ(warnings_text(unknown, 0), "");
}

TEST(SweepOutput, PictureLabelsEachPartWhereItFits) {
  // 97 and 3 make 100 runs. The 18 px for three of them mean 6 px a run, or 600 px for the full
  // bar.
  PauseTally tally{.pause = std::chrono::milliseconds(10)};
  for (int i = 0; i < 97; ++i) tally.count(Outcome::stream);
  for (int i = 0; i < 3; ++i) tally.count(Outcome::both);
  // The ampersand is there because SVG is XML, where a raw one would make the picture unreadable.
  const std::string svg = svg_picture({tally}, "product /x/jox & co, no JOX_STANDIN_FAULT");
  EXPECT_NE(svg.find(">stream 97</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">100 runs per pause; product /x/jox &amp; co, no JOX_STANDIN_FAULT</text>"),
            std::string::npos)
      << svg;
  // Three of a hundred is 18 px: room for the count, not for the word.
  EXPECT_NE(svg.find(">3</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>both: 3 of 100</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">10 ms</text>"), std::string::npos) << svg;
  for (const char* name : {"stream", "hook", "both", "neither", "other"}) {
    // The search spans a whole text element, so a label with a count, such as stream 97, does not
    // satisfy it. Outcomes without runs must be named too.
    EXPECT_NE(svg.find(std::string(">") + name + "</text>"), std::string::npos) << name;
  }
}

// The picture widens to its longest line, whatever the run count and the product path.
TEST(SweepOutput, PictureIsAsWideAsItsTitles) {
  const auto width = [](const std::string& svg) {
    // The pattern is eight characters long, so adding 8 lands on the first digit. Its leading
    // blank keeps out attributes such as stroke-width.
    const std::size_t at = svg.find(" width=\"") + 8;
    return std::stod(svg.substr(at, svg.find('"', at) - at));
  };
  PauseTally tally{.pause = std::chrono::milliseconds(0)};
  tally.count(Outcome::stream);
  EXPECT_EQ(width(svg_picture({tally}, "product /x/jox")), 700);
  tally.runs = 1'000'000;
  // The caption has 213 characters and the words before it 24. 237 times 7.2 plus 10 is 1716.4 px,
  // well past the 700 of the short caption.
  const std::string caption = "product /" + std::string(200, 'p') + "/jox";
  // 7.2 px per character of the 12 px line, and a margin.
  EXPECT_GE(width(svg_picture({tally}, caption)),
            7.2 * static_cast<double>(("1000000 runs per pause; " + caption).size()) + 10);
  // After an interruption the pauses may have had different counts.
  PauseTally other{.pause = std::chrono::milliseconds(5)};
  EXPECT_NE(svg_picture({tally, other}, "c").find(">0 to 1000000 runs per pause; c</text>"),
            std::string::npos);
}

TEST(SweepOutput, ProgressLineFitsTheTerminal) {
  // 21 s for 37 runs leaves 563 runs at the same pace: 21 * 563 / 37 is 319.5 s, shown as 5:19
  // with the fraction dropped.
  const Progress progress{.done = 37,
                          .total = 600,
                          .not_exactly_once = 0,
                          .pause_ms = 25,
                          .elapsed = std::chrono::seconds(21)};
  EXPECT_EQ(progress_text(progress, 200),
            "37 of 600 runs, 0 not exactly once, pause 25 ms, 0:21 elapsed, about 5:19 left");
  // Parts are left out from the last; never as wide as the terminal, so it never wraps.
  for (std::size_t columns : {80u, 60u, 40u, 25u, 10u, 1u}) {
    const std::string line = progress_text(progress, columns);
    EXPECT_LT(line.size(), columns) << line;
    // The first part is cut to the line's length before comparing, so this also holds for a
    // terminal too narrow for it. At one column the line must be empty.
    EXPECT_EQ(line.rfind(std::string("37 of 600 runs").substr(0, line.size()), 0), 0u) << line;
  }
  // The first part takes 14 characters; with the next one it would be 34, too wide for 25 columns.
  EXPECT_EQ(progress_text(progress, 25), "37 of 600 runs");
  // No estimate before the first run ended or after the last; hours when they come.
  EXPECT_EQ(progress_text({.done = 0, .total = 6, .pause_ms = 0}, 200),
            "0 of 6 runs, 0 not exactly once, pause 0 ms, 0:00 elapsed");
  // One run took 4000 s and two are left, so 8000 s, or 2:13:20. Fields not set here read as 0.
  EXPECT_EQ(progress_text({.done = 1, .total = 3, .elapsed = std::chrono::seconds(4000)}, 200),
            "1 of 3 runs, 0 not exactly once, pause 0 ms, 1:06:40 elapsed, about 2:13:20 left");
}

// The estimate of the whole sweep from its first runs, in seconds, minutes or hours as the
// total calls for; and, off a terminal, a progress line every 10 s from the start.
TEST(SweepOutput, EstimateFromTheFirstRunsAndALogLineEveryTenSeconds) {
  using std::chrono::milliseconds;
  const struct {
    std::size_t total;
    milliseconds first_five;
    const char* text;
  } estimates[] = {
      {600, milliseconds(6000), "600 runs, about 12 min at 1.2 s a run (from the first 5)"},
      {20, milliseconds(1000), "20 runs, about 4 s at 0.2 s a run (from the first 5)"},
      {60, milliseconds(7400), "60 runs, about 89 s at 1.5 s a run (from the first 5)"},
      {60, milliseconds(7600), "60 runs, about 2 min at 1.5 s a run (from the first 5)"},
      {6000, milliseconds(10000), "6000 runs, about 3 h 20 min at 2.0 s a run (from the first 5)"},
  };
  for (const auto& e : estimates) EXPECT_EQ(estimate_text(5, e.total, e.first_five), e.text);

  const auto start = std::chrono::steady_clock::time_point{};
  const auto at = [start](int ms) { return start + milliseconds(ms); };
  EXPECT_FALSE(progress_line_due(start, start, at(9999)));
  EXPECT_TRUE(progress_line_due(start, start, at(10000)));
  EXPECT_FALSE(progress_line_due(start, at(10000), at(19999)));
  // A run that took longer than 10 s brings one line, not one per 10 s it took.
  EXPECT_TRUE(progress_line_due(start, at(10000), at(45000)));
  EXPECT_FALSE(progress_line_due(start, at(45000), at(49999)));
  EXPECT_TRUE(progress_line_due(start, at(45000), at(50000)));
}

}  // namespace
