// The drawing of race_explore's lane diagram (svg.h chooses what it shows).
#pragma once

#include <optional>
#include <string>

#include "race_explore/explore.h"
#include "race_explore/traced_run.h"

namespace race_explore {

// What one picture shows: a title, a caption under it, the run, and its racing pair.
struct Picture {
  std::string title;
  std::string caption;
  const ScheduleResult* run = nullptr;
  std::optional<RacingPair> pair;
};

// The SVG document: a lane per process of the run, labelled by role and key, its
// operations down the page one a row in the order they were released, each with its text
// and result; the racing pair's boxes highlighted (class "op racing") with an arrow from
// the first to the second; each delivery of the token marked with a diamond (class
// "delivery"); a legend at the foot.
std::string draw_picture(const Picture& picture);

}  // namespace race_explore
