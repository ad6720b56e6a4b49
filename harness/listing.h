// Listing the selected tests (--list) instead of running them.
#pragma once

#include <system_error>
#include <vector>

#include "harness/run_options.h"
#include "harness/selection.h"

namespace harness {

// Lists `selected` through the listing report of `options.format` and the log file; the
// first output error. A log file that cannot be created ends the process.
std::error_code list_tests(const RunOptions& options, const std::vector<Selected>& selected,
                           TestTable table);

}  // namespace harness
