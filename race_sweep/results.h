// The sweep's results so far, shared by its workers and an interruption: the tally of
// each pause, the timings of its runs, why runs could not tell, and how many listeners had
// to be ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "race_sweep/table.h"
#include "race_sweep/tally.h"

namespace race_sweep {

// Some measurements in ms: how many, their median (the mean of the two middle ones for an
// even count), 90th percentile (nearest rank) and maximum; all 0 for none.
//   {3, 1, 2} -> {3, 2, 3, 3};  {4, 1, 3, 2} -> {4, 2.5, 4, 4}
struct Spread {
  std::size_t count = 0;
  double median = 0;
  double p90 = 0;
  double max = 0;
};
Spread spread_of(std::vector<double> values);

// What the runs at one pause (or at all of them) showed.
struct PauseSummary {
  PauseTally tally;
  Spread run_ms;
  Spread hook_check_ms;
  // ms after the send ended: when the stream's reader read the token, and when
  // hook-check started and ended.
  Spread stream_read_ms;
  Spread hook_check_started_ms;
  Spread hook_check_ended_ms;
};

class Results {
 public:
  // `rows` name the table's rows, each by its pause and nemesis offset, with no runs yet.
  explicit Results(std::vector<PauseTally> rows);

  void add(const RunRecord& record);

  std::vector<PauseTally> tallies() const;
  // A summary per pause, and one of all runs together.
  std::vector<PauseSummary> summaries() const;
  PauseSummary overall() const;
  // Why runs could not tell, in the order the reasons first came.
  std::vector<Reason> reasons() const;
  // Runs whose listener had to be ended after its stop.
  std::size_t listener_ended() const;

 private:
  struct Samples {
    std::vector<double> run_ms, hook_check_ms, stream_read_ms, hook_check_started_ms,
        hook_check_ended_ms;
  };
  static PauseSummary summary_of(const PauseTally& tally, const Samples& samples);

  mutable std::mutex lock_;
  std::vector<PauseTally> tallies_;
  std::vector<Samples> samples_;
  std::vector<Reason> reasons_;
  std::size_t listener_ended_ = 0;
};

}  // namespace race_sweep
