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

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "race_sweep/command_line.h"
#include "race_sweep/json_line.h"
#include "race_sweep/progress.h"
#include "race_sweep/results.h"
#include "race_sweep/summary.h"
#include "race_sweep/svg_picture.h"
#include "race_sweep/sweep.h"
#include "race_sweep/table.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/progress_line.h"

namespace {

using race_sweep::PauseTally;
using race_sweep::RunRecord;

// Where one of the sweep's outputs goes: a file (not inherited by the product's children)
// or a standard stream. A write error is reported at once, naming the file.
class Output {
 public:
  // Opens `path` without emptying it, so that a later output that cannot be opened leaves
  // this one as it was; "-" is standard output; nothing for an empty path.
  static std::optional<Output> open(const std::string& path, bool& failed) {
    if (path.empty()) return std::nullopt;
    if (path == "-") return stream(stdout, "standard output");
    Output output;
    output.name_ = path;
    auto file = platform::OutputFile::open(platform::path_from_utf8(path));
    if (!file) {
      std::fprintf(stderr, "race_sweep: cannot open %s: %s\n", path.c_str(),
                   platform::describe_error(file.error()).c_str());
      failed = true;
      return std::nullopt;
    }
    output.file_ = std::move(*file);
    return output;
  }

  static Output stream(std::FILE* stream, std::string name) {
    Output output;
    output.stream_ = stream;
    output.name_ = std::move(name);
    return output;
  }

  // Empties the file, once every output is open.
  bool clear() { return !file_ || report(file_->clear()); }

