// race_explore: the race between the listener's stream and hook-check, tried in every
// schedule of their visible operations at the depth asked for.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "harness/harness.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "race_explore/command_line.h"
#include "race_explore/explore.h"
#include "race_explore/outputs.h"
#include "race_explore/report.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace race_explore {
namespace {

constexpr int violated = 101;
constexpr int uncontrolled = 2;

// The exit status of schedules with `tally`, their outputs written.
int status_of(const Tally& tally, const Outputs& outputs) {
  if (outputs.failure()) {
    std::cerr << "race_explore: " << *outputs.failure() << "\n";
    return uncontrolled;
  }
  if (tally.violations() > 0) return violated;
  return tally.other > 0 ? uncontrolled : 0;
}

std::string outcome_line(const ScheduleResult& result) {
  std::string line = schedule_text(result.schedule) + ": " +
                     std::string(stream_hook_race::outcome_name(result.outcome)) + " (stream " +
                     std::to_string(result.stream_count) + ", hook " +
                     std::to_string(result.hook_count) + ")";
  if (result.infeasible) line += ", infeasible";
  if (!result.message.empty()) line += ": " + result.message;
  return line + "\n";
}

int replay(const Settings& settings, const ExploreSettings& explore, Outputs& outputs) {
  const std::vector<Schedule> schedules(settings.runs, *settings.replay);
  Tally tally;
  const auto results = run_schedules(
      schedules, explore, [&tally, &settings, &outputs](const ScheduleResult& result) {
        tally.count(result);
        outputs.schedule(result);
        std::cout << outcome_line(result);
        if (settings.operations) {
          for (const Operation& operation : result.operations) {
            std::cout << "  " << operation.process << operation.index << "  " << operation.text()
                      << " = " << operation.result << "\n";
          }
        }
        std::cout << std::flush;
      });
  std::cout << table_text(tally) << reasons_text(results) << std::flush;
  // A replay has no baseline to name its violations' causes by.
  outputs.finish(tally, results.front(), {});
  return status_of(tally, outputs);
}

// The operations of two runs of the baseline as a reader compares them; the first place
// where they differ, or nothing.
std::string baseline_difference(const ScheduleResult& one, const ScheduleResult& other) {
  const std::size_t shared = std::min(one.operations.size(), other.operations.size());
  for (std::size_t at = 0; at <= shared; ++at) {
    const bool one_ended = at == one.operations.size();
    const bool other_ended = at == other.operations.size();
    if (one_ended && other_ended) return "";
    const std::string a = one_ended ? "the end" : one.operations[at].text();
    const std::string b = other_ended ? "the end" : other.operations[at].text();
    if (a != b)
      return "operation " + std::to_string(at + 1) + " was " + a + " in one and " + b +
             " in the other";
  }
  return "";
}

int explore(const Settings& settings, const ExploreSettings& explore, Outputs& outputs) {
  // The baseline twice: a product whose operations differ between two runs of the same
  // schedule cannot be explored by schedules.
  const auto baselines = run_schedules({Schedule{}, Schedule{}}, explore, [](const auto&) {});
  for (const ScheduleResult& baseline : baselines) {
    if (baseline.outcome == Outcome::other) {
      std::cerr << "race_explore: the baseline run could not tell: " << baseline.message << "\n";
      return uncontrolled;
    }
  }
  if (const std::string difference = baseline_difference(baselines[0], baselines[1]);
      !difference.empty()) {
    std::cerr << "race_explore: the product's operations differ between two runs of the "
                 "baseline, so no schedule can be replayed: "
              << difference << "\n";
    return uncontrolled;
  }
  const ScheduleResult& baseline = baselines.front();
  Tally tally;
  tally.count(baseline);
  outputs.schedule(baseline);
  const auto count = [&tally, &outputs](const ScheduleResult& result) {
    tally.count(result);
    outputs.schedule(result);
  };
  // Depth 1 in rounds: the constraints of the baseline's operations, then those of every
  // operation a round showed that no run had shown before, until none is new.
  std::vector<ScheduleResult> results{baseline};
  std::vector<Constraint> tried;
  std::vector<Constraint> round = settings.crash_listener
                                      ? listener_crash_points(baseline.operations)
                                      : depth_one_constraints(baseline.operations);
  std::size_t rounds = 0;
  while (!round.empty()) {
    ++rounds;
    for (ScheduleResult& result : run_schedules(schedules_to_try(round, 1), explore, count)) {
      results.push_back(std::move(result));
    }
    tried.insert(tried.end(), round.begin(), round.end());
    std::vector<const std::vector<Operation>*> seen;
    for (const ScheduleResult& result : results) seen.push_back(&result.operations);
    round.clear();
    if (settings.crash_listener) break;
    for (const Constraint& constraint : depth_one_constraints(baseline.operations, seen)) {
      if (std::find(tried.begin(), tried.end(), constraint) == tried.end()) {
        round.push_back(constraint);
      }
    }
  }
  if (settings.depth >= 2) {
    const std::vector<Schedule> all = schedules_to_try(tried, 2);
    const std::vector<Schedule> pairs(all.begin() + static_cast<std::ptrdiff_t>(tried.size()),
                                      all.end());
    for (ScheduleResult& result : run_schedules(pairs, explore, count)) {
      results.push_back(std::move(result));
    }
  }
  std::cout << "race_explore: the baseline (" << baseline.operations.size() << " operations, "
            << stream_hook_race::outcome_name(baseline.outcome) << ") and " << results.size() - 1
            << " schedules "
            << (settings.crash_listener ? std::string("with the listener crashed")
                                        : "at depth " + std::to_string(settings.depth))
            << " (" << tried.size() << " constraints found in " << rounds
            << (rounds == 1 ? " round" : " rounds") << "), quiet time " << settings.quiet.count()
            << " ms\n";
  std::cout << table_text(tally) << violations_text(baseline, results) << reasons_text(results)
            << std::flush;
  std::cerr << warnings_text(tally) << std::flush;
  for (const std::string& note : baseline.notes) std::cout << "note: " << note << "\n";
  std::cout << std::flush;
  outputs.finish(tally, baseline, results);
  return status_of(tally, outputs);
}

}  // namespace
}  // namespace race_explore

