// race_sweep: runs the exactly-once race many times for each of several pauses between
// the send and hook-check, and shows how often each way delivered and how often the
// guarantee broke. Exit status 0 when every run delivered exactly once, 101 otherwise, 2
// for a bad command line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "race_sweep/output.h"
#include "race_sweep/sweep.h"

namespace {

using race_sweep::PauseTally;
using race_sweep::RunRecord;

struct Settings {
  std::size_t runs = 100;
  std::vector<long long> pauses = {0, 10, 25, 50, 100, 200};
  std::size_t jobs = 1;
  std::string json_path;
  std::string svg_path;
};

// The command line, or the exit status to end with at once (help shown, or an error).
std::variant<Settings, int> parse_command_line(std::vector<std::string> arguments) {
  Settings settings;
  CLI::App app(
      "Runs the exactly-once race between the listener's stream and hook-check --runs times "
      "for each pause between the send and hook-check, and counts how each run delivered.",
      "race_sweep");
  app.add_option("--runs", settings.runs, "Runs per pause")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}))
      ->capture_default_str();
  app.add_option("--pauses", settings.pauses, "Pauses between send and hook-check, in ms")
      ->delimiter(',')
      ->check(CLI::Range(0LL, 60'000LL))
      ->capture_default_str();
  app.add_option("--jobs", settings.jobs,
                 "Runs at the same time (more than 1 changes the timing being measured)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{64}))
      ->capture_default_str();
  app.add_option("--json", settings.json_path, "Write one JSON object per run to FILE")
      ->option_text("FILE");
  app.add_option("--svg", settings.svg_path, "Draw the outcomes per pause as SVG into FILE")
      ->option_text("FILE");
  arguments.erase(arguments.begin());
  std::reverse(arguments.begin(), arguments.end());
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "race_sweep: %s\n", error.what());
    return 2;
  }
  return settings;
}

// The sweep's results so far, shared by the workers and an interruption.
class Results {
 public:
  explicit Results(const std::vector<long long>& pauses) {
    for (const long long pause : pauses) {
      tallies_.push_back({.pause = std::chrono::milliseconds(pause)});
    }
  }

  void add(const RunRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    for (PauseTally& tally : tallies_) {
      if (tally.pause == record.pause) {
        tally.count(record.outcome);
        break;
      }
    }
  }

  std::vector<PauseTally> tallies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tallies_;
  }
  // All runs so far, whatever their pause.
  PauseTally all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return race_sweep::sum_of(tallies_);
  }

 private:
  mutable std::mutex lock_;
  std::vector<PauseTally> tallies_;
};

// Not inherited by the product's children.
std::optional<platform::OutputFile> open_output(const std::string& path) {
  auto file = platform::OutputFile::create(platform::path_from_utf8(path));
  if (!file) {
    std::fprintf(stderr, "race_sweep: cannot create %s\n", path.c_str());
    return std::nullopt;
  }
  return std::move(*file);
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  platform::ignore_broken_pipe_signal();
  // Ctrl-C and its kin end every listener and remove every home, then show the table so far.
  (void)platform::handle_interruptions();
  const auto parsed = parse_command_line(platform::program_arguments(argc, argv));
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Settings& settings = std::get<Settings>(parsed);

  std::optional<platform::OutputFile> json;
  if (!settings.json_path.empty() && !(json = open_output(settings.json_path))) return 2;
  std::optional<platform::OutputFile> svg;
  if (!settings.svg_path.empty() && !(svg = open_output(settings.svg_path))) return 2;

  auto results = std::make_shared<Results>(settings.pauses);
  const platform::InterruptCleanup show_table_so_far([results] {
    std::fputs(("\n" + race_sweep::table_text(results->tallies())).c_str(), stdout);
    std::fflush(stdout);
  });

  race_sweep::SweepPlan plan{.runs = settings.runs, .jobs = settings.jobs};
  for (const long long pause : settings.pauses) {
    plan.pauses.push_back(std::chrono::milliseconds(pause));
  }
  const std::size_t total = plan.pauses.size() * plan.runs;
  const bool progress = platform::stderr_is_terminal();
  bool write_failed = false;
  race_sweep::run_sweep(plan, [&](const RunRecord& record) {
    results->add(record);
    if (json && json->write(race_sweep::json_line(record))) write_failed = true;
    if (progress) {
      const PauseTally all = results->all();
      std::fprintf(stderr, "\r%zu of %zu runs, %zu not exactly once", all.runs, total,
                   all.not_exactly_once());
      std::fflush(stderr);
    }
  });
  if (progress) std::fputs("\n", stderr);

  const std::vector<PauseTally> tallies = results->tallies();
  std::fputs(race_sweep::table_text(tallies).c_str(), stdout);
  if (svg && svg->write(race_sweep::svg_picture(tallies))) write_failed = true;
  if (write_failed) {
    std::fputs("race_sweep: cannot write the output files\n", stderr);
    return 101;
  }
  return race_sweep::sum_of(tallies).not_exactly_once() == 0 ? 0 : 101;
}
