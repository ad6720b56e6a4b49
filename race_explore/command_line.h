// race_explore's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "race_explore/schedule.h"
#include "race_explore/shard.h"
#include "stream_hook_race/command_options.h"

namespace race_explore {

struct Settings {
  std::size_t depth = 1;
  std::size_t jobs = 1;
  std::chrono::milliseconds quiet{30};
  // Whether the product runs under virtual time (--time virtual) instead of real time.
  bool virtual_time = false;
  // A schedule to run again, `runs` times, instead of an exploration.
  std::optional<Schedule> replay;
  std::size_t runs = 1;
  // With a replay: each run's operations, in the order they were released.
  bool operations = false;
  // Whether the schedules are explored when the baseline itself breaks exactly-once (by
  // default the exploration ends with the baseline's cause).
  bool all = false;
  // The listener's crash points instead of the constraints.
  bool crash_listener = false;
  // A new listener started after each crash point (with --crash listener, or a replay of
  // a schedule with one).
  bool restart = false;
  // Output files (empty: none): a JSON line per schedule, the summary document, and the
  // picture of the first violation's schedule.
  std::string json_path;
  std::string summary_path;
  std::string svg_path;
  // The part of the list of schedules this run counts (--shard K/N; 1 of 1 when not given).
  Shard shard;
  // Summaries of the parts to merge instead of running anything (--merge).
  std::vector<std::string> merge;
};

// A text for stdout and status 0 (--help, --version), or an error line and status 2.
using stream_hook_race::CommandLineExit;

// Reads the arguments after the program name; `product` is the product path compiled in.
//   {"--depth", "2", "--jobs", "2"} -> Settings{2, 2, 30 ms}
//   {"--replay", "L5<H2", "--runs", "20"} -> a replay of L5<H2, 20 times
//   {"--merge", "1.json", "2.json", "--summary", "all.json"} -> a merge of two summaries
std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& arguments, std::string_view product);

}  // namespace race_explore
