// The log file's lines, written and flushed one at a time.
#include "harness/log_file_report.h"

#include <cerrno>
#include <cstdio>

#include "harness/console_report.h"

namespace harness {
namespace {

class LogFileReport final : public ReportSink {
 public:
  explicit LogFileReport(std::FILE* file) : file_(file) {}
  LogFileReport(const LogFileReport&) = delete;
  LogFileReport& operator=(const LogFileReport&) = delete;
  ~LogFileReport() override { std::fclose(file_); }

  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override {
    return write_line(std::string(kind) + " " + std::string(test.name));
  }

  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view,
                                const RunTally&) override {
    return write_line(log_line(test, outcome, time));
  }

 private:
  std::error_code write_line(std::string line) {
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
      return std::error_code(errno, std::generic_category());
    }
    return {};
  }

  std::FILE* file_;
};

}  // namespace

platform::Result<std::unique_ptr<ReportSink>> open_log_file_report(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::error_code(errno, std::generic_category());
  return std::unique_ptr<ReportSink>(std::make_unique<LogFileReport>(file));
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
