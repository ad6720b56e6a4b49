// The listing: an entry per selected test, then the counts.
#include "harness/listing.h"

#include "harness/process_end.h"
#include "harness/report_setup.h"
#include "platform/error.h"

namespace harness {

// Drives one report through begin_listing, a list_entry per selected test and end_listing,
// counting as it goes. The first write error ends the listing, so the closing counts are then not
// written.
std::error_code list_tests(const RunOptions& options, const std::vector<Selected>& selected,
                           TestTable table) {
  auto sinks = make_report_sinks(options, ReportPurpose::listing, false, table);
  if (!sinks) {
    // The message dereferences options.logfile, so make_report_sinks must fail only when a log
    // file was asked for.
    error_exit(
        "io error when listing tests: " +
        platform::describe_error(sinks.error(), "cannot create the log file " + *options.logfile));
  }
  ReportSink& report = **sinks;
  ListingTally tally;
  if (auto error = report.begin_listing()) return error;
  for (const Selected& entry : selected) {
    const bool benchmark = is_benchmark(*entry.test);
    ++(benchmark ? tally.benchmarks : tally.tests);
    if (entry.test->ignore) ++tally.ignored;
    if (auto error = report.list_entry(*entry.test, benchmark ? "benchmark" : "test")) {
      return error;
    }
  }
  return report.end_listing(tally);
}

}  // namespace harness
