// Outcome names, counting runs, and the Wilson score bound.
#include "race_sweep/outcome.h"

#include <cmath>

namespace race_sweep {

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::stream: return "stream";
    case Outcome::hook: return "hook";
    case Outcome::both: return "both";
    case Outcome::neither: return "neither";
    case Outcome::other: break;
  }
  return "other";
}

void PauseTally::count(Outcome outcome) {
  ++runs;
  switch (outcome) {
    case Outcome::stream: ++stream; break;
    case Outcome::hook: ++hook; break;
    case Outcome::both: ++both; break;
    case Outcome::neither: ++neither; break;
    case Outcome::other: ++other; break;
  }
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
  }
  return all;
}

double wilson_upper_bound(std::size_t successes, std::size_t trials, double z) {
  if (trials == 0) return 1.0;
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = z * z;
  const double centre = p + z2 / (2 * n);
  const double spread = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  return std::min(1.0, (centre + spread) / (1 + z2 / n));
}

}  // namespace race_sweep
