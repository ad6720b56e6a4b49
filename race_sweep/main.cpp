// race_sweep: runs the exactly-once race many times for each of several pauses between
// the send and hook-check, and shows how often each way delivered and how often the
// guarantee broke. Exit status 0 when every run delivered exactly once, 101 otherwise, 2
// for a bad command line.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "race_sweep/command_line.h"
#include "race_sweep/output.h"
#include "race_sweep/sweep.h"
#include "stream_hook_race/launcher.h"

namespace {

using race_sweep::PauseTally;
using race_sweep::RunRecord;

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
    if (record.listener_ended) ++listener_ended_;
    if (record.outcome != race_sweep::Outcome::other) return;
    auto reason = std::find_if(reasons_.begin(), reasons_.end(),
                               [&](const auto& known) { return known.message == record.message; });
    if (reason == reasons_.end()) reason = reasons_.insert(reasons_.end(), {record.message});
    ++reason->runs;
    const long long pause = record.pause.count();
    if (std::find(reason->pauses.begin(), reason->pauses.end(), pause) == reason->pauses.end()) {
      reason->pauses.insert(std::upper_bound(reason->pauses.begin(), reason->pauses.end(), pause),
                            pause);
    }
  }

  // Runs whose listener had to be ended after its stop.
  std::size_t listener_ended() const {
    std::lock_guard<std::mutex> guard(lock_);
    return listener_ended_;
  }

  // Why runs could not tell, in the order the reasons first came.
  std::vector<race_sweep::Reason> reasons() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reasons_;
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
  std::vector<race_sweep::Reason> reasons_;
  std::size_t listener_ended_ = 0;
};

// Where one of the sweep's outputs goes: a file (not inherited by the product's children)
// or, for "-", standard output. A write error is reported at once, naming the file.
class Output {
 public:
  // Opens `path` without emptying it, so that a later output that cannot be opened leaves
  // this one as it was; nothing for an empty path.
  static std::optional<Output> open(const std::string& path, bool& failed) {
    if (path.empty()) return std::nullopt;
    Output output;
    output.name_ = path == "-" ? "standard output" : path;
    if (path != "-") {
      auto file = platform::OutputFile::open(platform::path_from_utf8(path));
      if (!file) {
        std::fprintf(stderr, "race_sweep: cannot open %s: %s\n", path.c_str(),
                     platform::describe_error(file.error()).c_str());
        failed = true;
        return std::nullopt;
      }
      output.file_ = std::move(*file);
    }
    return output;
  }

  // Empties the file, once every output is open.
  bool clear() { return !file_ || report(file_->clear()); }

  bool write(std::string_view text) {
    if (file_) return report(file_->write(text));
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written || report(std::make_error_code(std::errc::io_error));
  }

 private:
  Output() = default;
  bool report(std::error_code error) {
    if (!error) return true;
    std::fprintf(stderr, "race_sweep: cannot write %s: %s\n", name_.c_str(),
                 platform::describe_error(error).c_str());
    return false;
  }

  std::string name_;
  std::optional<platform::OutputFile> file_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  platform::ignore_broken_pipe_signal();
  // Ctrl-C and its kin end every listener and remove every home, then show the table so far.
  (void)platform::handle_interruptions();
  std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  arguments.erase(arguments.begin());
  const auto parsed = race_sweep::parse_command_line(
      arguments, platform::path_to_utf8(stream_hook_race::product_path()));
  if (const auto* exit = std::get_if<race_sweep::CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const race_sweep::Settings& settings = std::get<race_sweep::Settings>(parsed);

  // Every output is opened before any is emptied: one that cannot be opened leaves the
  // others as they were.
  bool cannot_open = false;
  std::optional<Output> json = Output::open(settings.json_path, cannot_open);
  std::optional<Output> svg = Output::open(settings.svg_path, cannot_open);
  if (cannot_open) return 2;
  if ((json && !json->clear()) || (svg && !svg->clear())) return 101;
  Output table = *Output::open("-", cannot_open);

  auto results = std::make_shared<Results>(settings.pauses);
  const std::size_t total = settings.pauses.size() * settings.runs;
  // The JSON lines of the runs that ended are written already; the table and the picture
  // of them follow. (Released before the outputs it uses.)
  const platform::InterruptCleanup show_runs_so_far([results, total, &svg] {
    const std::vector<PauseTally> tallies = results->tallies();
    std::fprintf(stdout, "\ninterrupted after %zu of %zu runs\n", race_sweep::sum_of(tallies).runs,
                 total);
    std::fputs(race_sweep::table_text(tallies).c_str(), stdout);
    std::fflush(stdout);
    if (svg) (void)svg->write(race_sweep::svg_picture(tallies));
  });

  race_sweep::SweepPlan plan{.runs = settings.runs, .jobs = settings.jobs};
  for (const long long pause : settings.pauses) {
    plan.pauses.push_back(std::chrono::milliseconds(pause));
  }
  const bool progress = platform::stderr_is_terminal();
  bool write_failed = false;
  race_sweep::run_sweep(plan, [&](const RunRecord& record) {
    results->add(record);
    // A line that cannot be written ends the sweep: its record would be incomplete.
    if (json && !write_failed && !json->write(race_sweep::json_line(record))) write_failed = true;
    if (progress) {
      const PauseTally all = results->all();
      std::fprintf(stderr, "\r%zu of %zu runs, %zu not exactly once", all.runs, total,
                   all.not_exactly_once());
      std::fflush(stderr);
    }
    return !write_failed;
  });
  if (progress) std::fputs("\n", stderr);

  const std::vector<PauseTally> tallies = results->tallies();
  if (!table.write(race_sweep::table_text(tallies))) write_failed = true;
  std::fputs(race_sweep::reasons_text(results->reasons()).c_str(), stderr);
  std::fputs(
      race_sweep::warnings_text(race_sweep::sum_of(tallies), results->listener_ended()).c_str(),
      stderr);
  if (svg && !svg->write(race_sweep::svg_picture(tallies))) write_failed = true;
  if (write_failed) {
    std::fputs("race_sweep: exit status 101: an output could not be written\n", stderr);
    return 101;
  }
  const PauseTally all = race_sweep::sum_of(tallies);
  if (all.not_exactly_once() == 0) return 0;
  std::fprintf(stderr, "race_sweep: exit status 101: %s\n", race_sweep::verdict_text(all).c_str());
  return 101;
}
