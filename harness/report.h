// The report interface the run loop drives, the outcome of a finished test, the tallies,
// and the console channel the human-readable reports write through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/run_options.h"
#include "harness/test_descriptor.h"
#include "platform/console.h"
#include "platform/result.h"

namespace harness {

inline constexpr int slow_test_seconds = 60;
inline constexpr std::size_t compact_line_width = 88;

// A benchmark's figures, nanoseconds per iteration.
struct BenchSamples {
  double median = 0;
  double min = 0;
  double max = 0;
  // MB/s, 0 when unknown.
  double throughput = 0;
  // All samples added up.
  double sum = 0;
};

struct TestOutcome {
  enum class Kind { passed, failed, failed_with_note, ignored, benchmarked, time_limit_failed };
  Kind kind = Kind::passed;
  // With failed_with_note.
  std::string note;
  // With benchmarked.
  BenchSamples samples;

  bool is_failure() const {
    return kind == Kind::failed || kind == Kind::failed_with_note ||
           kind == Kind::time_limit_failed;
  }
};

using Duration = std::chrono::duration<double>;

// A test and what it printed, as the tally keeps them.
struct TallyEntry {
  const TestDescriptor* test;
  std::string captured;
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<TallyEntry> passes;
  std::vector<TallyEntry> failures;
  std::vector<TallyEntry> time_failures;
  std::vector<TallyEntry> ignores;
  Duration suite_time{};
  bool show_output = false;

  // Counts one finished test.
  void count(const TestDescriptor& test, const TestOutcome& outcome, std::string captured);
};

struct ListingTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

// Standard output for the human-readable reports: every write is flushed, and words can
// be coloured through a colour device.
class ConsoleOut {
 public:
  // `device` may be null (plain output); `colour` says whether to use it.
  ConsoleOut(std::FILE* stream, std::unique_ptr<platform::ColourDevice> device, bool colour)
      : stream_(stream), device_(std::move(device)), colour_(colour && device_ != nullptr) {}

  std::error_code write_text(std::string_view text);
  std::error_code write_coloured(std::string_view word, platform::Colour colour);
  bool colour() const { return colour_; }

 private:
  std::FILE* stream_;
  std::unique_ptr<platform::ColourDevice> device_;
  bool colour_;
};

// The report of a listing or a run; every call comes from the harness's main thread.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual std::error_code begin_listing() = 0;
  virtual std::error_code list_entry(const TestDescriptor& test, std::string_view kind) = 0;
  virtual std::error_code end_listing(const ListingTally& tally) = 0;
  virtual std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) = 0;
  virtual std::error_code test_starting(const TestDescriptor& test) = 0;
  virtual std::error_code test_slow(const TestDescriptor& test) = 0;
  // `before` is the tally as it stood before this test was counted.
  virtual std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                        std::optional<Duration> time, std::string_view captured,
                                        const RunTally& before) = 0;
  // Whether the run succeeded, or the output error.
  virtual platform::Result<bool> end_run(const RunTally& tally) = 0;
};

// Settings of the human-readable reports.
struct ConsoleReportSettings {
  bool multi_threaded = false;
  // Benchmark names are padded to this length in labels.
  std::size_t longest_bench_name = 0;
  // Present when execution times are reported.
  std::optional<TimeOptions> time_options;
};

std::unique_ptr<ReportSink> make_plain_report(std::shared_ptr<ConsoleOut> out,
                                              ConsoleReportSettings settings);
std::unique_ptr<ReportSink> make_compact_report(std::shared_ptr<ConsoleOut> out,
                                                ConsoleReportSettings settings);

// "{median} ns/iter (+/- {spread})" with the median in 14 columns and "," between digit
// groups, then " = {throughput} MB/s" when it is known.
std::string format_bench_samples(const BenchSamples& samples);

// The log-file line for a finished test, without its line end.
std::string log_line(const TestDescriptor& test, const TestOutcome& outcome,
                     std::optional<Duration> time);

}  // namespace harness
