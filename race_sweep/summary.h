// What a sweep records for a later reader: the conditions it ran under (the first JSON
// line, and the summary document's head), the summary document, and the race window's
// table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "race_sweep/plan.h"
#include "race_sweep/results.h"

namespace race_sweep {

struct Conditions {
  std::string product;
  // JOX_STANDIN_FAULT, when set.
  std::optional<std::string> fault;
  // What the sweep was asked to run.
  SweepPlan plan;
  // Wall-clock UTC times (utc_text); `ended` is empty until the sweep ends.
  std::string started;
  std::string ended;
  unsigned processors = 0;
  std::optional<std::array<double, 3>> load_average;
};

// The JSON line ahead of the runs' lines, with its line end:
//   {"record":"sweep","product":"/x/jox","fault":null,"runs":100,"pauses":[0,10],...}
std::string sweep_line(const Conditions& conditions);

// The JSON line after the runs' lines, once the sweep has ended (not when interrupted),
// with its line end: what the conditions line, written before the runs, cannot hold.
//   {"record":"end","ended":"2026-12-16T20:00:01.000Z","finished_runs":4,
//   "exactly_once":true,"race_exercised":false,"deliveries":{"stream":4,"hook":0},
//   "verdict":"exactly once in all 4 runs"}
std::string end_line(const std::string& ended, const PauseTally& all);

// How the sweep ended, for the summary.
struct SweepEnd {
  std::size_t planned_runs = 0;
  bool interrupted = false;
  // Whether an output could not be written (which ended the sweep early).
  bool write_failed = false;
};

// The summary: one JSON document, with its line end, holding the conditions, how the
// sweep ended, its verdict and whether the race was run at all (each side delivered), and
// per pause (and for all) the count of each outcome, the messages each side delivered, the
// violation rate with its 95% Wilson score interval and the timings' spreads.
std::string summary_document(const Conditions& conditions, const SweepEnd& end,
                             const std::vector<PauseSummary>& pauses, const PauseSummary& all);

// Where the race window lies, per pause: when the stream's reader read the token and when
// hook-check started and ended, in ms after the send ended (median / 90th percentile):
//   race window, ms after the send ended (median / 90th percentile):
//   pause ms   stream read  hook-check start  hook-check end
//          0     8.1 / 9.9         0.1 / 0.1       4.0 / 4.9
// With a nemesis, the rows are labelled "pause/offset" ("0/100").
std::string window_text(const std::vector<PauseSummary>& pauses);

}  // namespace race_sweep
