// The human-readable reports driven by scripted events, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "selftest/harness/captured_stream.h"

#include "harness/console_report.h"
#include "harness/log_file_report.h"

namespace {

using namespace harness;
using Kind = TestOutcome::Kind;

// Writes colour changes as visible markers: "<2>" for green, "</>" for the reset.
class MarkerDevice final : public platform::ColourDevice {
 public:
  explicit MarkerDevice(std::FILE* stream) : stream_(stream) {}
  // An empty error code means success, so a report under test never sees its colour device fail.
  std::error_code apply_colour(unsigned colour) override {
    std::fprintf(stream_, "<%u>", colour);
    return {};
  }
  std::error_code reset() override {
    std::fputs("</>", stream_);
    return {};
  }

 private:
  // Borrowed from the fixture and not closed here. It has to be the stream the report's text goes
  // to, or the markers would not land between the right words.
  std::FILE* stream_;
};

// Every report a test makes writes to the same stream_, so written() returns their combined output
// in call order. The expected strings therefore cover each byte since the test began, not just the
// last call.
class ReportTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no report is built on a null
  // stream.
  void SetUp() override { ASSERT_NE(stream_.get(), nullptr); }

  std::unique_ptr<ReportSink> plain(bool colour = false, ConsoleReportSettings settings = {}) {
    return make_plain_report(out(colour), std::move(settings));
  }
  std::unique_ptr<ReportSink> compact(ConsoleReportSettings settings = {}) {
    return make_compact_report(out(false), std::move(settings));
  }
  // The marker device is attached even when colour is false. A report that coloured its words
  // anyway would leave markers in the text and fail the byte comparison.
  std::shared_ptr<ConsoleOut> out(bool colour) {
    return std::make_shared<ConsoleOut>(stream_.get(),
                                        std::make_unique<MarkerDevice>(stream_.get()), colour);
  }
  std::string written() const { return stream_.written(); }

  // Drives one finished test through the report and the tally.
  void finish(ReportSink& report, RunTally& tally, const TestDescriptor& test, TestOutcome outcome,
              std::string captured = {}, std::optional<Duration> time = std::nullopt) {
    // A fatal assertion in a helper leaves only the helper: the test goes on after it, with this
    // outcome missing from the tally.
    ASSERT_FALSE(report.test_starting(test));
    ASSERT_FALSE(report.test_finished(test, outcome, time, captured, tally));
    // Counting comes after test_finished, so the report sees the tally as it stood before this
    // test. The captured text is moved only here, once the report has had its use of it.
    tally.count(test, outcome, std::move(captured));
  }

  selftest::CapturedStream stream_;
};

const TestDescriptor alpha{.name = "alpha", .test_kind = TestKind::integration};
const TestDescriptor beta{.name = "beta", .test_kind = TestKind::integration};
const TestDescriptor quiet_ignore{.name = "gamma", .ignore = true, .ignore_message = "slow disk"};

TEST_F(ReportTest, PlainFailuresBlockWithAndWithoutSections) {
  auto report = plain();
  RunTally tally{.total = 3, .filtered_out = 2};
  ASSERT_FALSE(report->begin_run(3, std::nullopt));
  finish(*report, tally, beta, {Kind::failed}, "beta said\n");
  finish(*report, tally, alpha, {Kind::failed});
  finish(*report, tally, quiet_ignore, {Kind::ignored});
  // Two decimals are printed, so 59.996 rounds up to 60.00s and stays in seconds rather than
  // turning into minutes.
  tally.suite_time = Duration(59.996);
  EXPECT_FALSE(report->end_run(tally));
  // beta finishes first, yet the closing list of names is sorted: alpha, then beta. alpha failed
  // without output, so it is in that list but has no "----" section.
  EXPECT_EQ(written(),
            "\nrunning 3 tests\n"
            "test beta ... FAILED\n"
            "test alpha ... FAILED\n"
            "test gamma ... ignored, slow disk\n"
            "\nfailures:\n\n---- beta stdout ----\nbeta said\n\n"
            "\nfailures:\n    alpha\n    beta\n"
            "\ntest result: FAILED. 0 passed; 2 failed; 1 ignored; 0 measured; 2 filtered out; "
            "finished in 60.00s\n\n");
}

TEST_F(ReportTest, PlainWithoutCapturedOutputNoteAndShowOutput) {
  auto report = plain(false, {.multi_threaded = true});
  RunTally tally{.total = 2, .show_output = true};
  ASSERT_FALSE(report->begin_run(2, 7));
  finish(*report, tally, alpha, {Kind::passed}, "hi\n");
  // Nothing was captured here, but the note alone is enough to give beta a section, as the line
  // "note: no panic".
  finish(*report, tally, beta, {Kind::failed_with_note, "no panic"});
  tally.suite_time = Duration(0.004);
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "\nrunning 2 tests (shuffle seed: 7)\n"
            "test alpha ... ok\n"
            "test beta ... FAILED\n"
            "\nsuccesses:\n\n---- alpha stdout ----\nhi\n\n\nsuccesses:\n    alpha\n"
            "\nfailures:\n\n---- beta stdout ----\nnote: no panic\n\nfailures:\n    beta\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(ReportTest, PlainZeroTestsAndSlowLine) {
  auto report = plain();
  RunTally tally{.filtered_out = 1};
  ASSERT_FALSE(report->begin_run(0, std::nullopt));
  // The slow line needs no earlier test_starting for the same test.
  ASSERT_FALSE(report->test_slow(alpha));
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "\nrunning 0 tests\n"
            "test alpha has been running for over 60 seconds\n"
            "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(ReportTest, TimeDisplayColouredByThresholds) {
  auto report = plain(true, {.time_options = TimeOptions{}});
  RunTally tally;
  // Both limits are inclusive: 0.499 s stays uncoloured, exactly 0.500 s takes colour 3 and
  // exactly 1.000 s takes colour 1.
  for (const double seconds : {0.499, 0.500, 1.000}) {
    finish(*report, tally, alpha, {Kind::passed}, {}, Duration(seconds));
  }
  // Only the numbered tags and "</>" are markers; "<0.499s>" is the report's own text. The time's
  // colour starts before the space that separates it from "ok".
  EXPECT_EQ(written(),
            "test alpha ... <2>ok</> <0.499s>\n"
            "test alpha ... <2>ok</><3> <0.500s></>\n"
            "test alpha ... <2>ok</><1> <1.000s></>\n");
}

