// The log file's lines, written and flushed one at a time.
#include "harness/log_file_report.h"

#include <utility>

#include "harness/console_report.h"
#include "platform/file.h"

namespace harness {
namespace {

// Turns listed and finished tests into lines of a file that the sink owns. open_log_file_report
// creates that file first and builds the sink only if this succeeds, while log_line composes the
// text for a finished test. Captured output and the running tally are not logged.
class LogFileReport final : public ReportSink {
 public:
  explicit LogFileReport(platform::OutputFile file) : file_(std::move(file)) {}

  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override {
    return write_line(std::string(kind) + " " + std::string(test.name));
  }

  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view,
                                const RunTally&) override {
    return write_line(log_line(test, outcome, time));
  }

 private:
  // Takes the line by value so that the line end can be added to it and both go out in a single
  // write.
  std::error_code write_line(std::string line) {
    line += '\n';
    return file_.write(line);
  }

  // Not inherited by the product's children.
  platform::OutputFile file_;
};

}  // namespace

// A failed creation is returned, not reported here; list_tests, for one, turns it into a message
// and ends the process.
platform::Result<std::unique_ptr<ReportSink>> open_log_file_report(const std::string& path) {
  auto file = platform::OutputFile::create(platform::path_from_utf8(path));
  if (!file) return file.error();
  return std::unique_ptr<ReportSink>(std::make_unique<LogFileReport>(std::move(*file)));
}

std::string log_line(const TestDescriptor& test, const TestOutcome& outcome,
                     std::optional<Duration> time) {
  using Kind = TestOutcome::Kind;
  std::string word;
  // There is no default case: a new Kind without a case here would leave `word` empty and the line
  // starting with a blank.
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
  // The time is left out when none was measured. A test alpha stopped by its limit after 0.532
  // seconds gives "failed (time limit exceeded) alpha <0.532s>".
  if (time) line += " <" + seconds_text(*time, 3) + "s>";
  return line;
}

}  // namespace harness
