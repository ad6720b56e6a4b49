// The human-readable reports, PlainReport ("pretty") and CompactReport ("terse"), and what
// they share: the listing line, the run and slow lines, test labels, the blocks of names
// with captured output, and the summary line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/console_out.h"
#include "harness/report.h"
#include "harness/run_options.h"

namespace harness {

inline constexpr std::size_t compact_line_width = 88;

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

// The base of both human-readable reports.
class ConsoleReport : public ReportSink {
 public:
  ConsoleReport(std::shared_ptr<ConsoleOut> out, ConsoleReportSettings settings)
      : out_(std::move(out)), settings_(std::move(settings)) {}

  // "{name}: {kind}"
  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override;
  // "running N tests", with the shuffle seed when there is one.
  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override;
  std::error_code test_slow(const TestDescriptor& test) override;

 protected:
  // "test {name}[ - {mode}] ... "
  std::error_code write_test_label(const TestDescriptor& test);
  // A titled list of names, with a section for each captured output first.
  std::error_code write_results_block(std::string_view title,
                                      const std::vector<TallyEntry>& entries);
  // "test result: ..." with its leading and trailing empty lines.
  std::error_code write_summary(const RunTally& tally);

  std::shared_ptr<ConsoleOut> out_;
  ConsoleReportSettings settings_;
};

// `time` in seconds with `decimals` decimals: (0.5321, 3) -> "0.532".
std::string seconds_text(Duration time, int decimals);

// "{median} ns/iter (+/- {spread})" with the median in 14 columns and "," between digit
// groups, then " = {throughput} MB/s" when it is known.
std::string format_bench_samples(const BenchSamples& samples);

}  // namespace harness
