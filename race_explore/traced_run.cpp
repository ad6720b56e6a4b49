// A run of the race's steps with the scheduler told of each child before it starts.
#include "race_explore/traced_run.h"

#include <optional>

#include "harness/check.h"
#include "platform/clock.h"
#include "race_explore/restart.h"
#include "stream_hook_race/race.h"

namespace race_explore {
namespace {

using namespace stream_hook_race;

void race(ScheduleResult& result, const SchedulerSettings& settings) {
  Race race;
  Scheduler scheduler(race.home(), result.schedule, settings);
  // With a restart, a new listener as soon as a crash point has ended the first; it joins
  // the run once hook-check has run, or after the watch or the stop it was started in.
  std::optional<ListenerRestart> restart;
  if (settings.restart) restart.emplace(race, scheduler);
  scheduler.expect('L');
  race.start_listener();
  scheduler.name(race.listener_name(), "<listener>");
  race.settle(Settle{.ready = true});
  race.read_session_id();
  race.add_messages(1);
  scheduler.name(race.tokens().front(), "<token>");
  scheduler.expect('S');
  const SendOutcome sent = race.send(0);
  if (sent.exit_code != 0) {
    result.message = failed_send_reason(sent);
    return;
  }
  scheduler.expect('H');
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
  Trace trace = scheduler.finish();
  result.operations = std::move(trace.released);
  result.infeasible = trace.infeasible;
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
