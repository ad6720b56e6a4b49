// race_sweep's command line: its settings, read strictly (decimal digits only, lists
// without gaps or repeats, each option once), its help and its version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "race_sweep/plan.h"
#include "stream_hook_race/command_options.h"
#include "stream_hook_race/text.h"

namespace race_sweep {

// The plan of the sweep, and where its outputs go.
struct Settings : SweepPlan {
  // Output files; "-" is standard output (for one of them at most), empty is none.
  std::string json_path;
  std::string svg_path;
  std::string summary_path;
};

// What the command line asks for instead of a sweep: a text for stdout and status 0
// (--help, --version), or an error line for stderr and status 2.
using stream_hook_race::CommandLineExit;

// Reads the arguments after the program name. `product` is the product path compiled in,
// which the help names.
//   {"--runs", "30", "--pauses", "0,5"} -> Settings{{.runs = 30, .pauses = {0, 5}}}
//   {"--runs", "010"} -> Settings{{.runs = 10}}: decimal digits only
//   {"--pauses", "5,5"} -> CommandLineExit{"race_sweep: --pauses: 5 is given twice\n", 2}
std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& arguments, std::string_view product);

// Numbers on the command line are read as every program of the race reads them.
using stream_hook_race::decimal_in_range;

}  // namespace race_sweep
