// The command line of a program that runs the race (race_sweep, race_explore), read the one
// way they all read it: each option's value as given (text, which the program checks
// itself, so that every error can name the value and what was expected), an option given
// twice refused, and a value such as /srv/out/summary.json a path, on Windows too, never an
// option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace stream_hook_race {

// What the command line asks for instead of its work: a text for stdout and status 0
// (--help, --version), or an error line for stderr and status 2.
struct CommandLineExit {
  std::string text;
  int status = 0;
};

// The options as given: --help and --version, each option of `valued` with its value (an
// empty one too) or nothing, and each of `flags` as set or not, in the order named.
struct GivenOptions {
  bool help = false;
  bool version = false;
  std::vector<std::optional<std::string>> values;
  std::vector<bool> flags;
};

// Reads `arguments` (those after the program's name); a bad one, or an option given twice,
// gives the error "<program>: <what> (see --help)" or "<program>: --runs is given twice".
//   ("race_sweep", {"--runs", "3"}, {"--runs", "--jobs"}, {}) -> values {"3", none}
std::variant<GivenOptions, CommandLineExit> read_options(std::string_view program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& valued,
                                                         const std::vector<std::string>& flags);

}  // namespace stream_hook_race
