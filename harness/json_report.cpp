// JsonReport ("json"): one JSON object per line as events happen, for a listing and a run.
#include <charconv>
#include <cstdint>

#include "harness/machine_report.h"
#include "platform/utf8.h"

namespace harness {
namespace {

// One JSON event line being built: "{ " fields joined by ", " " }\n".
class JsonLine {
 public:
  // Only the value is escaped. raw() inserts the key as it stands, so a key must need no escaping,
  // as the literals in JsonReport do.
  JsonLine& text(std::string_view key, std::string_view value) {
    return raw(key, "\"" + json_escape(value) + "\"");
  }
  JsonLine& count(std::string_view key, std::uint64_t value) {
    return raw(key, std::to_string(value));
  }
  JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  JsonLine& number(std::string_view key, double value) { return raw(key, json_number(value)); }
  std::string finish() const { return "{ " + fields_ + " }\n"; }

 private:
  // Expects a value that is already valid JSON. The separator goes in before every field but the
  // first, so text("type", "suite") and then count("tests", 2) leave `"type": "suite", "tests": 2`
  // in fields_. Returning the line itself lets calls be chained.
  JsonLine& raw(std::string_view key, const std::string& value) {
    if (!fields_.empty()) fields_ += ", ";
    fields_.append("\"").append(key).append("\": ").append(value);
    return *this;
  }
  std::string fields_;
};

// Each callback builds one JsonLine and writes it at once, so the lines appear in the order of the
// calls, and a write error goes straight back to the caller. Nothing is remembered between events:
// totals arrive in the tally arguments.
class JsonReport final : public ReportSink {
 public:
  JsonReport(std::shared_ptr<ConsoleOut> out, bool time_reported)
      : out_(std::move(out)), time_reported_(time_reported) {}

  std::error_code begin_listing() override {
    return write(JsonLine().text("type", "suite").text("event", "discovery"));
  }

  // Every entry has the same keys: a test without an ignore message gets an empty ignore_message
  // instead of none.
  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override {
    return write(JsonLine()
                     .text("type", kind)
                     .text("event", "discovered")
                     .text("name", test.name)
                     .flag("ignore", test.ignore)
                     .text("ignore_message", test.ignore_message.value_or(""))
                     .text("source_path", test.source_path)
                     .count("start_line", test.start_line)
                     .count("start_col", test.start_col)
                     .count("end_line", test.end_line)
                     .count("end_col", test.end_col));
  }

  // The ignored count is not added to the total, because list_tests has already counted each
  // ignored entry as a test or a benchmark.
  std::error_code end_listing(const ListingTally& tally) override {
    return write(JsonLine()
                     .text("type", "suite")
                     .text("event", "completed")
                     .count("tests", tally.tests)
                     .count("benchmarks", tally.benchmarks)
                     .count("total", tally.tests + tally.benchmarks)
                     .count("ignored", tally.ignored));
  }

  // The shuffle_seed key is left out altogether when there is no seed.
  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
    JsonLine line;
    line.text("type", "suite").text("event", "started").count("test_count", count);
    if (seed) line.count("shuffle_seed", *seed);
    return write(line);
  }

  std::error_code test_starting(const TestDescriptor& test) override {
    return write(JsonLine().text("type", "test").text("event", "started").text("name", test.name));
  }

  std::error_code test_slow(const TestDescriptor& test) override {
    return write(JsonLine().text("type", "test").text("event", "timeout").text("name", test.name));
  }

  // A benchmark takes the early return, and its line has no event key, time or captured output.
  // For other outcomes the fields follow a fixed order: type, name, event, then exec_time, stdout
  // and a reason or message where they apply.
  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view captured,
                                const RunTally& before) override {
    using Kind = TestOutcome::Kind;
    JsonLine line;
    if (outcome.kind == Kind::benchmarked) {
      // The deviation is the whole spread of the samples, not a statistical deviation: a smallest
      // sample of 100 and a largest of 120 give 20.
      line.text("type", "bench")
          .text("name", test.name)
          .number("median", outcome.samples.median)
          .number("deviation", outcome.samples.max - outcome.samples.min);
      // A throughput of zero leaves the key out; otherwise the cast drops any fraction.
      if (outcome.samples.throughput != 0) {
        line.count("mib_per_second", static_cast<std::uint64_t>(outcome.samples.throughput));
      }
      return write(line);
    }
    line.text("type", "test").text("name", test.name);
    switch (outcome.kind) {
      case Kind::passed: line.text("event", "ok"); break;
      case Kind::ignored: line.text("event", "ignored"); break;
      // Plain failures, failures with a note and exceeded time limits share this event; the reason
      // or message field below tells the last two apart. Benchmarks have already returned.
      default: line.text("event", "failed"); break;
    }
    if (time_reported_ && time) line.number("exec_time", time->count());
    // Output of a passed test is written only when show_output is set; for any other outcome, it
    // is enough that some was captured.
    if (!captured.empty() && (before.show_output || outcome.kind != Kind::passed)) {
      // A test can print any bytes, and json_escape passes those above 127 through unchanged, so
      // decoding has to come first to keep the line valid UTF-8.
      line.text("stdout", platform::decode_utf8_lossy(captured));
    }
    if (outcome.kind == Kind::time_limit_failed) line.text("reason", "time limit exceeded");
    if (outcome.kind == Kind::failed_with_note) line.text("message", outcome.note);
    if (outcome.kind == Kind::ignored && test.ignore_message) {
      line.text("message", *test.ignore_message);
    }
    return write(line);
  }

  // The suite's exec_time is written whatever time_reported_ says; that flag governs only the
  // times of single tests.
  std::error_code end_run(const RunTally& tally) override {
    return write(JsonLine()
                     .text("type", "suite")
                     .text("event", tally.succeeded() ? "ok" : "failed")
                     .count("passed", tally.passed)
                     .count("failed", tally.failed)
                     .count("ignored", tally.ignored)
                     .count("measured", tally.measured)
                     .count("filtered_out", tally.filtered_out)
                     .number("exec_time", tally.suite_time.count()));
  }

 private:
  std::error_code write(const JsonLine& line) { return out_->write_text(line.finish()); }

  std::shared_ptr<ConsoleOut> out_;
  bool time_reported_;
};

}  // namespace

std::string json_number(double value) {
  // Fixed notation without a precision gives the shortest text that reads back exactly.
  char text[400];
  // The longest results are values near the smallest double, at under 340 characters, so the
  // buffer has room for fixed notation. to_chars writes no terminating zero, which is why the
  // string is built from the range up to `end`.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (error != std::errc{}) return "0";
  return std::string(text, end);
}

std::unique_ptr<ReportSink> make_json_report(std::shared_ptr<ConsoleOut> out, bool time_reported) {
  return std::make_unique<JsonReport>(std::move(out), time_reported);
}

}  // namespace harness
