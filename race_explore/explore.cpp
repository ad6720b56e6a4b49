// Making the schedules to try, running them, and finding the racing pair of a violation.
#include "race_explore/explore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "harness/harness.h"
#include "platform/thread.h"
#include "race_explore/roles.h"

namespace race_explore {
namespace {

// Where each operation of `key` stands in `operations`, by its index.
std::map<std::size_t, std::size_t> positions_of(const std::vector<Operation>& operations,
                                                const std::string& key) {
  std::map<std::size_t, std::size_t> positions;
  for (std::size_t at = 0; at < operations.size(); ++at) {
    if (operations[at].process == key) positions[operations[at].index] = at;
  }
  return positions;
}

// The indices of `key`'s operations in the baseline and in the runs seen.
std::set<std::size_t> indices_of(const std::string& key, const std::vector<Operation>& baseline,
                                 const std::vector<const std::vector<Operation>*>& seen) {
  std::set<std::size_t> indices;
  for (const Operation& operation : baseline) {
    if (operation.process == key) indices.insert(operation.index);
  }
  for (const std::vector<Operation>* run : seen) {
    for (const Operation& operation : *run) {
      if (operation.process == key) indices.insert(operation.index);
    }
  }
  return indices;
}

// Whether `operation` changes something that `look` found missing or empty.
bool changes_what_was_looked_at(const Operation& operation, const Look& look) {
  if (operation.only_reads()) return false;
  return std::any_of(look.identities.begin(), look.identities.end(), [&](const std::string& one) {
    return std::find(operation.identities.begin(), operation.identities.end(), one) !=
           operation.identities.end();
  });
}

// Whether two operations of a run conflict: they act on one object, and one changes it.
bool conflict(const Operation& a, const Operation& b) {
  return a.shares_an_object_with(b) && !(a.only_reads() && b.only_reads());
}

// Whether holding `held` before the operation at `held_position` of the baseline until
// `until` has done the one at `until_position` puts an operation of `until`'s command
// ahead of a conflicting one of `held`'s command that the baseline has before it. When
// none is, the held run only reorders operations that are independent of each other: it
// is the baseline's run in another order, with the same outcome, and need not be tried.
bool reorders_a_conflict(const std::vector<Operation>& baseline, const std::vector<Look>& looks,
                         const std::string& held, std::size_t held_position,
                         const std::string& until, std::size_t until_position, bool until_ends) {
  const std::string held_command = command_key(held);
  const std::string until_command = command_key(until);
  for (std::size_t first = held_position; first <= until_position; ++first) {
    if (command_key(baseline[first].process) != held_command) continue;
    for (std::size_t second = first + 1; second <= until_position; ++second) {
      if (command_key(baseline[second].process) == until_command &&
          conflict(baseline[first], baseline[second])) {
        return true;
      }
    }
  }
  // A look that found nothing conflicts with a change of what it looked at: one of
  // `until`'s between the held operation and `until`'s (or its end), put ahead of the held
  // change; one of `held`'s after the hold, put behind a change of `until`'s.
  for (const Look& look : looks) {
    const std::string command = command_key(look.process);
    if (command == until_command && (until_ends || look.position <= until_position + 1)) {
      for (std::size_t first = held_position; first < look.position && first <= until_position;
           ++first) {
        if (command_key(baseline[first].process) == held_command &&
            changes_what_was_looked_at(baseline[first], look)) {
          return true;
        }
      }
    }
    if (command == held_command && look.position > held_position) {
      for (std::size_t second = look.position; second <= until_position; ++second) {
        if (command_key(baseline[second].process) == until_command &&
            changes_what_was_looked_at(baseline[second], look)) {
          return true;
        }
      }
    }
  }
  return false;
}

// What each operation of a process (by its index) acts on, by name, over every run:
// identities hold within one run only, names across runs.
struct NamedOperations {
  // index -> (object names, whether only reads), one entry per distinct form.
  std::map<std::size_t, std::vector<std::pair<std::vector<std::string>, bool>>> by_index;
};

NamedOperations named_operations(const std::vector<const std::vector<Operation>*>& runs,
                                 const std::string& key) {
  NamedOperations named;
  for (const std::vector<Operation>* run : runs) {
    for (const Operation& operation : *run) {
      if (operation.process != key) continue;
      auto form = std::pair{operation.objects(), operation.only_reads()};
      auto& forms = named.by_index[operation.index];
      if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    }
  }
  return named;
}

bool forms_conflict(const std::pair<std::vector<std::string>, bool>& a,
                    const std::pair<std::vector<std::string>, bool>& b) {
  if (a.second && b.second) return false;
  for (const std::string& one : a.first) {
    if (one.empty() || one.front() == '<') continue;
    if (std::find(b.first.begin(), b.first.end(), one) != b.first.end()) return true;
  }
  return false;
}

// Whether an operation of the held process from its `before`-th on conflicts, by name,
// with one of the other up to its `done`-th (every one, for 0), in any of the runs: a
// hold that only some later run shows the operations of is tried unless none of them
// could conflict.
bool may_conflict(const NamedOperations& held, std::size_t before, const NamedOperations& until,
                  std::size_t done) {
  for (auto one = held.by_index.lower_bound(before); one != held.by_index.end(); ++one) {
    for (const auto& [index, forms] : until.by_index) {
      if (done != 0 && index > done) break;
      for (const auto& a : one->second) {
        for (const auto& b : forms) {
          if (forms_conflict(a, b)) return true;
        }
      }
    }
  }
  return false;
}

// Constraints holding `held`'s operations (from `from` on, by index) until each of
// `until`'s, and until its end; one the baseline meets (that operation of `until` done
// before this one of `held`) is left out, and so is one whose held run reorders no two
// conflicting operations of the baseline (both operations in it: one that only a later
// run shows is always tried).
void add_holds(const std::vector<Operation>& baseline, const std::vector<Look>& looks,
               const std::vector<const std::vector<Operation>*>& seen, const std::string& held,
               const std::string& until, std::size_t from, std::vector<Constraint>& constraints) {
  const auto held_at = positions_of(baseline, held);
  const auto until_at = positions_of(baseline, until);
  const std::set<std::size_t> until_indices = indices_of(until, baseline, seen);
  std::vector<const std::vector<Operation>*> runs{&baseline};
  runs.insert(runs.end(), seen.begin(), seen.end());
  const NamedOperations held_named = named_operations(runs, held);
  const NamedOperations until_named = named_operations(runs, until);
  constexpr std::size_t nowhere = static_cast<std::size_t>(-1);
  const std::size_t until_end = until_at.empty() ? nowhere : until_at.rbegin()->second;
  const auto independent = [&](std::map<std::size_t, std::size_t>::const_iterator position,
                               std::size_t until_position) {
    return position != held_at.end() && until_position != nowhere &&
           !reorders_a_conflict(baseline, looks, held, position->second, until, until_position,
                                until_position == until_end);
  };
  for (const std::size_t before : indices_of(held, baseline, seen)) {
    if (before < from) continue;
    const auto position = held_at.find(before);
    for (const std::size_t done : until_indices) {
      const auto done_position = until_at.find(done);
      if (position != held_at.end() && done_position != until_at.end() &&
          done_position->second < position->second) {
        continue;
      }
      if (done_position != until_at.end() && position != held_at.end()) {
        if (independent(position, done_position->second)) continue;
      } else if (!may_conflict(held_named, before, until_named, done)) {
        continue;
      }
      constraints.push_back({.held = held, .before = before, .until = until, .done = done});
    }
    // Held until the other's end: every operation of it that comes later in the baseline
    // may be put ahead (and so may one only a later run shows).
    if (until_indices.size() == until_at.size() && position != held_at.end()) {
      if (independent(position, until_end)) continue;
    } else if (!may_conflict(held_named, before, until_named, 0)) {
      continue;
    }
    constraints.push_back({.held = held, .before = before, .until = until, .done = 0});
  }
}

// The index of `key`'s first operation at or after `position` in the baseline, or one past
// its last.
std::size_t first_index_from(const std::vector<Operation>& baseline, const std::string& key,
                             std::size_t position) {
  std::size_t last = 0;
  for (std::size_t at = 0; at < baseline.size(); ++at) {
    if (baseline[at].process != key) continue;
    if (at >= position) return baseline[at].index;
    last = baseline[at].index;
  }
  return last + 1;
}

// Where the message's life starts in the baseline: the send's first operation (of any of
// its processes), or where the send ended when that comes first.
std::size_t message_start(const std::vector<Operation>& baseline,
                          std::optional<std::size_t> send_ended) {
  const auto first = std::find_if(baseline.begin(), baseline.end(), [](const Operation& op) {
    return command_key(op.process) == "S";
  });
  const auto position = static_cast<std::size_t>(first - baseline.begin());
  return send_ended ? std::min(position, *send_ended) : position;
}

// The processes of `command` that do operations in the baseline or a run seen, in the
// order they first do one.
std::vector<std::string> processes_of(const std::string& command,
                                      const std::vector<Operation>& baseline,
                                      const std::vector<const std::vector<Operation>*>& seen) {
  std::vector<std::string> keys;
  const auto add = [&](const std::vector<Operation>& operations) {
    for (const Operation& operation : operations) {
      if (command_key(operation.process) == command &&
          std::find(keys.begin(), keys.end(), operation.process) == keys.end()) {
        keys.push_back(operation.process);
      }
    }
  };
  add(baseline);
  for (const std::vector<Operation>* run : seen) add(*run);
  return keys;
}

// An operation's identity across runs: its process, call, object, and how many of the
// same its process did before it.
using Identity = std::tuple<std::string, std::string, std::string, std::size_t>;

std::vector<Identity> identities(const std::vector<Operation>& operations) {
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> seen;
  std::vector<Identity> all;
  for (const Operation& operation : operations) {
    const std::size_t count = seen[{operation.process, operation.call, operation.object}]++;
    all.emplace_back(operation.process, operation.call, operation.object, count);
  }
  return all;
}

}  // namespace

std::vector<Constraint> depth_one_constraints(
    const std::vector<Operation>& baseline, const std::vector<const std::vector<Operation>*>& seen,
    std::optional<std::size_t> send_ended, const std::vector<Look>& looks) {
  const std::size_t from = message_start(baseline, send_ended);
  // Every process of each role that does operations: a wrapped command's child and the
  // script that runs it, a worker the listener forks per message.
  const std::vector<std::string> listeners = processes_of("L", baseline, seen);
  const std::vector<std::string> hook_checks = processes_of("H", baseline, seen);
  std::vector<Constraint> constraints;
  for (const std::string& listener : listeners) {
    for (const std::string& hook_check : hook_checks) {
      add_holds(baseline, looks, seen, listener, hook_check,
                first_index_from(baseline, listener, from), constraints);
    }
  }
  for (const std::string& hook_check : hook_checks) {
    for (const std::string& listener : listeners) {
      add_holds(baseline, looks, seen, hook_check, listener,
                first_index_from(baseline, hook_check, from), constraints);
    }
  }
  return constraints;
}

std::vector<Constraint> listener_crash_points(const std::vector<Operation>& baseline,
                                              std::optional<std::size_t> send_ended) {
  std::vector<Constraint> points;
  for (std::size_t at = message_start(baseline, send_ended); at < baseline.size(); ++at) {
    if (command_key(baseline[at].process) == "L") {
      points.push_back({.held = baseline[at].process, .before = baseline[at].index, .crash = true});
    }
  }
  return points;
}

std::vector<Schedule> schedules_to_try(const std::vector<Constraint>& constraints,
                                       std::size_t depth) {
  std::vector<Schedule> schedules;
  for (const Constraint& constraint : constraints) schedules.push_back({constraint});
  if (depth < 2) return schedules;
  for (std::size_t a = 0; a < constraints.size(); ++a) {
    for (std::size_t b = a + 1; b < constraints.size(); ++b) {
      const Constraint& one = constraints[a];
      const Constraint& other = constraints[b];
      if (one.held == other.held && one.before == other.before) continue;
      schedules.push_back({one, other});
    }
  }
  return schedules;
}

std::string RacingPair::text() const { return first.text() + " before " + second.text(); }

std::optional<RacingPair> racing_pair(const std::vector<Operation>& baseline,
                                      const std::vector<Operation>& violating) {
  const std::vector<Identity> base = identities(baseline);
  const std::vector<Identity> seen = identities(violating);
  const auto base_position = [&base](const Identity& identity) -> std::optional<std::size_t> {
    const auto found = std::find(base.begin(), base.end(), identity);
    if (found == base.end()) return std::nullopt;
    return static_cast<std::size_t>(found - base.begin());
  };
  // Two commands' processes first: the schedule reorders one command against another, and
  // two processes of one command (a shell and the `rm` it waits for) are ordered by it.
  for (const bool across_commands : {true, false}) {
    for (std::size_t second = 0; second < violating.size(); ++second) {
      for (std::size_t first = second; first-- > 0;) {
        const Operation& a = violating[first];
        const Operation& b = violating[second];
        if (a.process == b.process || !a.shares_an_object_with(b)) continue;
        if (across_commands && command_key(a.process) == command_key(b.process)) continue;
        if (a.only_reads() && b.only_reads()) continue;
        const auto a_base = base_position(seen[first]);
        const auto b_base = base_position(seen[second]);
        // The baseline has them the other way round, or never had the first.
        // Each named as its command when it acts for it, as an unwrapped command's would be.
        if (!a_base || (b_base && *b_base < *a_base)) {
          return RacingPair{as_command(a, violating), as_command(b, violating)};
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<ScheduleResult> run_schedules(
    const std::vector<Schedule>& schedules, const ExploreSettings& settings,
    const std::function<void(const ScheduleResult&)>& finished) {
  std::vector<ScheduleResult> results(schedules.size());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> ready;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t at = next++; at < schedules.size(); at = next++) {
      ScheduleResult result = run_schedule(schedules[at], settings.scheduler);
      std::lock_guard<std::mutex> guard(lock);
      results[at] = std::move(result);
      ready.push_back(at);
      changed.notify_all();
    }
  };
  std::vector<platform::Thread> workers;
  for (std::size_t job = 0; job < std::max<std::size_t>(settings.jobs, 1); ++job) {
    auto worker = platform::Thread::start(
        {.name = "schedule " + std::to_string(job), .stack_size = harness::thread_stack_size()},
        work);
    if (!worker) break;
    workers.push_back(std::move(*worker));
  }
  if (workers.empty()) work();
  std::size_t reported = 0;
  while (reported < schedules.size() && !workers.empty()) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return !ready.empty(); });
    std::vector<std::size_t> now = std::exchange(ready, {});
    guard.unlock();
    for (const std::size_t at : now) finished(results[at]);
    reported += now.size();
  }
  for (platform::Thread& worker : workers) (void)worker.join();
  if (workers.empty()) {
    for (const ScheduleResult& result : results) finished(result);
  }
  return results;
}

std::vector<std::pair<std::size_t, ScheduleResult>> run_batch(
    const std::vector<Schedule>& batch, std::size_t first, bool every, const Shard& shard,
    const ExploreSettings& settings,
    const std::function<void(std::size_t, const ScheduleResult&)>& finished) {
  std::vector<Schedule> to_run;
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < batch.size(); ++at) {
    if (!every && !shard.holds(first + at)) continue;
    to_run.push_back(batch[at]);
    positions.push_back(first + at);
  }
  auto results = run_schedules(to_run, settings, [&](const ScheduleResult& result) {
    const auto at = std::find(batch.begin(), batch.end(), result.schedule) - batch.begin();
    const std::size_t position = first + static_cast<std::size_t>(at);
    if (shard.holds(position)) finished(position, result);
  });
  std::vector<std::pair<std::size_t, ScheduleResult>> ran;
  for (std::size_t at = 0; at < results.size(); ++at) {
    ran.emplace_back(positions[at], std::move(results[at]));
  }
  return ran;
}

}  // namespace race_explore
