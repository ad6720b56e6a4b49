// One run of the race with every product child under the tracer, in one schedule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "race_explore/scheduler.h"
#include "stream_hook_race/delivery.h"

namespace race_explore {

using stream_hook_race::Outcome;

// What one schedule came to: its outcome as a sweep classifies a run, the token's counts
// on each side, every operation released in order, whether the schedule could not be met,
// the tracers' notes, and why a run that could not tell failed.
struct ScheduleResult {
  Schedule schedule;
  // Whether a new listener was to be started after a crash point.
  bool restart = false;
  Outcome outcome = Outcome::other;
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  std::vector<Operation> operations;
  bool infeasible = false;
  std::vector<std::string> notes;
  std::string message;
  // Why the run was not under the tracers' control (see Trace); empty when it was. Such a
  // run's outcome says nothing of the product's guarantee.
  std::string uncontrolled;
  // How many of the operations had been released when the send ended.
  std::optional<std::size_t> send_ended;
  std::vector<Look> looks;
  double run_ms = 0;

  bool violates() const { return outcome == Outcome::both || outcome == Outcome::neither; }
};

// Runs the race once under `schedule`: a fresh home, the listener settled until its
// info.json holds the session id, one message sent, hook-check run at once after the
// send, the stream watched, the listener stopped; every child started through the tracer
// and held at each visible operation by the run's scheduler. Leaves no process and no
// home behind; a run that fails says why in `message` with the outcome other. With the
// settings' restart, a crash point's end of the listener is followed at once by a new
// listener under the same name in the same home, traced too, its stream counted with the
// first's.
ScheduleResult run_schedule(const Schedule& schedule, const SchedulerSettings& settings);

}  // namespace race_explore
