// race_sweep's command line: its settings, read strictly (decimal digits only, lists
// without gaps or repeats, each option once), its help and its version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "race_sweep/plan.h"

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
struct CommandLineExit {
  std::string text;
  int status = 0;
};

// Reads the arguments after the program name. `product` is the product path compiled in,
// which the help names.
//   {"--runs", "30", "--pauses", "0,5"} -> Settings{{.runs = 30, .pauses = {0, 5}}}
//   {"--runs", "010"} -> Settings{{.runs = 10}}: decimal digits only
//   {"--pauses", "5,5"} -> CommandLineExit{"race_sweep: --pauses: 5 is given twice\n", 2}
std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& arguments, std::string_view product);

// A whole number written in decimal digits only (no sign, no blank, no 0x), from `low` to
// `high`; nothing otherwise.
//   ("010", 0, 100) -> 10;  ("0x10", 0, 100) -> none;  ("", 0, 1) -> none
std::optional<long long> decimal_in_range(std::string_view text, long long low, long long high);

}  // namespace race_sweep
