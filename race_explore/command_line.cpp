// Reading race_explore's command line; every number in decimal digits, every error naming
// the option, the value and what was expected.
#include "race_explore/command_line.h"

#include <tuple>
#include <utility>

#include "stream_hook_race/text.h"

namespace race_explore {
namespace {

std::string help_text(std::string_view product) {
  return "Usage: race_explore [--depth 1|2 | --crash listener] [--jobs N] [--quiet-ms MS]\n"
         "                    [--json FILE] [--summary FILE] [--svg FILE]\n"
         "       race_explore --replay SCHEDULE [--runs N] [--quiet-ms MS] [--svg FILE]\n"
         "\n"
         "Runs the exactly-once race between the listener's stream and hook-check with every\n"
         "process of the product under a tracer that holds it at each visible operation (a\n"
         "file of the run's home opened, created, renamed, removed or written, or a write to\n"
         "the output the race reads) and releases one operation at a time: first in the\n"
         "baseline order (the listener first), then with each constraint \"hold the listener\n"
         "before its i-th operation until hook-check has done its j-th (or has ended)\", and the\n"
         "same the other way round. Each schedule is one run, classified as a sweep classifies\n"
         "a run; a violation is named by the two operations that raced.\n"
         "\n"
         "Options (each at most once; numbers in decimal digits):\n"
         "  --depth N        1: each constraint alone (default); 2: every pair of them too\n"
         "  --jobs N         schedules at the same time, 1 to 64 (default 1), each in its own\n"
         "                   home; the order within each is the schedule's, whatever the load\n"
         "  --quiet-ms MS    how long every process must be quiet before the next operation is\n"
         "                   released, 1 to 10000 (default 30, three listener pulses; less than\n"
         "                   one pulse, 10 ms, makes the order depend on timing)\n"
         "  --crash listener instead of the constraints, the listener ended with all it\n"
         "                   started just before each of its operations from the send's\n"
         "                   first on, the run going on without it (written L21!)\n"
         "  --replay SCHED   runs one schedule (\"baseline\", or constraints such as L5<H2\n"
         "                   joined by commas) instead of exploring\n"
         "  --runs N         with --replay, how many times, 1 to 1000 (default 1)\n"
         "  --operations     with --replay, each run's operations in the order released\n"
         "  --json FILE      a JSON line with the conditions, then one per schedule (its\n"
         "                   outcome, counts and operations), then one with the verdict\n"
         "  --summary FILE   one JSON document: the conditions, the counts, the verdict and\n"
         "                   each violation's cause, first schedule and replay command\n"
         "  --svg FILE       a picture of the first violation's first schedule (with --replay,\n"
         "                   of the first run; with no violation, of the baseline): a lane per\n"
         "                   process, its operations in the order released, the racing pair\n"
         "                   and the deliveries of the token marked\n"
         "  --help           this text\n"
         "  --version        the version\n"
         "\n"
         "Product: " +
         std::string(product) +
         "\n"
         "\n"
         "Exit status: 0 when no schedule broke exactly-once; 101 when one did; 2 for a bad\n"
         "command line, or a product the tracer could not control or whose runs could not\n"
         "tell.\n";
}

CommandLineExit error(const std::string& message) {
  return {.text = "race_explore: " + message + "\n", .status = 2};
}

}  // namespace

std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& arguments, std::string_view product) {
  const std::vector<std::string> names = {"--depth", "--jobs", "--quiet-ms", "--replay", "--runs",
                                          "--crash", "--json", "--summary",  "--svg"};
  auto read = stream_hook_race::read_options("race_explore", arguments, names, {"--operations"});
  if (auto* failed = std::get_if<CommandLineExit>(&read)) return *failed;
  const stream_hook_race::GivenOptions& given = std::get<stream_hook_race::GivenOptions>(read);
  if (given.help) return CommandLineExit{help_text(product), 0};
  if (given.version) return CommandLineExit{"race_explore " RACE_EXPLORE_VERSION "\n", 0};
  const bool operations = given.flags[0];
  const auto value = [&given](int i) -> const std::string* {
    return given.values[i] ? &*given.values[i] : nullptr;
  };
  Settings settings;
  long long quiet = settings.quiet.count();
  long long depth = 1;
  long long jobs = 1;
  long long runs = 1;
  for (auto [index, low, high, number] :
       {std::tuple{0, 1LL, 2LL, &depth}, std::tuple{1, 1LL, 64LL, &jobs},
        std::tuple{2, 1LL, 10000LL, &quiet}, std::tuple{4, 1LL, 1000LL, &runs}}) {
    const std::string* text = value(index);
    if (text == nullptr) continue;
    const auto number_given = stream_hook_race::decimal_in_range(*text, low, high);
    if (!number_given) {
      return error(std::string(names[index]) + ": '" + *text + "' is not a whole number from " +
                   std::to_string(low) + " to " + std::to_string(high));
    }
    *number = *number_given;
  }
  settings.depth = static_cast<std::size_t>(depth);
  settings.jobs = static_cast<std::size_t>(jobs);
  settings.quiet = std::chrono::milliseconds(quiet);
  settings.runs = static_cast<std::size_t>(runs);
  if (const std::string* text = value(3)) {
    settings.replay = parse_schedule(*text);
    if (!settings.replay) {
      return error("--replay: '" + *text +
                   "' is not a schedule; expected baseline, or constraints such as L5<H2 "
                   "joined by commas");
    }
  }
  if (value(4) != nullptr && !settings.replay) return error("--runs needs --replay");
  if (operations && !settings.replay) return error("--operations needs --replay");
  const std::pair<int, std::string*> outputs[] = {
      {6, &settings.json_path}, {7, &settings.summary_path}, {8, &settings.svg_path}};
  for (const auto& [index, path] : outputs) {
    const std::string* text = value(index);
    if (text == nullptr) continue;
    if (text->empty()) return error(std::string(names[index]) + " needs a file name");
    for (const auto& [earlier, earlier_path] : outputs) {
      if (earlier < index && *earlier_path == *text) {
        return error(names[earlier] + " and " + names[index] + " name the same file, " + *text);
      }
    }
    *path = *text;
  }
  if (const std::string* text = value(5)) {
    if (*text != "listener") {
      return error("--crash: '" + *text + "' is not a process to crash; expected listener");
    }
    if (settings.replay) return error("--crash does not go with --replay");
    if (value(0) != nullptr) return error("--crash does not go with --depth");
    settings.crash_listener = true;
  }
  settings.operations = operations;
  if (value(0) != nullptr && settings.replay) return error("--depth does not go with --replay");
  return settings;
}

}  // namespace race_explore
