// Trying the schedules: the baseline, then every constraint of one process on another at
// depth 1 (and every pair of them at depth 2), and the racing pair of each violation.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "race_explore/shard.h"
#include "race_explore/traced_run.h"

namespace race_explore {

struct ExploreSettings {
  std::size_t depth = 1;
  std::size_t jobs = 1;
  SchedulerSettings scheduler;
};

// The depth-1 constraints of the listener's processes and hook-check's on each other that
// the baseline does not already meet, in a fixed order: each operation of each of the
// listener's processes (the listener, a script's child, a worker it forks) from the
// send's first on (or from where the send ended, `send_ended` operations in, when that
// comes first: a send that hands the message over unseen) held until each of each
// hook-check process's is done, or until it has ended; then the same the other way round.
// The operations are those of the baseline and of every run in `seen`: an operation that
// only some schedule shows (hook-check reading a message the listener has not taken) has
// constraints of its own. A hold whose run reorders no two conflicting operations of the
// baseline, nor an operation and a look of the baseline (`looks`) at what it changes, is
// left out: that run is the baseline's in another order.
//   baseline L1 S1 L2 H1 L3 -> L2<H1, L2<H, L3<H, H1<L3, H1<L (the rest are met)
std::vector<Constraint> depth_one_constraints(
    const std::vector<Operation>& baseline,
    const std::vector<const std::vector<Operation>*>& seen = {},
    std::optional<std::size_t> send_ended = std::nullopt, const std::vector<Look>& looks = {});

// The crash points of the listener: for each operation of each of its processes in the
// baseline from the send's first on (or from where the send ended), the listener ended
// just before it.
//   baseline L1 S1 L2 H1 L3 -> L2!, L3!
std::vector<Constraint> listener_crash_points(const std::vector<Operation>& baseline,
                                              std::optional<std::size_t> send_ended = std::nullopt);

// Every schedule to try at `depth` (1 or 2): the constraints alone, then every pair of
// them that names two different held operations.
std::vector<Schedule> schedules_to_try(const std::vector<Constraint>& constraints,
                                       std::size_t depth);

// The operations of a violating run that raced: two operations of different processes on
// the same object, at least one of which changes it, in the order the violating run has
// them and the baseline has not, each under its command's key when it acts for the command
// (roles.h). Nothing when there is none.
struct RacingPair {
  Operation first;
  Operation second;
  std::string text() const;
};
std::optional<RacingPair> racing_pair(const std::vector<Operation>& baseline,
                                      const std::vector<Operation>& violating);

// Runs `schedules`, `jobs` at a time, each in a home of its own; `finished` is called, on
// the calling thread, with each result as it comes (in no fixed order); the results come
// back in the order of `schedules`.
std::vector<ScheduleResult> run_schedules(
    const std::vector<Schedule>& schedules, const ExploreSettings& settings,
    const std::function<void(const ScheduleResult&)>& finished);

// Runs the schedules of `batch`, which stand in the list from `first` on: all of them when
// `every` (a later round is found from them), else only those of `shard`; `finished` is
// called with each of the shard's as it ends, and its place in the list. The results of
// those run, in the order of `batch`, each with its place in the list.
std::vector<std::pair<std::size_t, ScheduleResult>> run_batch(
    const std::vector<Schedule>& batch, std::size_t first, bool every, const Shard& shard,
    const ExploreSettings& settings,
    const std::function<void(std::size_t, const ScheduleResult&)>& finished);

}  // namespace race_explore