int main(int argc, char** argv) {
  using namespace race_explore;
  platform::ignore_broken_pipe_signal();
  const std::vector<std::string> all = platform::program_arguments(argc, argv);
  const std::vector<std::string> arguments(all.begin() + (all.empty() ? 0 : 1), all.end());
  const auto parsed =
      parse_command_line(arguments, platform::path_to_utf8(stream_hook_race::product_path()));
  if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
    return exit->status;
  }
  const Settings& settings = std::get<Settings>(parsed);
  // Ctrl-C and its kin end every child and remove every home before the program ends.
  (void)platform::handle_interruptions();
  stream_hook_race::set_product_wrapper(RACE_EXPLORE_TRACER_PATH);
  if (settings.quiet < std::chrono::milliseconds(10)) {
    std::cerr << "race_explore: warning: a quiet time below the listener's 10 ms pulse makes "
                 "the order depend on timing\n";
  }
  const ExploreSettings explore_settings{
      .depth = settings.depth, .jobs = settings.jobs, .scheduler = {.quiet = settings.quiet}};
  const auto fault = platform::get_environment_variable("JOX_STANDIN_FAULT");
  Outputs outputs;
  const Conditions conditions{.product = platform::path_to_utf8(stream_hook_race::product_path()),
                              .fault = fault.value_or(""),
                              .mode = settings.replay           ? "replay"
                                      : settings.crash_listener ? "crash-listener"
                                                                : "explore",
                              .depth = settings.depth,
                              .jobs = settings.jobs,
                              .quiet_ms = settings.quiet.count(),
                              .started = stream_hook_race::utc_now_text()};
  if (const auto failed =
          outputs.open(settings.json_path, settings.summary_path, settings.svg_path, conditions)) {
    std::cerr << "race_explore: " << *failed << "\n";
    return uncontrolled;
  }
  return settings.replay ? replay(settings, explore_settings, outputs)
                         : explore(settings, explore_settings, outputs);
}
