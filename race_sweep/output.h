// What a sweep shows: the table on standard output, a JSON line per run, and the stacked
// bar picture.
#pragma once

#include <chrono>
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

// One run as one JSON object on one line, with its line end; its counts are the sums over
// its messages, which "messages" lists in the order they were made:
//   {"pause_ms":0,"outcome":"hook","stream_count":0,"hook_count":1,"messages":[{
//   "stream_count":0,"hook_count":1,"outcome":"hook"}],"stream_in_send_order":null,...}
std::string json_line(const RunRecord& record);

// An SVG picture: a title, a line with the runs per pause and `caption` (the product and
// its fault mode), a key, and a stacked bar per pause, each part labelled with its
// outcome and count where it has room. It is as wide as its longest text needs.
std::string svg_picture(const std::vector<PauseTally>& tallies, const std::string& caption);

// The progress line's parts, shown on a terminal while the sweep runs.
struct Progress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t not_exactly_once = 0;
  // The pause of the run under way.
  long long pause_ms = 0;
  std::chrono::seconds elapsed{0};
};

// The progress line without its line end, never longer than `columns` - 1 characters (so
// that it never wraps): the parts that do not fit are left out from the last, the count
// of runs is cut as a last resort. The time left is estimated from the time per run so
// far.
//   "37 of 600 runs, 0 not exactly once, pause 25 ms, 0:21 elapsed, about 5:20 left"
std::string progress_text(const Progress& progress, std::size_t columns);

// A rate as a percentage text: below 1% two decimals, else one: 0.00636 -> "0.64%".
std::string percent_text(double rate);

}  // namespace race_sweep
