// What a sweep shows: the table on standard output, a JSON line per run, and the stacked
// bar picture.
#pragma once

#include <string>
#include <vector>

#include "race_sweep/outcome.h"

namespace race_sweep {

// A row per pause and a row for all of them: runs, each outcome, and the violation rate
// (both and neither, of the runs that could tell) with its 95% Wilson upper bound.
//   pause ms  runs  stream  hook  both  neither  other  violations
//          0   100      61    39     0        0      0  0 of 100, below 3.7%
std::string table_text(const std::vector<PauseTally>& tallies);

// One run as one JSON object on one line, with its line end:
//   {"pause_ms":0,"outcome":"hook","stream_count":0,"hook_count":1,"run_ms":612.3,...}
std::string json_line(const RunRecord& record);

// An SVG picture: a stacked bar per pause, each part labelled with its outcome and count
// where it has room, and a key above the bars.
std::string svg_picture(const std::vector<PauseTally>& tallies);

// A rate as a percentage text: below 1% two decimals, else one: 0.00636 -> "0.64%".
std::string percent_text(double rate);

}  // namespace race_sweep
