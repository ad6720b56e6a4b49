// What the human-readable reports share, and the number formats they use.
#include "harness/console_report.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf8.h"

namespace harness {
namespace {

// "12345.678" -> "12,345.68"
std::string grouped(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string digits = text;
  const std::size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  // The sign comes off first because the loop below counts characters: with it, "-123456" would
  // become "-,123,456".
  const bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.erase(0, 1);
  // Works from the right, so an insertion never shifts a position still to be used: "1234567" gets
  // a comma at 4 and then at 1, which gives "1,234,567".
  for (std::size_t at = whole.size(); at > 3; at -= 3) whole.insert(at - 3, ",");
  return (negative ? "-" : "") + whole + digits.substr(point);
}

}  // namespace

std::error_code ConsoleReport::list_entry(const TestDescriptor& test, std::string_view kind) {
  return out_->write_text(std::string(test.name) + ": " + std::string(kind) + "\n");
}

std::error_code ConsoleReport::begin_run(std::size_t count, std::optional<std::uint64_t> seed) {
  std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (seed) line += " (shuffle seed: " + std::to_string(*seed) + ")";
  return out_->write_text(line + "\n");
}

std::error_code ConsoleReport::test_slow(const TestDescriptor& test) {
  return out_->write_text("test " + std::string(test.name) + " has been running for over " +
                          std::to_string(slow_test_seconds) + " seconds\n");
}

std::error_code ConsoleReport::write_test_label(const TestDescriptor& test) {
  std::string name(test.name);
  // Only benchmark names are padded. The size test also keeps the unsigned subtraction from
  // wrapping when a name is longer than the setting.
  if (is_benchmark(test) && name.size() < settings_.longest_bench_name) {
    name.append(settings_.longest_bench_name - name.size(), ' ');
  }
  std::string mode;
  // An ignored test gets no mode, and of several modes the first in this order wins: a should-fail
  // test that is also no_run is labelled "should fail".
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

// Builds the whole block in memory and writes it once. The heading stands twice, before the
// captured output and before the names, even when no entry captured anything. Sections keep the
// order of `entries`; only the list of names is sorted.
std::error_code ConsoleReport::write_results_block(std::string_view title,
                                                   const std::vector<TallyEntry>& entries) {
  std::string heading = "\n";
  heading.append(title).append(":\n");
  std::string sections;
  for (const TallyEntry& entry : entries) {
    if (entry.captured.empty()) continue;
    sections.append("---- ").append(entry.test->name).append(" stdout ----\n");
    // Captured output need not be valid UTF-8, so it is decoded lossily before it joins the
    // report.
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

std::error_code ConsoleReport::write_summary(const RunTally& tally) {
  const bool success = tally.succeeded();
  // Only the verdict is coloured, so the line goes out in three writes, and the first that fails
  // ends it with its error.
  if (auto error = out_->write_text("\ntest result: ")) return error;
  if (auto error = out_->write_coloured(
          success ? "ok" : "FAILED", success ? platform::Colour::green : platform::Colour::red)) {
    return error;
  }
  char counts[256];
  std::snprintf(counts, sizeof counts,
                ". %zu passed; %zu failed; %zu ignored; %zu measured; %zu filtered out",
                tally.passed, tally.failed, tally.ignored, tally.measured, tally.filtered_out);
  return out_->write_text(std::string(counts) + "; finished in " +
                          seconds_text(tally.suite_time, 2) + "s\n\n");
}

std::string seconds_text(Duration time, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, time.count());
  return text;
}

std::string format_bench_samples(const BenchSamples& samples) {
  char median[64];
  // A median of 1234.5 becomes "1,234.50", eight characters, and gets six spaces in front to fill
  // the 14 columns.
  std::snprintf(median, sizeof median, "%14s", grouped(samples.median).c_str());
  std::string text =
      std::string(median) + " ns/iter (+/- " + grouped(samples.max - samples.min) + ")";
  // A throughput of 0 stands for one that is not known.
  if (samples.throughput != 0) text += " = " + grouped(samples.throughput) + " MB/s";
  return text;
}

}  // namespace harness
