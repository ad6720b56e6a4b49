// CompactReport ("terse"): a character per test with a progress count every line, a line
// per failure, the blocks of failures and the summary.
#include "harness/console_report.h"

namespace harness {
namespace {

using platform::Colour;

// Prints one coloured character for each passed or ignored test, closing a row with a running
// count, and gives failures and benchmark figures lines of their own. begin_run must come first,
// as it stores the total shown in the counts. Results then move two counters: column_ tells how
// far the current row has come, written_ how many results are out. A failed write returns its
// error at once and leaves the rest of that step unwritten.
class CompactReport final : public ConsoleReport {
 public:
  using ConsoleReport::ConsoleReport;

  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
    total_ = count;
    return ConsoleReport::begin_run(count, seed);
  }

  std::error_code test_starting(const TestDescriptor& test) override {
    // With one thread the label can go out before the benchmark runs, and its figures follow on
    // the same line. With several, other results could come between, so test_finished writes the
    // label with the figures.
    if (is_benchmark(test) && !settings_.multi_threaded) return write_test_label(test);
    return {};
  }

  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration>, std::string_view,
                                const RunTally&) override {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
      case Kind::passed: return short_result(".", Colour::green);
      case Kind::ignored: return short_result("i", Colour::yellow);
      case Kind::benchmarked:
        if (settings_.multi_threaded) {
          if (auto error = write_test_label(test)) return error;
        }
        if (auto error = out_->write_coloured("bench", Colour::cyan)) return error;
        return out_->write_text(": " + format_bench_samples(outcome.samples) + "\n");
      case Kind::failed:
      case Kind::failed_with_note:
      case Kind::time_limit_failed:
        // A failure starts on a fresh line, so an open row is closed first, with the count before
        // this failure. After 3 passes out of 10 the row ends in " 3/10", and written_ then
        // becomes 4.
        if (column_ != 0) {
          if (auto error = progress_mark()) return error;
        }
        ++written_;
        if (auto error = out_->write_text(std::string(test.name) + " --- ")) return error;
        if (auto error = out_->write_coloured("FAILED", Colour::red)) return error;
        return out_->write_text("\n");
    }
    return {};
  }

  std::error_code end_run(const RunTally& tally) override {
    if (tally.show_output) {
      if (auto error = write_results_block("successes", tally.passes)) return error;
    }
    if (!tally.succeeded()) {
      if (auto error = write_results_block("failures", tally.failures)) return error;
    }
    if (auto error = write_summary(tally)) return error;
    // In a run of a single ignored test the reason is repeated after the summary, since the lone
    // `i` does not show it.
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores[0].test->ignore_message) {
      return out_->write_text(
          "test: " + std::string(tally.ignores[0].test->name) +
          ", ignore_message: " + std::string(*tally.ignores[0].test->ignore_message) + "\n\n");
    }
    return {};
  }

 private:
  std::error_code short_result(std::string_view mark, Colour colour) {
    if (auto error = out_->write_coloured(mark, colour)) return error;
    // Counted before the row may close, so the printed count includes this test.
    ++written_;
    ++column_;
    // The row closes one character short of the width: with a width of 10, the ninth mark would
    // end it. progress_mark then sets column_ back to 0.
    if (column_ % compact_line_width == compact_line_width - 1) return progress_mark();
    return {};
  }

  std::error_code progress_mark() {
    column_ = 0;
    return out_->write_text(" " + std::to_string(written_) + "/" + std::to_string(total_) + "\n");
  }

  // Tests whose result has been written.
  std::size_t written_ = 0;
  // Result characters on the current line.
  std::size_t column_ = 0;
  // Tests in the run.
  std::size_t total_ = 0;
};

}  // namespace

std::unique_ptr<ReportSink> make_compact_report(std::shared_ptr<ConsoleOut> out,
                                                ConsoleReportSettings settings) {
  return std::make_unique<CompactReport>(std::move(out), std::move(settings));
}

}  // namespace harness
