// Counting runs and messages, and the Wilson score bound.
#include "race_sweep/tally.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace race_sweep {

namespace {

// One more of `outcome` in a tally that counts stream, hook, both and neither; `other`
// counts in none of them.
template <typename Tally>
void count_delivery(Tally& tally, Outcome outcome) {
  // Works for both tally types because they use the same names for these four counters.
  switch (outcome) {
    case Outcome::stream: ++tally.stream; break;
    case Outcome::hook: ++tally.hook; break;
    case Outcome::both: ++tally.both; break;
    case Outcome::neither: ++tally.neither; break;
    case Outcome::other: break;
  }
}

}  // namespace

void MessageTally::count(const MessageRecord& message) {
  count_delivery(*this, message.outcome);
  // The sides are counted from the message's own counts, apart from its outcome: counts of 1 and 1
  // add one to both sides but one outcome only, so the two side totals together can exceed
  // messages().
  if (message.stream_count > 0) ++delivered_by_stream;
  if (message.hook_count > 0) ++delivered_by_hook;
}

void MessageTally::count(Outcome outcome) {
  // The comparisons become counts of 1 or 0; neither and other give 0 on both sides, and other
  // thus changes nothing in this tally.
  count(MessageRecord{.stream_count = outcome == Outcome::stream || outcome == Outcome::both,
                      .hook_count = outcome == Outcome::hook || outcome == Outcome::both,
                      .outcome = outcome});
}

// A counter added to the struct must be added here as well, or the sums would silently leave it
// out; sum_of needs the same care for PauseTally.
MessageTally& MessageTally::operator+=(const MessageTally& more) {
  stream += more.stream;
  hook += more.hook;
  both += more.both;
  neither += more.neither;
  delivered_by_stream += more.delivered_by_stream;
  delivered_by_hook += more.delivered_by_hook;
  return *this;
}

void PauseTally::count_run(Outcome outcome) {
  // Counted whatever the outcome, so `runs` stays at least as large as `other` and the unsigned
  // subtraction in judged() cannot wrap.
  ++runs;
  if (outcome == Outcome::other) ++other;
  count_delivery(*this, outcome);
}

void PauseTally::count(Outcome outcome) {
  count_run(outcome);
  messages.count(outcome);
}

void PauseTally::count(const RunRecord& run) {
  count_run(run.outcome);
  // Leaving here keeps the messages and the order of a run that could not tell out of the tally;
  // it shows in `runs` and `other` alone.
  if (run.outcome == Outcome::other) return;
  for (const MessageRecord& message : run.messages) messages.count(message);
  // An empty optional counts for neither order; the condition picks which of the two counters is
  // raised.
  if (run.stream_in_send_order) ++(*run.stream_in_send_order ? in_send_order : out_of_send_order);
}

PauseTally sum_of(const std::vector<PauseTally>& tallies) {
  PauseTally all;
  for (const PauseTally& tally : tallies) {
    all.runs += tally.runs;
    all.stream += tally.stream;
    all.hook += tally.hook;
    all.both += tally.both;
    all.neither += tally.neither;
    all.other += tally.other;
    all.messages += tally.messages;
    all.in_send_order += tally.in_send_order;
    all.out_of_send_order += tally.out_of_send_order;
  }
  return all;
}

namespace {

// The centre of the Wilson score interval and its half width, both already divided by
// 1 + z^2/n.
std::pair<double, double> wilson_interval(std::size_t successes, std::size_t trials, double z) {
  // `trials` must not be 0, as it divides here; both callers return before that.
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = z * z;
  const double scale = 1 + z2 / n;
  // For 0 of 100 the scale is 1.0384, and centre and half width are both 0.0185, so the upper
  // bound is 0.037. The z2 term under the root keeps the width above 0 even when p is 0 or 1.
  return {(p + z2 / (2 * n)) / scale, z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / scale};
}

}  // namespace

double wilson_upper_bound(std::size_t successes, std::size_t trials, double z) {
  if (trials == 0) return 1.0;
  const auto [centre, spread] = wilson_interval(successes, trials, z);
  // For 10 of 10 the exact end is 1, which rounding could overstep.
  return std::min(1.0, centre + spread);
}

double wilson_lower_bound(std::size_t successes, std::size_t trials, double z) {
  // With no successes the exact end is 0; returning it directly avoids a tiny remainder from
  // rounding.
  if (trials == 0 || successes == 0) return 0.0;
  const auto [centre, spread] = wilson_interval(successes, trials, z);
  return std::max(0.0, centre - spread);
}

}  // namespace race_sweep