  bool write(std::string_view text) {
    if (file_) return report(file_->write(text));
    const bool written = std::fwrite(text.data(), 1, text.size(), stream_) == text.size() &&
                         std::fflush(stream_) == 0;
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
  std::FILE* stream_ = nullptr;
};

// "product /x/jox[, JOX_STANDIN_FAULT=claim-at-once], settle 500 ms[, nemesis
// kill-listener][, 20 messages per run by 4 senders]": what the picture names. The fault is
// named only when one is set: the variable means nothing to a product but the stand-in.
std::string caption_of(const race_sweep::Conditions& conditions) {
  const race_sweep::SweepPlan& plan = conditions.plan;
  std::string caption =
      "product " + conditions.product +
      (conditions.fault ? ", JOX_STANDIN_FAULT=" + *conditions.fault : "") + ", settle " +
      (plan.settle.ready ? std::string("ready") : std::to_string(plan.settle.wait.count()) + " ms");
  if (plan.nemesis.kind != race_sweep::Nemesis::Kind::none) {
    caption += ", nemesis " + race_sweep::nemesis_name(plan.nemesis);
  }
  if (plan.messages > 1) {
    caption += ", " + std::to_string(plan.messages) + " messages per run by " +
               std::to_string(plan.senders) + (plan.senders == 1 ? " sender" : " senders");
  }
  return caption;
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  platform::ignore_broken_pipe_signal();
  // Ctrl-C and its kin end every listener and remove every home, then show the table so far.
  (void)platform::handle_interruptions();
  std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  arguments.erase(arguments.begin());
  const std::string product = platform::path_to_utf8(stream_hook_race::product_path());
  const auto parsed = race_sweep::parse_command_line(arguments, product);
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
  std::optional<Output> summary = Output::open(settings.summary_path, cannot_open);
  if (cannot_open) return 2;
  for (std::optional<Output>* output : {&json, &svg, &summary}) {
    if (*output && !(*output)->clear()) return 101;
  }
  // An output on standard output sends the table to standard error, beside the reasons.
  const bool output_on_stdout =
      settings.json_path == "-" || settings.svg_path == "-" || settings.summary_path == "-";
  Output table = output_on_stdout ? Output::stream(stderr, "standard error")
                                  : Output::stream(stdout, "standard output");

  // An empty JOX_STANDIN_FAULT asks for no fault, as no setting does.
  std::optional<std::string> fault = platform::get_environment_variable("JOX_STANDIN_FAULT");
  if (fault && fault->empty()) fault.reset();
  const race_sweep::SweepPlan& plan = settings;
  race_sweep::Conditions conditions{.product = product,
                                    .fault = fault,
                                    .plan = plan,
                                    .started = race_sweep::utc_now_text(),
                                    .processors = platform::logical_processor_count(),
                                    .load_average = platform::load_average()};
  auto results = std::make_shared<race_sweep::Results>(plan.rows());
  const std::size_t total = plan.total();
  const std::string caption = caption_of(conditions);
  // The summary as the runs so far give it.
  const auto summary_text = [&conditions, results, total](bool interrupted, bool write_failed) {
    race_sweep::Conditions ended = conditions;
    ended.ended = race_sweep::utc_now_text();
    return race_sweep::summary_document(
        ended, {.planned_runs = total, .interrupted = interrupted, .write_failed = write_failed},
        results->summaries(), results->overall());
  };

  // The JSON lines of the runs that ended are written already; the table, the picture and
  // the summary of them follow. (Released before the outputs it uses.)
  const platform::InterruptCleanup show_runs_so_far([results, total, &table, &svg, &summary,
                                                     &summary_text, &caption, &settings] {
    const std::vector<PauseTally> tallies = results->tallies();
    (void)table.write("\ninterrupted after " + std::to_string(race_sweep::sum_of(tallies).runs) +
                      " of " + std::to_string(total) + " runs\n" +
                      race_sweep::table_text(tallies, settings.messages));
    if (svg) (void)svg->write(race_sweep::svg_picture(tallies, caption));
    if (summary) (void)summary->write(summary_text(true, false));
  });

  bool write_failed = json && !json->write(race_sweep::sweep_line(conditions));
  const bool on_terminal = platform::stderr_is_terminal();
  stream_hook_race::ProgressLine progress(on_terminal);
  const auto sweep_started = platform::monotonic_now();
  auto last_logged = sweep_started;
  // The estimate comes once the first five runs have shown how long a run takes, in a
  // sweep long enough for one to matter.
  const std::size_t estimate_after = total > 10 ? 5 : 0;
  if (!write_failed) {
    race_sweep::run_sweep(plan, [&](const RunRecord& record) {
      results->add(record);
      // A line that cannot be written ends the sweep: its record would be incomplete.
      if (json && !json->write(race_sweep::json_line(record))) write_failed = true;
      // The tallies only: the timings' spreads sort every run's, too much for each run.
      const PauseTally all = race_sweep::sum_of(results->tallies());
      const auto now = platform::monotonic_now();
      if (all.runs == estimate_after && estimate_after > 0) {
        progress.erase();
        std::fprintf(stderr, "race_sweep: %s\n",
                     race_sweep::estimate_text(
                         all.runs, total,
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - sweep_started))
                         .c_str());
      }
      const std::string line = race_sweep::progress_text(
          {.done = all.runs,
           .total = total,
           .not_exactly_once = all.not_exactly_once(),
           .pause_ms = plan.shape_of(all.runs).pause.count(),
           .elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - sweep_started)},
          on_terminal ? stream_hook_race::ProgressLine::columns() : 200);
      if (on_terminal) {
        progress.show(line);
      } else if (race_sweep::progress_line_due(sweep_started, last_logged, now)) {
        // A log, not a terminal: a line now and then tells that the sweep goes on.
        last_logged = now;
        std::fprintf(stderr, "race_sweep: %s\n", line.c_str());
      }
      return !write_failed;
    });
  }
  progress.erase();

  const std::vector<race_sweep::PauseSummary> pauses = results->summaries();
  std::vector<PauseTally> tallies;
  for (const race_sweep::PauseSummary& pause : pauses) tallies.push_back(pause.tally);
  const PauseTally all = race_sweep::sum_of(tallies);
  // The closing line follows the runs' lines of a sweep that ended, not of one whose line
  // could not be written.
  if (json && !write_failed &&
      !json->write(race_sweep::end_line(race_sweep::utc_now_text(), all))) {
    write_failed = true;
  }
  if (!table.write(race_sweep::table_text(tallies, settings.messages) + "\n" +
                   race_sweep::window_text(pauses))) {
    write_failed = true;
  }
  std::fputs(race_sweep::reasons_text(results->reasons()).c_str(), stderr);
  std::fputs(race_sweep::warnings_text(all, results->listener_ended()).c_str(), stderr);
  if (svg && !svg->write(race_sweep::svg_picture(tallies, caption))) write_failed = true;
  if (summary && !summary->write(summary_text(false, write_failed))) write_failed = true;
  if (write_failed) {
    std::fputs("race_sweep: exit status 101: an output could not be written\n", stderr);
    return 101;
  }
  if (all.not_exactly_once() == 0) return 0;
  std::fprintf(stderr, "race_sweep: exit status 101: %s\n", race_sweep::verdict_text(all).c_str());
  return 101;
}
