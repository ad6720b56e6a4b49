// Reading race_sweep's command line: every value is checked the same strict way, and
// every error names the option, the value and what was expected.
#include "race_sweep/command_line.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace race_sweep {
namespace {

// Turns the argument list into Settings, or into the CommandLineExit that takes the sweep's place:
// the help, the version or the first error found. A shared reader first sorts the arguments into
// one optional text per option name; each text is then converted by decimal_in_range or
// pause_list, or compared with the words an option accepts. An option that is not given leaves its
// field as the plan's default has it. Rules that tie two options together are checked once the
// values they need are known.
constexpr long long most_runs = 1'000'000;
constexpr long long most_jobs = 64;
// One limit in ms for four things: the pauses, the nemesis offsets, the settle wait and the time
// pause-listener suspends for.
constexpr long long longest_pause = 60'000;
constexpr long long most_messages = 10'000;
constexpr long long most_senders = 64;

// Only the product path is filled in at run time. The limits and defaults are literal text, so a
// change to most_runs, or to the offset of 0 that a nemesis gets by default, has to be made here
// as well.
std::string help_text(std::string_view product) {
  return "Usage: race_sweep [--runs N] [--pauses MS,MS,...] [--jobs N] [--settle MS|ready]\n"
         "                  [--nemesis KIND [--offsets MS,MS,...]] [--messages K [--senders S]]\n"
         "                  [--watch MS] [--json FILE] [--summary FILE] [--svg FILE]\n"
         "\n"
         "Runs the exactly-once race between the listener's stream and hook-check N times for\n"
         "each pause between the send and hook-check, and counts how each run delivered: on\n"
         "the stream, through hook-check, both (a duplicate), neither (lost), or other (the\n"
         "run failed before it could tell).\n"
         "\n"
         "Options (each at most once; numbers in decimal digits):\n"
         "  --runs N       runs per pause, 1 to 1000000 (default 100)\n"
         "  --pauses LIST  pauses in ms, 0 to 60000, separated by commas, each once\n"
         "                 (default 0,10,25,50,100,200)\n"
         "  --jobs N       runs at the same time, 1 to 64 (default 1; more than 1 changes the\n"
         "                 timing being measured)\n"
         "  --settle MS    how long the listener settles before the send, 0 to 60000 ms\n"
         "                 (default 500, as in the test program)\n"
         "  --settle ready until its info.json holds a session id, then one 10 ms pulse\n"
         "  --nemesis KIND a fault in every run, at each offset after the send ended:\n"
         "                 pause-listener:MS  suspend the listener and all it started for MS\n"
         "                                    ms (1 to 60000), then resume it\n"
         "                 kill-listener      end the listener and all it started; the run\n"
         "                                    goes on, and its stop finds no listener\n"
         "                 restart-listener   end it, then start a new listener with the same\n"
         "                                    name in the same home; both streams count\n"
         "                 kill-hook-check    at the offset after hook-check started, end it\n"
         "                                    if still running and run it once more; both\n"
         "                                    runs count\n"
         "  --offsets LIST offsets of the nemesis in ms, 0 to 60000, as for --pauses\n"
         "                 (default 0); a row per pause and offset\n"
         "  --messages K   messages per run, 1 to 10000 (default 1), each with a token of its\n"
         "                 own; the pause and hook-check (run once) follow the last send.\n"
         "                 Each message is classified on its own, and a run counts as its\n"
         "                 worst message (stream, hook, both, neither, from best to worst)\n"
         "  --senders S    sends at a time, each its own child, 1 to 64 and at most K\n"
         "                 (default 1)\n"
         "  --watch MS     how long the stream is watched, after hook-check, for a message\n"
         "                 hook-check delivered, 0 to 2000 ms (default 2000, the stream's\n"
         "                 poll window): a listener that streams it within that time shows a\n"
         "                 duplicate; a shorter watch can miss one\n"
         "  --json FILE    a JSON line with the sweep's conditions, then one per run (a run\n"
         "                 that could not tell has its reason in \"message\"), and once the\n"
         "                 sweep has ended one with the messages each side delivered\n"
         "  --summary FILE one JSON document: the conditions, whether each side delivered\n"
         "                 (\"race_exercised\"), and per pause the counts, the violation rate\n"
         "                 with its 95% interval and the timings\n"
         "  --svg FILE     the outcomes per pause as an SVG picture in FILE\n"
         "                 (FILE - is standard output, for one of the three; the table then\n"
         "                 goes to standard error)\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "A run waits, besides the time the product's commands take: the settle (with --settle\n"
         "ready, until info.json holds a session id, then 10 ms), the pause, and after\n"
         "hook-check the stream's watch. The watch ends once the stream shows every message;\n"
         "a run in which hook-check delivered a message the stream has not shown waits the\n"
         "whole --watch, and a run with a message neither side delivered waits 2000 ms.\n"
         "pause-listener:MS holds a run until the listener is resumed.\n"
         "\n"
         "Product: " +
         std::string(product) +
         "\n"
         "\n"
         "After the table, standard error gives each reason runs could not tell, with how many\n"
         "runs gave it and at which pauses (and --json has it per run).\n"
         "With --messages above 1, a table of the messages follows the runs' table, and a\n"
         "line says in how many runs the stream showed the messages in the order their sends\n"
         "ended (reported, never a failure: a product may not promise an order).\n"
         "\n"
         "Exit status: 0 when every run delivered exactly once; 101 when a run did not, or\n"
         "could not tell, or an output file could not be written; 2 for a bad command line.\n";
}

// Builds the exit without printing it; main sends any text with a nonzero status to standard
// error. The program's name and the line end are added here, so callers pass neither.
CommandLineExit error(const std::string& message) {
  return {.text = "race_sweep: " + message + "\n", .status = 2};
}

std::string range_text(long long low, long long high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

// The times of a --pauses (or --offsets) value, or the error.
std::variant<std::vector<long long>, CommandLineExit> pause_list(std::string_view text,
                                                                 const std::string& option) {
  // The option's name serves only the messages; the limits and the parsing are the same for both
  // lists.
  const std::string what = option == "--pauses" ? "pauses" : "offsets";
  const std::string expected =
      "expected " + what + " in ms from " + range_text(0, longest_pause) + ", separated by commas";
  // Caught before the loop so that an empty value gets a message of its own; the loop would call
  // it an empty item.
  if (text.empty()) return error(option + ": the list is empty; " + expected);
  std::vector<long long> pauses;
  // The loop ends only after an item with no comma behind it. A trailing comma, as in "5,",
  // therefore starts one more item at the end of the text, which is empty and is refused.
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // With no comma left, `comma` is npos and the length is far more than remains, so substr stops
    // at the end of the text. For "0,25" the first pass takes "0" (start 0, comma 1) and the
    // second "25" (start 2).
    const std::string_view item = text.substr(start, comma - start);
    if (item.empty()) {
      return error(option + ": '" + std::string(text) + "' has an empty item; " + expected);
    }
    const std::optional<long long> pause = decimal_in_range(item, 0, longest_pause);
    if (!pause) {
      return error(option + ": '" + std::string(item) + "' is not a whole number of ms from " +
                   range_text(0, longest_pause));
    }
    // Numbers are compared, not their spelling, so "5,05" is refused as a repeat of 5. The list
    // keeps the order it was given in.
    if (std::find(pauses.begin(), pauses.end(), *pause) != pauses.end()) {
      return error(option + ": " + std::to_string(*pause) + " is given twice");
    }
    pauses.push_back(*pause);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pauses;
}

}  // namespace

// Returns at the first problem, so the order of the checks decides which error a user with several
// sees: the counts, senders against messages, the pauses, the nemesis, its offsets, the settle,
// the watch and last the output files.
std::variant<Settings, CommandLineExit> parse_command_line(
    const std::vector<std::string>& arguments, std::string_view product) {
  // Every value is read as text and checked here, so that no number is read as octal or
  // hexadecimal and each error says what was expected.
  const std::vector<std::string> names = {"--runs",    "--pauses",   "--jobs",    "--settle",
                                          "--json",    "--svg",      "--summary", "--nemesis",
                                          "--offsets", "--messages", "--senders", "--watch"};
  auto read = stream_hook_race::read_options("race_sweep", arguments, names, {});
  if (auto* failed = std::get_if<CommandLineExit>(&read)) return *failed;
  // This refers into `read`, and the names bound below refer into it in turn, so `read` has to
  // stay alive and unchanged until the function returns.
  const stream_hook_race::GivenOptions& given = std::get<stream_hook_race::GivenOptions>(read);
  // Answered before any value is converted here. The help is tested first, so it wins when both
  // flags are set.
  if (given.help) return CommandLineExit{help_text(product), 0};
  if (given.version) return CommandLineExit{"race_sweep " RACE_SWEEP_VERSION "\n", 0};
  const std::vector<std::optional<std::string>>& given_values = given.values;
  // Values are found by position: index 0 is "--runs" and index 11 "--watch", as in `names`. A
  // name inserted in the middle of that list shifts every index after it; one added at the end
  // shifts none.
  const std::optional<std::string>&runs = given_values[0], &pauses = given_values[1],
        &jobs = given_values[2], &settle = given_values[3], &json = given_values[4],
        &svg = given_values[5], &summary = given_values[6], &nemesis = given_values[7],
        &offsets = given_values[8], &messages = given_values[9], &senders = given_values[10],
        &watch = given_values[11];
  Settings settings;
  // Each row points to an option's text and to the field it fills, so the loop writes straight
  // into `settings`. The lower bound is 1 for all four, which also means that no negative number
  // reaches the cast to std::size_t.
  for (auto [name, text, high, number] :
       {std::tuple{"--runs", &runs, most_runs, &settings.runs},
        std::tuple{"--jobs", &jobs, most_jobs, &settings.jobs},
        std::tuple{"--messages", &messages, most_messages, &settings.messages},
        std::tuple{"--senders", &senders, most_senders, &settings.senders}}) {
    if (!*text) continue;
    const std::optional<long long> value = decimal_in_range(**text, 1, high);
    if (!value) {
      return error(std::string(name) + ": '" + **text + "' is not a whole number from " +
                   range_text(1, high));
    }
    *number = static_cast<std::size_t>(*value);
  }
  // Checked after the loop, when both numbers are final, so the order of the two options does not
  // matter. Defaults count too: with the one message the help gives as default, "--senders 2"
  // alone is refused.
  if (settings.senders > settings.messages) {
    return error("--senders: " + std::to_string(settings.senders) + " senders for " +
                 std::to_string(settings.messages) +
                 (settings.messages == 1 ? " message" : " messages") +
                 "; expected no more senders than --messages");
  }
  if (pauses) {
    auto list = pause_list(*pauses, "--pauses");
    if (auto* failed = std::get_if<CommandLineExit>(&list)) return *failed;
    settings.pauses = std::get<std::vector<long long>>(std::move(list));
  }
  if (nemesis) {
    // The colon is part of the prefix, so a bare "pause-listener" is reported as not a nemesis,
    // while "pause-listener:0" passes the prefix test and is then refused for its number.
    // Searching with rfind from position 0 can match only at the very start.
    constexpr std::string_view pause_kind = "pause-listener:";
    if (*nemesis == "kill-listener") {
      settings.nemesis.kind = Nemesis::Kind::kill_listener;
    } else if (*nemesis == "restart-listener") {
      settings.nemesis.kind = Nemesis::Kind::restart_listener;
    } else if (*nemesis == "kill-hook-check") {
      settings.nemesis.kind = Nemesis::Kind::kill_hook_check;
    } else if (nemesis->rfind(pause_kind, 0) == 0) {
      const std::optional<long long> pause_for =
          decimal_in_range(std::string_view(*nemesis).substr(pause_kind.size()), 1, longest_pause);
      if (!pause_for) {
        return error("--nemesis: '" + *nemesis + "' needs a whole number of ms from " +
                     range_text(1, longest_pause) + " after pause-listener:");
      }
      // Kind and duration are set together, as this is the one nemesis that takes a time; the
      // other branches set the kind alone.
      settings.nemesis = {.kind = Nemesis::Kind::pause_listener,
                          .pause_for = std::chrono::milliseconds(*pause_for)};
    } else {
      return error("--nemesis: '" + *nemesis +
                   "' is not a nemesis; expected pause-listener:MS, kill-listener, "
                   "restart-listener or kill-hook-check");
    }
    // A nemesis without --offsets strikes at offset 0 only. This has to come before --offsets is
    // read, so that a list given there replaces it.
    settings.offsets = {0};
  }
  if (offsets) {
    // Offsets without a nemesis would have nothing to apply to, so they are refused rather than
    // ignored.
    if (!nemesis) return error("--offsets needs --nemesis");
    auto list = pause_list(*offsets, "--offsets");
    if (auto* failed = std::get_if<CommandLineExit>(&list)) return *failed;
    settings.offsets = std::get<std::vector<long long>>(std::move(list));
  }
  // The word is tried before the number. With "ready" the wait keeps its default and only the flag
  // changes; with a number it is the other way round.
  if (settle && *settle == "ready") {
    settings.settle.ready = true;
  } else if (settle) {
    const std::optional<long long> wait = decimal_in_range(*settle, 0, longest_pause);
    if (!wait) {
      return error("--settle: '" + *settle + "' is neither ready nor a whole number of ms from " +
                   range_text(0, longest_pause));
    }
    settings.settle.wait = std::chrono::milliseconds(*wait);
  }
  if (watch) {
    // This limit is a chrono duration rather than one of the constants above, and count() gives
    // its ms for both the check and the message. 0 is accepted.
    const std::optional<long long> window = decimal_in_range(*watch, 0, longest_watch.count());
    if (!window) {
      return error("--watch: '" + *watch + "' is not a whole number of ms from " +
                   range_text(0, longest_watch.count()));
    }
    settings.watch = std::chrono::milliseconds(*window);
  }
  // The table is used twice: first to fill the paths, then to compare them with each other, so
  // both loops cover the same three outputs.
  const std::tuple<const char*, const std::optional<std::string>*, std::string*> outputs[] = {
      {"--json", &json, &settings.json_path},
      {"--svg", &svg, &settings.svg_path},
      {"--summary", &summary, &settings.summary_path}};
  for (auto [name, text, path] : outputs) {
    if (!*text) continue;
    // An empty path in the settings means no output, so an empty name let through would drop the
    // output without a word.
    if ((*text)->empty()) return error(std::string(name) + " needs a file name");
    *path = **text;
  }
  // `j` starts after `i`, so each pair is compared once: json with svg, json with summary, svg
  // with summary.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& path = *std::get<2>(outputs[i]);
      // Two outputs that were not asked for are both empty and so equal, which must not count as a
      // clash. Two that are both "-" do clash, as main counts on at most one of them using
      // standard output.
      if (path.empty() || path != *std::get<2>(outputs[j])) continue;
      return error(std::string(std::get<0>(outputs[i])) + " and " + std::get<0>(outputs[j]) +
                   (path == "-" ? " both name standard output" : " name the same file, " + path));
    }
  }
  return settings;
}

}  // namespace race_sweep
