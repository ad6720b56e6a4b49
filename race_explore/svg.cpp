// The lane diagram: which run to show and what its captions say.
#include "race_explore/svg.h"

#include <algorithm>
#include <filesystem>

#include "harness/machine_report.h"
#include "platform/utf8.h"
#include "race_explore/explore.h"
#include "race_explore/report.h"
#include "race_explore/svg_drawing.h"

namespace race_explore {
namespace {

// Chooses the run a picture shows, writes its title and caption, and hands both to draw_picture().
// An exploration shows its first violation, or the baseline when there is none; a replay shows its
// own run, without a racing pair. The Picture only points at the caller's run, which must live
// until the drawing returns.
std::string title_of(const std::string& product, const ScheduleResult& run) {
  return product + ": " + schedule_text(run.schedule) + ", " +
         std::string(stream_hook_race::outcome_name(run.outcome)) + " (stream " +
         std::to_string(run.stream_count) + ", hook " + std::to_string(run.hook_count) + ")" +
         (run.infeasible ? ", infeasible" : "");
}

}  // namespace

std::string xml_text(const std::string& text) {
  std::string kept;
  for (const char c : platform::decode_utf8_lossy(text)) {
    // No XML 1.0 document can hold a control character, not even as a reference.
    if (static_cast<unsigned char>(c) < 0x20) {
      kept += "\xEF\xBF\xBD";
    } else {
      kept += c;
    }
  }
  std::string escaped;
  // Apostrophes are replaced after the other escapes, so the & of "&apos;" is not escaped again:
  // "it's" becomes "it&apos;s".
  for (const char c : harness::xml_attribute(kept)) {
    if (c == '\'') {
      escaped += "&apos;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string product_label(const Conditions& conditions) {
  std::string label = std::filesystem::path(conditions.product).filename().string();
  if (!conditions.fault.empty()) label += ", JOX_STANDIN_FAULT=" + conditions.fault;
  return label;
}

std::string exploration_svg(const std::string& product, const ScheduleResult& baseline,
                            const ScheduleResult* first_violation, std::size_t schedules) {
  if (first_violation == nullptr) {
    return draw_picture({.title = title_of(product, baseline),
                         .caption = "no schedule broke exactly-once (" + std::to_string(schedules) +
                                    (schedules == 1 ? " schedule" : " schedules") +
                                    "): the baseline is shown",
                         .run = &baseline});
  }
  const ScheduleResult& run = *first_violation;
  const bool crash = has_crash_point(run.schedule);
  Picture picture{.title = title_of(product, run), .run = &run};
  // The pair is found by comparing both runs' operations, so neither may be a copy whose
  // operations were cleared, as those SoFar keeps are. A crash point has no pair to look for.
  if (!crash) picture.pair = racing_pair(baseline.operations, run.operations);
  // With neither a crash point nor a pair, the cause stands alone without a prefix.
  picture.caption = (crash          ? "crash point: "
                     : picture.pair ? "racing pair: "
                                    : "") +
                    violation_cause(baseline, run);
  return draw_picture(picture);
}

std::string replay_svg(const std::string& product, const ScheduleResult& run) {
  std::string caption = "a replay: the run delivered exactly once";
  // The caption set above stays for an outcome that is not both, neither or other.
  if (run.violates()) {
    caption =
        "a replay: the run broke exactly-once (an exploration names its racing pair against "
        "the baseline)";
  } else if (run.outcome == Outcome::other) {
    caption = "a replay: the run could not tell: " + run.message;
  }
  return draw_picture({.title = title_of(product, run), .caption = caption, .run = &run});
}

}  // namespace race_explore
