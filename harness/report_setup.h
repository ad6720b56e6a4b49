// Building the sinks of a listing or a run: the report of the chosen format on standard
// output, with its colour rule, and the log file when one is asked for.
#pragma once

#include <memory>

#include "harness/report.h"
#include "harness/run_options.h"
#include "platform/result.h"

namespace harness {

enum class ReportPurpose { listing, run };

// The report of `options.format` (a listing never colours and counts as one thread), and
// the log file when `options.logfile` is set, created or emptied here. In a run the log
// file comes first, so that a test's log line is written before its report line; in a
// listing it comes last. Fails only when the log file cannot be created, before any output.
platform::Result<std::unique_ptr<ReportSink>> make_report_sinks(const RunOptions& options,
                                                                ReportPurpose purpose,
                                                                bool multi_threaded,
                                                                TestTable table);

}  // namespace harness
