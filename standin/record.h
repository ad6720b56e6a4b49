// The invocation record: with JOX_STANDIN_RECORD=<dir> set, every invocation leaves one
// JSON file in <dir> saying how it was called, so tests can check what a caller sent.
//
//   {"pid":4312,"arguments":["send","name","racesender"],
//    "environment":{"HOME":"/tmp/.tmpAb12Cd","USERPROFILE":"...","QEV_HOME":"...",
//                   "JOX_SESSION_ID":null},
//    "stdin_hex":"52410a"}
//
// Unset variables are null; stdin_hex holds every byte read from standard input, two
// lower-case hex digits each. The file is named <time>-<pid>-<n>.json and appears whole
// (written under another name first, then renamed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Writes the record if JOX_STANDIN_RECORD is set; a failure is reported on stderr only.
void write_record(const std::vector<std::string>& arguments, std::string_view stdin_bytes);

}  // namespace standin
