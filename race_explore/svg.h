// A picture of one run for a reader: an SVG document with a lane per process and the run's
// visible operations down the page in the order they were released, the racing pair and
// the deliveries of the token marked. Self-contained: no script, no font or file of its own.
#pragma once

#include <string>
#include <vector>

#include "race_explore/json_output.h"
#include "race_explore/traced_run.h"

namespace race_explore {

// The product as the picture's title names it: its program's file name, and the stand-in's
// fault mode when one is set:
//   {.product = "/b/jox", .fault = "check-then-act"} -> "jox, JOX_STANDIN_FAULT=check-then-act"
std::string product_label(const Conditions& conditions);

// The picture of an exploration: `first_violation`, the first schedule of the first
// violation as the report groups them (with its operations), with its racing pair or crash
// point; or, when no schedule broke exactly-once (null), the baseline with a caption that
// says so of the `schedules` run.
std::string exploration_svg(const std::string& product, const ScheduleResult& baseline,
                            const ScheduleResult* first_violation, std::size_t schedules);

// The picture of a replay's first run. A replay has no baseline, so no racing pair: its
// caption says how the run came out.
std::string replay_svg(const std::string& product, const ScheduleResult& run);

// `text` fit for an XML text node or attribute value: well-formed UTF-8 (each ill-formed
// part as U+FFFD), each control character as U+FFFD, and & < > " ' as references.
//   "a<&\"b" -> "a&lt;&amp;&quot;b"
std::string xml_text(const std::string& text);

}  // namespace race_explore
