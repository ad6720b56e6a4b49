// The log file (--logfile) as one more report sink: a line per listed test and a line per
// finished test.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "harness/report.h"
#include "platform/result.h"

namespace harness {

// Creates the file at `path` (UTF-8), emptying an existing one.
platform::Result<std::unique_ptr<ReportSink>> open_log_file_report(const std::string& path);

// The log-file line for a finished test, without its line end:
//   "ok alpha <0.532s>", "failed: {note} alpha", "ignored: {message} gamma", ...
std::string log_line(const TestDescriptor& test, const TestOutcome& outcome,
                     std::optional<Duration> time);

}  // namespace harness
