// Reading race_explore's command line; every number in decimal digits, every error naming
// the option, the value and what was expected.
#include "race_explore/command_line.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "stream_hook_race/text.h"

namespace race_explore {
namespace {

// The ranges and defaults in this text are written out by hand, while parse_command_line keeps its
// own in its table of numbers and its initial values, so a change to one needs the same change to
// the other. The product is turned into a std::string because a string literal and a string_view
// cannot be joined with +.
std::string help_text(std::string_view product) {
  return "Usage: race_explore [--depth 1|2 | --crash listener [--restart]] [--jobs N]\n"
         "                    [--quiet-ms MS] [--shard K/N] [--time real|virtual]\n"
         "                    [--json FILE] [--summary FILE] [--svg FILE] [--all]\n"
         "       race_explore --replay SCHEDULE [--restart] [--runs N] [--operations]\n"
         "                    [--quiet-ms MS] [--time real|virtual] [--svg FILE]\n"
         "       race_explore --merge SUMMARY... [--summary FILE]\n"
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
         "  --time virtual   the product reads a virtual clock that moves only while every\n"
         "                   process waits, and its sleeps cost no real time; the quiet time\n"
         "                   is measured on that clock (default real); a product that sets a\n"
         "                   timer or waits with a timeout cannot tell\n"
         "  --crash listener instead of the constraints, the listener ended with all it\n"
         "                   started just before each of its operations from the send's\n"
         "                   first on, the run going on without it (written L21!)\n"
         "  --restart        with --crash listener (or a replayed crash point), a new\n"
         "                   listener started in the same home right after the crash, traced\n"
         "                   too; the message is counted over both listeners' streams\n"
         "  --all            explores the schedules even when the baseline itself breaks\n"
         "                   exactly-once (by default the exploration ends there, with the\n"
         "                   baseline's cause: each side's delivery and what it last read)\n"
         "  --replay SCHED   runs one schedule (\"baseline\", or constraints such as L5<H2\n"
         "                   joined by commas) instead of exploring\n"
         "  --runs N         with --replay, how many times, 1 to 1000 (default 1)\n"
         "  --operations     with --replay, each run's operations in the order released\n"
         "  --shard K/N      counts the K-th of N parts of the list of schedules (schedule i, the\n"
         "                   baseline 0, in part (i mod N) + 1), for N machines to share one\n"
         "                   exploration, N up to 1000. Every part runs the baseline and all of\n"
         "                   depth 1, from which the list is found, and counts only its own;\n"
         "                   the depth-2 pairs and the crash points run in their part alone:\n"
         "                   at depth 1 a part saves no time\n"
         "  --merge SUMMARY...  no run: the parts' --summary files (the arguments up to the\n"
         "                   next option), checked to be the parts of one exploration and\n"
         "                   reported, with the exit status, as that exploration unsharded\n"
         "  --json FILE      a JSON line with the conditions, then one per schedule (its\n"
         "                   outcome, counts and operations), then one with the verdict\n"
         "  --summary FILE   one JSON document: the conditions, the counts, the verdict and\n"
         "                   each violation's cause, first schedule and replay command, and\n"
         "                   each schedule's outcome for a merge; with --merge, the whole's\n"
         "                   summary\n"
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

// Adds the program's name and the final newline, so callers pass a bare message. Status 2 is the
// one the help text gives for a bad command line.
CommandLineExit error(const std::string& message) {
  return {.text = "race_explore: " + message + "\n", .status = 2};
}

// The arguments without --merge's files, and those files (nothing without --merge): every
// argument after --merge up to the next option.
std::pair<std::vector<std::string>, std::optional<std::vector<std::string>>> split_merge(
    const std::vector<std::string>& arguments) {
  // For example, "--merge a b --summary c" gives the rest "--merge --summary c" and the files "a"
  // and "b". The option parser takes --merge as a plain flag and does not see the file names.
  std::vector<std::string> rest;
  std::optional<std::vector<std::string>> files;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    rest.push_back(arguments[at]);
    // Only the first --merge gathers files. A second one stays in the rest together with whatever
    // follows it, for the option parser to judge.
    if (arguments[at] != "--merge" || files) continue;
    // Engaged before any file is found, so --merge with nothing after it gives an empty list
    // rather than no list; the caller tells the two apart.
    files.emplace();
    // Only two dashes end the list, so a name such as "-old" still counts as a file. The inner
    // step leaves `at` on the last file taken, and the outer loop then goes on with the option
    // after it.
    while (at + 1 < arguments.size() && !arguments[at + 1].starts_with("--")) {
      files->push_back(arguments[++at]);
    }
  }
  return {rest, files};
}

}  // namespace

// Returns at the first error, so the order of the checks decides which message a command line with
// several mistakes gets. Values are read before the combinations that depend on them: --replay
// before --runs, --operations and --all, and both --replay and --crash before --restart.
std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& all_arguments, std::string_view product) {
  const auto [arguments, merge] = split_merge(all_arguments);
  // The position in this list is the option's number in everything below: value(3) is --replay,
  // value(8) is --shard. A new name belongs at the end, or every index after it shifts. The flags
  // are numbered the same way in their own list: 0 --operations, 1 --merge, 2 --restart, 3 --all.
  const std::vector<std::string> names = {"--depth", "--jobs",  "--quiet-ms", "--replay",
                                          "--runs",  "--crash", "--json",     "--summary",
                                          "--shard", "--time",  "--svg"};
  auto read = stream_hook_race::read_options("race_explore", arguments, names,
                                             {"--operations", "--merge", "--restart", "--all"});
  if (auto* failed = std::get_if<CommandLineExit>(&read)) return *failed;
  // A reference into `read`, as are the pointers value() hands out, so `read` has to stay alive
  // and unchanged until the settings are filled.
  const stream_hook_race::GivenOptions& given = std::get<stream_hook_race::GivenOptions>(read);
  // Answered before the values and combinations are checked below, so --help together with --jobs
  // 0 still prints the text and exits with 0.
  if (given.help) return CommandLineExit{help_text(product), 0};
  if (given.version) return CommandLineExit{"race_explore " RACE_EXPLORE_VERSION "\n", 0};
  const bool operations = given.flags[0];
  const bool restart = given.flags[2];
  // Null means the option was not given; an option given with an empty text yields a pointer to an
  // empty string, which the checks below can still refuse.
  const auto value = [&given](int i) -> const std::string* {
    return given.values[i] ? &*given.values[i] : nullptr;
  };
  Settings settings;
  settings.all = given.flags[3];
  // The numbers start at their defaults, and the loop overwrites only those whose option was
  // given. They share one type so that a single table can point at all of them.
  long long quiet = settings.quiet.count();
  long long depth = 1;
  long long jobs = 1;
  long long runs = 1;
  // Each row holds the option's index, its lowest and highest value and where the number goes. The
  // LL suffixes give all rows the same tuple type, which the braced list needs in order to
  // compile. Index 3 is skipped because --replay takes a schedule, not a number.
  for (auto [index, low, high, number] :
       {std::tuple{0, 1LL, 2LL, &depth}, std::tuple{1, 1LL, 64LL, &jobs},
        std::tuple{2, 1LL, 10000LL, &quiet}, std::tuple{4, 1LL, 1000LL, &runs}}) {
    const std::string* text = value(index);
    if (text == nullptr) continue;
    // With --jobs 65 the range is 1 to 64, so the message reads "--jobs: '65' is not a whole
    // number from 1 to 64".
    const auto number_given = stream_hook_race::decimal_in_range(*text, low, high);
    if (!number_given) {
      return error(std::string(names[index]) + ": '" + *text + "' is not a whole number from " +
                   std::to_string(low) + " to " + std::to_string(high));
    }
    *number = *number_given;
  }
  // The casts to an unsigned type lose nothing: each number is either its default of 1 or was
  // checked to be at least 1.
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
  // Tests whether the option was given, not its value, so --runs 1 without --replay is refused
  // although 1 is the default.
  if (value(4) != nullptr && !settings.replay) return error("--runs needs --replay");
  if (operations && !settings.replay) return error("--operations needs --replay");
  if (settings.all && settings.replay) return error("--all does not go with --replay");
  // Listed by rising index, which the inner loop relies on: when a path is compared, those with a
  // lower index are already stored.
  const std::pair<int, std::string*> outputs[] = {
      {6, &settings.json_path}, {7, &settings.summary_path}, {10, &settings.svg_path}};
  for (const auto& [index, path] : outputs) {
    const std::string* text = value(index);
    if (text == nullptr) continue;
    if (text->empty()) return error(std::string(names[index]) + " needs a file name");
    // With --json out --svg out, the row for index 10 finds "out" already stored by index 6 and
    // names both options. The names are compared as written.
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
    // An explicit --depth 1 is refused too, since crash points take the place of the constraints
    // that depth counts.
    if (value(0) != nullptr) return error("--crash does not go with --depth");
    settings.crash_listener = true;
  }
  if (const std::string* text = value(9)) {
    if (*text != "real" && *text != "virtual") {
      return error("--time: '" + *text + "' is not a time; expected real or virtual");
    }
    settings.virtual_time = *text == "virtual";
  }
  // A replayed schedule can carry its own crash point, and --restart then needs no --crash, which
  // would not go with --replay anyway. The schedule is looked at only when there is one.
  const bool replays_a_crash = settings.replay && has_crash_point(*settings.replay);
  if (restart && !settings.crash_listener && !replays_a_crash) {
    return error("--restart needs --crash listener, or a --replay with a crash point");
  }
  settings.restart = restart;
  settings.operations = operations;
  if (const std::string* text = value(8)) {
    const auto shard = parse_shard(*text);
    if (!shard) {
      return error(
          "--shard: '" + *text +
          "' is not a part K/N, whole numbers with 1 <= K <= N <= " + std::to_string(most_parts));
    }
    if (settings.replay) return error("--shard does not go with --replay");
    settings.shard = *shard;
  }
  if (merge) {
    if (merge->empty()) return error("--merge needs the parts' summary files");
    // Goes through all the named options and lets only --summary pass, so an option added to
    // `names` is refused with --merge unless it is exempted here. Values were checked earlier:
    // --merge a --jobs 0 is reported for its number, --merge a --jobs 2 for the combination.
    for (int index = 0; index < static_cast<int>(names.size()); ++index) {
      if (value(index) != nullptr && names[index] != "--summary") {
        return error("--merge does not go with " + names[index]);
      }
    }
    if (operations) return error("--merge does not go with --operations");
    if (restart) return error("--merge does not go with --restart");
    if (settings.all) return error("--merge does not go with --all");
    settings.merge = *merge;
  }
  // As with --runs, giving the option is what counts: --depth 1 beside --replay is an error
  // although it equals the default.
  if (value(0) != nullptr && settings.replay) return error("--depth does not go with --replay");
  return settings;
}

}  // namespace race_explore
