// A run of the race's steps with the scheduler told of each child before it starts.
#include "race_explore/traced_run.h"

#include <optional>

#include "harness/check.h"
#include "platform/clock.h"
#include "race_explore/outside.h"
#include "race_explore/restart.h"
#include "stream_hook_race/race.h"

namespace race_explore {
namespace {

using namespace stream_hook_race;

// The race's steps up to the listener's stop; a step that fails throws, as the race's do,
// and a failed send or hook-check says why in the result's message. With `restart`, the
// new listener started after a crash point joins the run once hook-check has run, or after
// the watch or the stop it was started in.
void steps(Race& race, Scheduler& scheduler, ScheduleResult& result,
           std::optional<ListenerRestart>& restart) {
  scheduler.expect('L');
  race.start_listener();
  scheduler.name(race.listener_name(), "<listener>");
  race.settle(Settle{.ready = true});
  // The session id is the run's own: a product may name a folder or file by it. A short
  // one ("1") could be part of any name, and is left to the other rules.
  if (const std::string& session = race.read_session_id(); session.size() >= 8) {
    scheduler.name(session, "<session>");
  }
  race.add_messages(1);
  scheduler.name(race.tokens().front(), "<token>");
  scheduler.expect('S');
  // hook-check starts as soon as the send has ended.
  scheduler.expect_after('H', 'S');
  const SendOutcome sent = race.send(0);
  if (sent.exit_code != 0) {
    result.message = failed_send_reason(sent);
    return;
  }
  const HookOutcome hook = race.run_hook_check();
  if (hook.exit_code != 0) {
    result.message = failed_hook_check_reason(hook);
    return;
  }
  if (restart) (void)restart->join();
  race.watch(longest_watch);
  // A crash in the watch ends the first's stream: the new listener gets a watch of its own.
  if (restart && restart->join()) race.watch(longest_watch);
  scheduler.expect('P');
  (void)race.stop();
  if (restart) restart->finish();
}

void race(ScheduleResult& result, const SchedulerSettings& settings) {
  Race race;
  Scheduler scheduler(race.home(), result.schedule, settings);
  // With a restart, a new listener as soon as a crash point has ended the first.
  std::optional<ListenerRestart> restart;
  if (settings.restart) restart.emplace(race, scheduler);
  const auto failure = failure_of([&] { steps(race, scheduler, result, restart); });
  // What the tracers said of a product they could not control counts whatever became of
  // the steps: a product that cannot be traced fails them all.
  Trace trace = scheduler.finish();
  result.uncontrolled = std::move(trace.uncontrolled);
  // A call virtual time could not answer is why the run went as it went, failed or not.
  if (!trace.untimed.empty()) {
    result.message = "virtual time cannot answer what the product called: " + trace.untimed[0];
    for (std::size_t at = 1; at < trace.untimed.size(); ++at)
      result.message += "; " + trace.untimed[at];
    return;
  }
  if (failure) result.message = *failure;
  if (!result.message.empty()) return;
  // Every traced process has ended with the listener: whatever still holds the home works
  // there beside the trace.
  if (const auto outside = processes_outside(race.home(), trace.tracers);
      !outside.empty() && result.uncontrolled.empty()) {
    result.uncontrolled = "a process outside the trace holds the run's home: " + outside.front() +
                          "; what it does there cannot be scheduled";
  }
  result.operations = std::move(trace.released);
  result.infeasible = trace.infeasible;
  // A constraint that never applied leaves the run in an order the schedule does not name.
  if (auto unmet = never_applied(result.schedule, result.operations, trace.crashed);
      !unmet.empty()) {
    result.infeasible = true;
    result.message = std::move(unmet);
  }
  result.send_ended = trace.send_ended;
  result.looks = trace.looks;
  result.notes = std::move(trace.notes);
  const MessageCounts counts = race.counts(0);
  result.stream_count = counts.stream_count;
  result.hook_count = counts.hook_count;
  result.outcome = classify(counts.stream_count, counts.hook_count);
}

}  // namespace

ScheduleResult run_schedule(const Schedule& schedule, const SchedulerSettings& settings) {
  ScheduleResult result{.schedule = schedule, .restart = settings.restart};
  const auto started = platform::monotonic_now();
  if (auto failure = failure_of([&] { race(result, settings); })) {
    result.outcome = Outcome::other;
    result.message = std::move(*failure);
  }
  result.run_ms =
      std::chrono::duration<double, std::milli>(platform::monotonic_now() - started).count();
  return result;
}

}  // namespace race_explore
