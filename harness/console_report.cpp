// The human-readable reports: PlainReport ("pretty") and CompactReport ("terse").
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "harness/report.h"
#include "platform/utf8.h"

namespace harness {
namespace {

using platform::Colour;

std::string seconds_text(Duration time, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, time.count());
  return text;
}

std::string plural(std::size_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// "12345.678" -> "12,345.68"
std::string grouped(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string digits = text;
  const std::size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  const bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.erase(0, 1);
  for (std::size_t at = whole.size(); at > 3; at -= 3) whole.insert(at - 3, ",");
  return (negative ? "-" : "") + whole + digits.substr(point);
}

// What the human-readable formats share.
class ConsoleReport : public ReportSink {
 public:
  ConsoleReport(std::shared_ptr<ConsoleOut> out, ConsoleReportSettings settings)
      : out_(std::move(out)), settings_(std::move(settings)) {}

  std::error_code begin_listing() override { return {}; }

  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override {
    return out_->write_text(std::string(test.name) + ": " + std::string(kind) + "\n");
  }

  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
    std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (seed) line += " (shuffle seed: " + std::to_string(*seed) + ")";
    return out_->write_text(line + "\n");
  }

  std::error_code test_slow(const TestDescriptor& test) override {
    return out_->write_text("test " + std::string(test.name) + " has been running for over " +
                            std::to_string(slow_test_seconds) + " seconds\n");
  }

 protected:
  std::error_code write_test_label(const TestDescriptor& test) {
    std::string name(test.name);
    if (is_benchmark(test) && name.size() < settings_.longest_bench_name) {
      name.append(settings_.longest_bench_name - name.size(), ' ');
    }
    std::string mode;
    if (!test.ignore) {
      if (test.should_fail.mode != ShouldFail::Mode::no) {
        mode = "should fail";
      } else if (test.compile_fail) {
        mode = "compile fail";
      } else if (test.no_run) {
        mode = "compile";
      }
    }
    return out_->write_text("test " + name + (mode.empty() ? "" : " - " + mode) + " ... ");
  }

  // A titled list of names, with a section for each captured output first.
  std::error_code write_results_block(std::string_view title,
                                      const std::vector<TallyEntry>& entries) {
    std::string heading = "\n";
    heading.append(title).append(":\n");
    std::string sections;
    for (const TallyEntry& entry : entries) {
      if (entry.captured.empty()) continue;
      sections.append("---- ").append(entry.test->name).append(" stdout ----\n");
      sections.append(platform::decode_utf8_lossy(entry.captured)).append("\n");
    }
    std::string block = heading;
    if (!sections.empty()) block.append("\n").append(sections);
    block += heading;
    std::vector<std::string_view> names;
    for (const TallyEntry& entry : entries) names.push_back(entry.test->name);
    std::sort(names.begin(), names.end());
    for (const std::string_view name : names) block.append("    ").append(name).append("\n");
    return out_->write_text(block);
  }

  // "test result: ..." with its leading and trailing empty lines; the answer of end_run.
  platform::Result<bool> write_summary(const RunTally& tally) {
    const bool success = tally.failed == 0;
    if (auto error = out_->write_text("\ntest result: ")) return error;
    if (auto error = out_->write_coloured(success ? "ok" : "FAILED",
                                          success ? Colour::green : Colour::red)) {
      return error;
    }
    char counts[256];
    std::snprintf(counts, sizeof counts,
                  ". %zu passed; %zu failed; %zu ignored; %zu measured; %zu filtered out",
                  tally.passed, tally.failed, tally.ignored, tally.measured, tally.filtered_out);
    const std::string rest =
        std::string(counts) + "; finished in " + seconds_text(tally.suite_time, 2) + "s\n\n";
    if (auto error = out_->write_text(rest)) return error;
    return success;
  }

  std::shared_ptr<ConsoleOut> out_;
  ConsoleReportSettings settings_;
};

class PlainReport final : public ConsoleReport {
 public:
  using ConsoleReport::ConsoleReport;

  std::error_code end_listing(const ListingTally& tally) override {
    std::string text;
    if (tally.tests != 0 || tally.benchmarks != 0) text = "\n";
    text += plural(tally.tests, "test") + ", " + plural(tally.benchmarks, "benchmark") + "\n";
    return out_->write_text(text);
  }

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
    if (time && settings_.time_options) {
      if (auto error = write_time(test, *time)) return error;
    }
    return out_->write_text("\n");
  }

