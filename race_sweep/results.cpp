// Gathering the runs' outcomes and timings as they end.
#include "race_sweep/results.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace race_sweep {

// Collects finished runs under one lock and works out their statistics only when asked. add files
// each record in its row's tally and in the samples at the same index, and the readers return
// copies made under that lock. The summaries then reduce the samples here, on a copy that can be
// sorted while the stored order stays as it was. The lock is not recursive, so a method that holds
// it must not call another that takes it.
Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t count = values.size();
  const double median =
      count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
  // Nearest rank: the smallest value at or above which 90% of them lie.
  const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(count)));
  // With at least one value the rank is at least 1, so the index cannot wrap below zero. For 11
  // values the rank is ceil(9.9) = 10, which is values[9].
  return {.count = count, .median = median, .p90 = values[rank - 1], .max = values.back()};
}

// samples_ takes its size from tallies_, since rows has been moved from by then; this needs
// tallies_ to stay declared before samples_.
Results::Results(std::vector<PauseTally> rows)
    : tallies_(std::move(rows)), samples_(tallies_.size()) {}

void Results::add(const RunRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  for (std::size_t i = 0; i < tallies_.size(); ++i) {
    // A record that matches no row enters no tally or samples, but the steps after the loop still
    // count its listener and its reason.
    if (tallies_[i].pause != record.pause || tallies_[i].offset != record.offset) continue;
    tallies_[i].count(record);
    Samples& samples = samples_[i];
    samples.run_ms.push_back(record.run_ms);
    // The start is unset when a run ended before hook-check, so these three lists can be shorter
    // than run_ms.
    if (record.hook_check_started_ms) {
      samples.hook_check_ms.push_back(record.hook_check_ms);
      samples.hook_check_started_ms.push_back(*record.hook_check_started_ms);
      samples.hook_check_ended_ms.push_back(*record.hook_check_started_ms + record.hook_check_ms);
    }
    if (record.stream_read_ms) samples.stream_read_ms.push_back(*record.stream_read_ms);
    break;
  }
  if (record.listener_ended) ++listener_ended_;
  if (record.outcome != Outcome::other) return;
  auto reason = std::find_if(reasons_.begin(), reasons_.end(),
                             [&](const Reason& known) { return known.message == record.message; });
  // insert may move the list's storage, so the iterator it returns replaces the old one.
  if (reason == reasons_.end()) reason = reasons_.insert(reasons_.end(), {record.message});
  ++reason->runs;
  const long long pause = record.pause.count();
  // Keeps the pauses sorted and free of duplicates: 25 goes between 0 and 50, and a second 25
  // changes nothing.
  const auto place = std::lower_bound(reason->pauses.begin(), reason->pauses.end(), pause);
  if (place == reason->pauses.end() || *place != pause) reason->pauses.insert(place, pause);
}

std::vector<PauseTally> Results::tallies() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tallies_;
}

// Takes no lock itself, because its callers already hold it.
PauseSummary Results::summary_of(const PauseTally& tally, const Samples& samples) {
  return {.tally = tally,
          .run_ms = spread_of(samples.run_ms),
          .hook_check_ms = spread_of(samples.hook_check_ms),
          .stream_read_ms = spread_of(samples.stream_read_ms),
          .hook_check_started_ms = spread_of(samples.hook_check_started_ms),
          .hook_check_ended_ms = spread_of(samples.hook_check_ended_ms)};
}

std::vector<PauseSummary> Results::summaries() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<PauseSummary> summaries;
  for (std::size_t i = 0; i < tallies_.size(); ++i) {
    summaries.push_back(summary_of(tallies_[i], samples_[i]));
  }
  return summaries;
}

PauseSummary Results::overall() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The raw samples are pooled because medians of rows cannot be combined: {1, 1, 1} and {9} have
  // medians 1 and 9, but together 1.
  Samples all;
  for (const Samples& samples : samples_) {
    // A list added to Samples must be named here too, or it stays empty in the overall summary.
    for (auto member : {&Samples::run_ms, &Samples::hook_check_ms, &Samples::stream_read_ms,
                        &Samples::hook_check_started_ms, &Samples::hook_check_ended_ms}) {
      (all.*member).insert((all.*member).end(), (samples.*member).begin(), (samples.*member).end());
    }
  }
  return summary_of(sum_of(tallies_), all);
}

std::vector<Reason> Results::reasons() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reasons_;
}

std::size_t Results::listener_ended() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listener_ended_;
}

}  // namespace race_sweep
