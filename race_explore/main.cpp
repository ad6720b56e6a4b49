// race_explore: the race between the listener's stream and hook-check, tried in every
// schedule of their visible operations at the depth asked for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "harness/harness.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "race_explore/command_line.h"
#include "race_explore/explore.h"
#include "race_explore/modes.h"
#include "race_explore/names.h"
#include "race_explore/outputs.h"
#include "race_explore/part.h"
#include "race_explore/replay_check.h"
#include "race_explore/report.h"
#include "race_explore/shard.h"
#include "race_explore/so_far.h"
#include "race_explore/svg.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/text.h"

namespace race_explore {
namespace {

int explore(const Settings& settings, ExploreSettings explore, const Conditions& conditions,
            Outputs& outputs, SoFar& so_far) {
  // The baseline twice: a product whose operations differ between two runs of the same
  // schedule cannot be explored by schedules.
  auto baselines = run_schedules({Schedule{}, Schedule{}}, explore, [](const auto&) {});
  for (const ScheduleResult& baseline : baselines) {
    if (!baseline.uncontrolled.empty()) {
      std::cerr << "race_explore: " << baseline.uncontrolled
                << "; no schedule can be explored, so no verdict can be given\n";
      return uncontrolled;
    }
    if (baseline.outcome == Outcome::other) {
      std::cerr << "race_explore: the baseline run could not tell: " << baseline.message << "\n";
      return uncontrolled;
    }
  }
  // Names the two runs wrote differently where they did the same are the product's own
  // generated names (a random hex, a short counter): from here on every run writes them as
  // placeholders, and the two runs are compared by those.
  explore.scheduler.shapes = learn_name_shapes(baselines[0].operations, baselines[1].operations);
  for (ScheduleResult& baseline : baselines) {
    write_shaped_names(baseline.operations, explore.scheduler.shapes);
  }
  if (const std::string difference = operations_difference(
          baselines[0].operations, baselines[1].operations, "one", "the other");
      !difference.empty()) {
    std::cerr << "race_explore: the product's operations differ between two runs of the "
                 "baseline, so no schedule can be replayed: "
              << difference << "\n";
    return uncontrolled;
  }
  const ScheduleResult& baseline = baselines.front();
  const Shard& shard = settings.shard;
  Part part{.shard = shard,
            .baseline_operations = baseline.operations.size(),
            .baseline_outcome = baseline.outcome,
            .baseline_notes = baseline.notes};
  // A schedule of the shard's is counted, its violation's cause named while its operations
  // are at hand; the operations themselves are not kept.
  // The first violating schedule of each cause is kept whole, to be run once more.
  std::vector<ScheduleResult> first_violations;
  const auto keep = [&part, &baseline, &first_violations](std::size_t position,
                                                          const ScheduleResult& result) {
    part.positions.push_back(position);
    part.causes.push_back(result.violates() ? violation_cause(baseline, result) : "");
    const std::string& cause = part.causes.back();
    if (!cause.empty() &&
        std::find(part.causes.begin(), part.causes.end() - 1, cause) == part.causes.end() - 1) {
      first_violations.push_back(result);
    }
    part.results.push_back(result);
    part.results.back().operations.clear();
  };
  const auto write = [&outputs, &so_far, &baseline](std::size_t position,
                                                    const ScheduleResult& result) {
    outputs.schedule(result);
    so_far.add(position, result, result.violates() ? violation_cause(baseline, result) : "");
  };
  // How many of a batch that stands in the list from `first` on are the shard's.
  const auto shards_of = [&shard](std::size_t count, std::size_t first) {
    std::size_t held = 0;
    for (std::size_t at = 0; at < count; ++at) held += shard.holds(first + at) ? 1 : 0;
    return held;
  };
  so_far.set_part(part);
  if (shard.holds(0)) {
    so_far.begin("(the baseline)", 1, false);
    write(0, baseline);
    keep(0, baseline);
  }
  // A baseline that breaks exactly-once itself has shown its cause: every schedule would
  // show it again, most under a pair that has nothing to do with it. It is run once more,
  // as every first violation is.
  if (baseline.violates() && !settings.all) {
    part.list_size = 1;
    part.fingerprint = list_fingerprint({Schedule{}});
    part.untrusted = first_uncontrolled(part.results);
    if (part.untrusted.empty()) part.untrusted = violations_not_replayed(first_violations, explore);
    return finish(conditions, part, outputs, &so_far,
                  outputs.wants_picture()
                      ? exploration_svg(product_label(conditions), baseline,
                                        shown_first(baseline, first_violations), 1)
                      : "");
  }
  // Depth 1 in rounds: the constraints of the baseline's operations, then those of every
  // operation a round showed that no run had shown before, until none is new. Every part
  // runs every round, since each round is found from the ones before; the crash points are
  // found from the baseline alone, so a part runs only its own of them.
  std::vector<ScheduleResult> ran{baseline};
  std::vector<Constraint> tried;
  std::vector<Constraint> round =
      settings.crash_listener
          ? listener_crash_points(baseline.operations, baseline.send_ended)
          : depth_one_constraints(baseline.operations, {}, baseline.send_ended, baseline.looks);
  if (round.empty()) {
    // Nothing to order: whatever the product did to deliver the message, it did beside
    // every call the tracer holds.
    std::cerr << "race_explore: no operation of the listener or hook-check came after the "
                 "send began, so no schedule can be explored; no verdict can be given\n";
    return uncontrolled;
  }
  std::size_t rounds = 0;
  while (!round.empty()) {
    ++rounds;
    so_far.begin(settings.crash_listener ? "with the listener crashed"
                                         : "at depth 1, round " + std::to_string(rounds),
                 shards_of(round.size(), 1 + tried.size()), !settings.crash_listener);
    for (auto& [position, result] : run_batch(schedules_to_try(round, 1), 1 + tried.size(),
                                              !settings.crash_listener, shard, explore, write)) {
      if (shard.holds(position)) keep(position, result);
      ran.push_back(std::move(result));
    }
    tried.insert(tried.end(), round.begin(), round.end());
    std::vector<const std::vector<Operation>*> seen;
    for (const ScheduleResult& result : ran) seen.push_back(&result.operations);
    round.clear();
    if (settings.crash_listener) break;
    for (const Constraint& constraint :
         depth_one_constraints(baseline.operations, seen, baseline.send_ended, baseline.looks)) {
      if (std::find(tried.begin(), tried.end(), constraint) == tried.end()) {
        round.push_back(constraint);
      }
    }
  }
  // The whole list: the baseline, the constraints alone, then at depth 2 their pairs.
  std::vector<Schedule> list{Schedule{}};
  for (Schedule& schedule : schedules_to_try(tried, settings.depth)) list.push_back(schedule);
  part.list_size = list.size();
  part.fingerprint = list_fingerprint(list);
  part.constraints = tried.size();
  part.rounds = rounds;
  so_far.set_part(part);
  if (settings.depth >= 2) {
    const std::vector<Schedule> pairs(list.begin() + static_cast<std::ptrdiff_t>(1 + tried.size()),
                                      list.end());
    so_far.begin("at depth 2", shards_of(pairs.size(), 1 + tried.size()), false);
    for (auto& [position, result] :
         run_batch(pairs, 1 + tried.size(), false, shard, explore, write)) {
      keep(position, result);
    }
  }
  part.untrusted = first_uncontrolled(part.results);
  if (part.untrusted.empty()) part.untrusted = violations_not_replayed(first_violations, explore);
  std::string picture;
  if (outputs.wants_picture()) {
    picture = exploration_svg(product_label(conditions), baseline,
                              shown_first(baseline, first_violations), part.results.size());
  }
  return finish(conditions, part, outputs, &so_far, picture);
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
  if (!settings.merge.empty()) return merge(settings);
  // Ctrl-C and its kin end every child and remove every home before the program ends.
  (void)platform::handle_interruptions();
  stream_hook_race::set_product_wrapper(RACE_EXPLORE_TRACER_PATH);
  if (settings.quiet < std::chrono::milliseconds(10)) {
    std::cerr << "race_explore: warning: a quiet time below the listener's 10 ms pulse makes "
                 "the order depend on timing\n";
  }
  // Every tracer learns the run's time from its environment, which each child inherits.
  ::setenv("RACE_EXPLORE_TIME", settings.virtual_time ? "virtual" : "real", 1);
  const ExploreSettings explore_settings{.depth = settings.depth,
                                         .jobs = settings.jobs,
                                         .scheduler = {.quiet = settings.quiet,
                                                       .virtual_time = settings.virtual_time,
                                                       .restart = settings.restart}};
  const auto fault = platform::get_environment_variable("JOX_STANDIN_FAULT");
  Outputs outputs;
  const Conditions conditions{.product = platform::path_to_utf8(stream_hook_race::product_path()),
                              .fault = fault.value_or(""),
                              .mode = settings.replay           ? "replay"
                                      : settings.crash_listener ? "crash-listener"
                                                                : "explore",
                              .restart = settings.restart,
                              .depth = settings.depth,
                              .jobs = settings.jobs,
                              .quiet_ms = settings.quiet.count(),
                              .time = settings.virtual_time ? "virtual" : "real",
                              .started = stream_hook_race::utc_now_text()};
  if (const auto failed =
          outputs.open(settings.json_path, settings.summary_path, settings.svg_path, conditions)) {
    std::cerr << "race_explore: " << *failed << "\n";
    return uncontrolled;
  }
  // Ctrl-C and its kin print what the schedules so far came to, once every child has ended.
  const auto so_far = std::make_shared<SoFar>(platform::stderr_is_terminal());
  // The summary, when one is asked for, holds those schedules, marked as interrupted.
  // (Released before the outputs it writes.)
  const platform::InterruptCleanup show_so_far([so_far, &outputs] {
    const auto interrupted = so_far->interrupted();
    if (!interrupted) return;
    std::fwrite(interrupted->text.data(), 1, interrupted->text.size(), stdout);
    std::fflush(stdout);
    outputs.interrupted(interrupted->part);
  });
  return settings.replay ? replay(settings, conditions, explore_settings, outputs, *so_far)
                         : explore(settings, explore_settings, conditions, outputs, *so_far);
}