  platform::Result<bool> end_run(const RunTally& tally) override {
    if (tally.show_output) {
      if (auto error = write_results_block("successes", tally.passes)) return error;
    }
    if (tally.failed != 0) {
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
      if (time >= threshold.critical) return out_->write_coloured(text, Colour::red);
      if (time >= threshold.warn) return out_->write_coloured(text, Colour::yellow);
    }
    return out_->write_text(text);
  }
};

class CompactReport final : public ConsoleReport {
 public:
  using ConsoleReport::ConsoleReport;

  std::error_code end_listing(const ListingTally&) override { return {}; }

  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
    total_ = count;
    return ConsoleReport::begin_run(count, seed);
  }

  std::error_code test_starting(const TestDescriptor& test) override {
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

  platform::Result<bool> end_run(const RunTally& tally) override {
    if (tally.show_output) {
      if (auto error = write_results_block("successes", tally.passes)) return error;
    }
    if (tally.failed != 0) {
      if (auto error = write_results_block("failures", tally.failures)) return error;
    }
    auto success = write_summary(tally);
    if (!success) return success;
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores[0].test->ignore_message) {
      if (auto error = out_->write_text(
              "test: " + std::string(tally.ignores[0].test->name) + ", ignore_message: " +
              std::string(*tally.ignores[0].test->ignore_message) + "\n\n")) {
        return error;
      }
    }
    return success;
  }

 private:
  std::error_code short_result(std::string_view mark, Colour colour) {
    if (auto error = out_->write_coloured(mark, colour)) return error;
    ++written_;
    ++column_;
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

void RunTally::count(const TestDescriptor& test, const TestOutcome& outcome, std::string captured) {
  using Kind = TestOutcome::Kind;
  switch (outcome.kind) {
    case Kind::passed:
      ++passed;
      passes.push_back({&test, std::move(captured)});
      break;
    case Kind::ignored:
      ++ignored;
      ignores.push_back({&test, std::move(captured)});
      break;
    case Kind::benchmarked: ++measured; break;
    case Kind::failed:
      ++failed;
      failures.push_back({&test, std::move(captured)});
      break;
    case Kind::failed_with_note:
      ++failed;
      failures.push_back({&test, std::move(captured) + "note: " + outcome.note});
      break;
    case Kind::time_limit_failed:
      ++failed;
      time_failures.push_back({&test, std::move(captured)});
      break;
  }
}

std::error_code ConsoleOut::write_text(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() ||
      std::fflush(stream_) != 0) {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }
  return {};
}

std::error_code ConsoleOut::write_coloured(std::string_view word, Colour colour) {
  if (!colour_) return write_text(word);
  std::fflush(stream_);  // an error here is ignored: the colour is set regardless
  if (auto error = device_->apply_colour(static_cast<unsigned>(colour))) return error;
  if (auto error = write_text(word)) return error;
  if (auto error = device_->reset()) return error;
  if (std::fflush(stream_) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::unique_ptr<ReportSink> make_plain_report(std::shared_ptr<ConsoleOut> out,
                                              ConsoleReportSettings settings) {
  return std::make_unique<PlainReport>(std::move(out), std::move(settings));
}

std::unique_ptr<ReportSink> make_compact_report(std::shared_ptr<ConsoleOut> out,
                                                ConsoleReportSettings settings) {
  return std::make_unique<CompactReport>(std::move(out), std::move(settings));
}

std::string format_bench_samples(const BenchSamples& samples) {
  char median[64];
  std::snprintf(median, sizeof median, "%14s", grouped(samples.median).c_str());
  std::string text =
      std::string(median) + " ns/iter (+/- " + grouped(samples.max - samples.min) + ")";
  if (samples.throughput != 0) text += " = " + grouped(samples.throughput) + " MB/s";
  return text;
}

std::string log_line(const TestDescriptor& test, const TestOutcome& outcome,
                     std::optional<Duration> time) {
  using Kind = TestOutcome::Kind;
  std::string word;
  switch (outcome.kind) {
    case Kind::passed: word = "ok"; break;
    case Kind::failed: word = "failed"; break;
    case Kind::failed_with_note: word = "failed: " + outcome.note; break;
    case Kind::ignored:
      word = test.ignore_message ? "ignored: " + std::string(*test.ignore_message) : "ignored";
      break;
    case Kind::benchmarked: word = format_bench_samples(outcome.samples); break;
    case Kind::time_limit_failed: word = "failed (time limit exceeded)"; break;
  }
  std::string line = word + " " + std::string(test.name);
  if (time) line += " <" + seconds_text(*time, 3) + "s>";
  return line;
}

}  // namespace harness
