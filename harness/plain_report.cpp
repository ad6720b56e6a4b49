// PlainReport ("pretty"): a line per test, the blocks of failures, the summary; and the
// listing's closing count.
#include "harness/console_report.h"

namespace harness {
namespace {

using platform::Colour;

// Writes the human-readable report piece by piece through the shared out_. A test's line is made
// of its label, its result, an optional time and a line break, in that order. With several threads
// all the pieces are written when the test finishes, so the lines of parallel tests never mix. The
// end of a run prints the kept outputs from the tally in blocks, then the summary. The first
// failed write returns its error and skips the rest.
std::string plural(std::size_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

class PlainReport final : public ConsoleReport {
 public:
  using ConsoleReport::ConsoleReport;

  std::error_code end_listing(const ListingTally& tally) override {
    // The blank line sets the count off from the entries above it, so an empty listing goes
    // without. One test and no benchmark give a blank line, then "1 test, 0 benchmarks".
    std::string text;
    if (tally.tests != 0 || tally.benchmarks != 0) text = "\n";
    text += plural(tally.tests, "test") + ", " + plural(tally.benchmarks, "benchmark") + "\n";
    return out_->write_text(text);
  }

  // On one thread the label comes first, so that a hanging test shows its name.
  std::error_code test_starting(const TestDescriptor& test) override {
    return settings_.multi_threaded ? std::error_code{} : write_test_label(test);
  }

  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view,
                                const RunTally&) override {
    if (settings_.multi_threaded) {
      if (auto error = write_test_label(test)) return error;
    }
    if (auto error = write_result(test, outcome)) return error;
    // write_time dereferences time_options, so this check must stay ahead of the call.
    if (time && settings_.time_options) {
      if (auto error = write_time(test, *time)) return error;
    }
    return out_->write_text("\n");
  }

  std::error_code end_run(const RunTally& tally) override {
    if (tally.show_output) {
      if (auto error = write_results_block("successes", tally.passes)) return error;
    }
    // Ordinary failures and exceeded time limits are kept in separate lists, and each heading
    // appears only when its list has entries.
    if (!tally.succeeded()) {
      if (!tally.failures.empty()) {
        if (auto error = write_results_block("failures", tally.failures)) return error;
      }
      if (!tally.time_failures.empty()) {
        if (auto error =
                write_results_block("failures (time limit exceeded)", tally.time_failures)) {
          return error;
        }
      }
    }
    return write_summary(tally);
  }

 private:
  std::error_code write_result(const TestDescriptor& test, const TestOutcome& outcome) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
      case Kind::passed: return out_->write_coloured("ok", Colour::green);
      case Kind::failed:
      case Kind::failed_with_note: return out_->write_coloured("FAILED", Colour::red);
      case Kind::ignored:
        // A test ignored with the message "slow" reads "ignored, slow".
        if (test.ignore_message) {
          return out_->write_coloured("ignored, " + std::string(*test.ignore_message),
                                      Colour::yellow);
        }
        return out_->write_coloured("ignored", Colour::yellow);
      case Kind::benchmarked:
        if (auto error = out_->write_coloured("bench", Colour::cyan)) return error;
        return out_->write_text(": " + format_bench_samples(outcome.samples));
      case Kind::time_limit_failed:
        return out_->write_coloured("FAILED (time limit exceeded)", Colour::red);
    }
    return {};
  }

  std::error_code write_time(const TestDescriptor& test, Duration time) {
    const std::string text = " <" + seconds_text(time, 3) + "s>";
    if (out_->colour()) {
      const TimeThreshold& threshold = settings_.time_options->thresholds.of(test.test_kind);
      // Critical is tested first because a time beyond it is normally beyond warn too. With the
      // default unit limits of 50 and 100 ms, 0.07 s is yellow and 0.1 s is already red.
      if (time >= threshold.critical) return out_->write_coloured(text, Colour::red);
      if (time >= threshold.warn) return out_->write_coloured(text, Colour::yellow);
    }
    return out_->write_text(text);
  }
};

}  // namespace

std::unique_ptr<ReportSink> make_plain_report(std::shared_ptr<ConsoleOut> out,
                                              ConsoleReportSettings settings) {
  return std::make_unique<PlainReport>(std::move(out), std::move(settings));
}

}  // namespace harness
