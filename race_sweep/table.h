// The table on standard output, a row per pause and one for all, with its verdict; and the
// warnings and the reasons runs could not tell, for standard error after it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "race_sweep/tally.h"

namespace race_sweep {

// A row per pause and a row for all of them: runs, each outcome, and the violation rate
// (both and neither, of the runs that could tell) with its 95% Wilson score interval;
// then the verdict line.
//   pause ms  runs  stream  hook  both  neither  other  violations
//          0   100      61    39     0        0      0  0 of 100 (0.00%, 95% interval 0.00%
//          to 3.7%)
//   verdict: exactly once in all 100 runs
// With more than one message per run, the same rows of the messages and the order line
// come before the verdict:
//   messages (20 per run) of the runs that could tell:
//   pause ms  messages  stream  hook  both  neither  violations
//          0      2000    1990    10     0        0  0 of 2000
//   stream order: as the sends ended in 97 of 100 runs whose stream showed two messages or more
std::string table_text(const std::vector<PauseTally>& tallies, std::size_t messages_per_run = 1);

// The order line's text, after "stream order: ".
std::string order_text(const PauseTally& all);

// What the runs together show, for the verdict line:
//   "exactly once in all 100 runs", "not exactly once: 2 of 98 runs that could tell ...",
//   "not shown: 3 of 100 runs could not tell ..."
std::string verdict_text(const PauseTally& all);

// Warnings for stderr after the table: a side of the race that never delivered (so the
// race was never run), and runs whose listener had to be ended after its stop.
std::string warnings_text(const PauseTally& all, std::size_t listener_ended);

// Why runs could not tell: one message, how many runs gave it and at which pauses.
struct Reason {
  std::string message;
  std::size_t runs = 0;
  std::vector<long long> pauses;
};

// The reasons for stderr, after the table; empty when every run could tell.
//   4 runs could not tell:
//     send exited with 3; stderr: queue unavailable (4, at 0 and 5 ms)
std::string reasons_text(const std::vector<Reason>& reasons);

// A rate as a percentage text: below 1% two decimals, else one: 0.00636 -> "0.64%".
std::string percent_text(double rate);

// `text` right-aligned in a column `width` wide; a longer text is left whole.
//   ("25", 4) -> "  25"
std::string padded(const std::string& text, std::size_t width);

}  // namespace race_sweep
