// A JSON line per run, for a later reader of the sweep.
#pragma once

#include <string>

#include "race_sweep/outcome.h"

namespace race_sweep {

// One run as one JSON object on one line, with its line end; its counts are the sums over
// its messages, which "messages" lists in the order they were made:
//   {"pause_ms":0,"outcome":"hook","stream_count":0,"hook_count":1,"messages":[{
//   "stream_count":0,"hook_count":1,"outcome":"hook"}],"stream_in_send_order":null,...}
std::string json_line(const RunRecord& record);

}  // namespace race_sweep
