// Choosing the report, its colour device, and adding the log file.
#include "harness/report_setup.h"

#include <algorithm>

#include "harness/console_report.h"
#include "harness/log_file_report.h"
#include "harness/machine_report.h"
#include "harness/report_list.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace harness {
namespace {

// Builds the sink that a listing or a run reports to. make_format_report settles colour and
// device, wraps standard output in a ConsoleOut and picks the report for the format.
// make_report_sinks returns that report alone, or joins it with the log file in a ReportList whose
// order depends on the purpose. The name width is measured over the whole table, not just the
// selected tests, and is 0 without benchmarks.
std::size_t longest_bench_name(TestTable table) {
  std::size_t longest = 0;
  for (const TestDescriptor* test : table) {
    if (is_benchmark(*test)) longest = std::max(longest, test->name.size());
  }
  return longest;
}

std::unique_ptr<ReportSink> make_format_report(const RunOptions& options, ReportPurpose purpose,
                                               bool multi_threaded, TestTable table) {
  const bool run = purpose == ReportPurpose::run;
  const OutputFormat format = options.format;
  bool colour = false;
  std::unique_ptr<platform::ColourDevice> device;
  // The machine-readable formats never colour.
  if (run && (format == OutputFormat::pretty || format == OutputFormat::terse)) {
    // An explicit "always" wins even with --no-capture or redirected output. The automatic choice
    // needs both captured output and a terminal.
    colour = options.color == ColorChoice::always ||
             (options.color == ColorChoice::automatic && !options.no_capture &&
              platform::stdout_is_terminal());
    const auto term = platform::get_environment_variable("TERM");
    // Devices are tried from the most specific to the most general: the TERM description, then
    // eight colours for mintty, then the console. Each step runs only while `device` is still
    // null.
    if (term) device = platform::make_terminal_description_device(*term);
    if (!device && term && platform::get_environment_variable("MSYSCON") == "mintty.exe") {
      device = platform::make_eight_colour_device();
    }
    if (!device) device = platform::make_console_device();
  }
  auto out = std::make_shared<ConsoleOut>(stdout, std::move(device), colour);
  ConsoleReportSettings settings{.multi_threaded = run && multi_threaded,
                                 .longest_bench_name = longest_bench_name(table),
                                 .time_options = options.time_options};
  switch (format) {
    case OutputFormat::terse: return make_compact_report(out, settings);
    case OutputFormat::json: return make_json_report(out, options.time_options.has_value());
    // A junit listing is a plain one; XML describes runs only.
    case OutputFormat::junit:
      // A listing leaves the switch here and gets the plain report below.
      if (run) return make_xml_report(out);
      break;
    case OutputFormat::pretty: break;
  }
  return make_plain_report(out, settings);
}

}  // namespace

platform::Result<std::unique_ptr<ReportSink>> make_report_sinks(const RunOptions& options,
                                                                ReportPurpose purpose,
                                                                bool multi_threaded,
                                                                TestTable table) {
  auto report = make_format_report(options, purpose, multi_threaded, table);
  if (!options.logfile) return report;
  auto log = open_log_file_report(*options.logfile);
  // Returning here drops the finished report, so the caller gets either the complete set of sinks
  // or just the error.
  if (!log) return log.error();
  auto sinks = std::make_unique<ReportList>();
  if (purpose == ReportPurpose::run) {
    sinks->add(std::move(*log));
    sinks->add(std::move(report));
  } else {
    sinks->add(std::move(report));
    sinks->add(std::move(*log));
  }
  return std::unique_ptr<ReportSink>(std::move(sinks));
}

}  // namespace harness