TEST_F(ReportTest, CompactWrapsAt87AndMarksProgressBeforeAFailure) {
  auto report = compact();
  RunTally tally{.total = 94};
  ASSERT_FALSE(report->begin_run(94, std::nullopt));
  // The first 87 dots fill a row, which ends in " 87/94"; the 88th pass opens the next row.
  for (int i = 0; i < 88; ++i) finish(*report, tally, alpha, {Kind::passed});
  // These five bring the second row to six dots and the tally to 93. The failure then closes that
  // row with " 93/94", a count that leaves beta itself out, before its own line.
  for (int i = 0; i < 5; ++i) finish(*report, tally, alpha, {Kind::passed});
  finish(*report, tally, beta, {Kind::failed});
  EXPECT_EQ(written(), "\nrunning 94 tests\n" + std::string(87, '.') + " 87/94\n" +
                           std::string(6, '.') + " 93/94\nbeta --- FAILED\n");
}

TEST_F(ReportTest, CompactSummaryWithLoneIgnoredTest) {
  auto report = compact();
  RunTally tally{.total = 1};
  ASSERT_FALSE(report->begin_run(1, std::nullopt));
  // The ignore message is not shown beside the "i"; it follows the summary on a line of its own.
  finish(*report, tally, quiet_ignore, {Kind::ignored});
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 "
            "filtered out; "
            "finished in 0.00s\n\ntest: gamma, ignore_message: slow disk\n\n");
}

TEST_F(ReportTest, CompactTimeLimitFailuresShowAnEmptyFailuresBlock) {
  auto report = compact();
  RunTally tally{.total = 1};
  // This outcome counts as failed in the summary, but adds neither a section nor a name, so both
  // failures headings stand empty.
  finish(*report, tally, alpha, {Kind::time_limit_failed});
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "alpha --- FAILED\n\nfailures:\n\nfailures:\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(ReportTest, Listings) {
  auto report = plain();
  ASSERT_FALSE(report->begin_listing());
  ASSERT_FALSE(report->list_entry(alpha, "test"));
  ASSERT_FALSE(report->end_listing({.tests = 1}));
  // The compact report writes its entry but no totals, even though it is given one test. The last
  // line expected below comes from the plain report that follows.
  auto empty = compact();
  ASSERT_FALSE(empty->list_entry(beta, "test"));
  ASSERT_FALSE(empty->end_listing({.tests = 1}));
  auto none = plain();
  // With nothing listed, the totals come without the blank line that sets them off after entries.
  ASSERT_FALSE(none->end_listing({}));
  EXPECT_EQ(written(), "alpha: test\n\n1 test, 0 benchmarks\nbeta: test\n0 tests, 0 benchmarks\n");
}

// Never called: a non-null bench_fn is all the descriptor needs, since the outcomes are scripted.
void no_bench(Bencher&) {}

TEST_F(ReportTest, BenchmarkLabelsArePaddedToTheLongestBenchmarkName) {
  const TestDescriptor bench{.name = "b", .bench_fn = &no_bench};
  // "b" is padded with five spaces to six characters. alpha, at five characters, would gain one
  // space if ordinary tests were padded too, and it must not.
  auto report = plain(false, {.longest_bench_name = 6});
  RunTally tally;
  // The spread is max minus min, 12 - 9 = 3.00, not a distance from the median.
  finish(*report, tally, bench, {Kind::benchmarked, {}, {.median = 10, .min = 9, .max = 12}});
  finish(*report, tally, alpha, {Kind::passed});
  EXPECT_EQ(written(),
            "test b      ... bench:          10.00 ns/iter (+/- 3.00)\ntest alpha ... ok\n");
  EXPECT_EQ(tally.measured, 1u);
}

// The median is right-aligned in 14 characters, separators included: "1,234,567.89" takes 12 and
// gets two spaces, "5.00" takes 4 and gets ten. The throughput part appears only when a throughput
// is set.
TEST(ReportText, BenchSamplesAndLogLines) {
  EXPECT_EQ(format_bench_samples({.median = 1234567.891, .min = 1000, .max = 3500}),
            "  1,234,567.89 ns/iter (+/- 2,500.00)");
  EXPECT_EQ(format_bench_samples({.median = 5, .min = 5, .max = 5, .throughput = 1024}),
            "          5.00 ns/iter (+/- 0.00) = 1,024.00 MB/s");
  // Log times keep three decimals, so 0.5321 becomes 0.532, and the whole time part is left out
  // when there is no duration.
  EXPECT_EQ(log_line(alpha, {Kind::passed}, Duration(0.5321)), "ok alpha <0.532s>");
  EXPECT_EQ(log_line(alpha, {Kind::failed_with_note, "n"}, std::nullopt), "failed: n alpha");
  EXPECT_EQ(log_line(quiet_ignore, {Kind::ignored}, std::nullopt), "ignored: slow disk gamma");
  EXPECT_EQ(log_line(alpha, {Kind::time_limit_failed}, std::nullopt),
            "failed (time limit exceeded) alpha");
}

}  // namespace
