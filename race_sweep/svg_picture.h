// The stacked bar picture of a sweep: how each run delivered, per pause.
#pragma once

#include <string>
#include <vector>

#include "race_sweep/tally.h"

namespace race_sweep {

// An SVG picture: a title, a line with the runs per pause and `caption` (the product and
// its fault mode), a key, and a stacked bar per pause, each part labelled with its
// outcome and count where it has room. It is as wide as its longest text needs.
std::string svg_picture(const std::vector<PauseTally>& tallies, const std::string& caption);

}  // namespace race_sweep
