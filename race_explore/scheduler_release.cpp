// The scheduler's choice of the next operation to release: when the run is quiet, which
// held operation goes first, and what a crash point ends.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system.h"
#include "race_explore/scheduler_state.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"

namespace race_explore {
namespace {

// The children of the thread `tid` of the process `pid`, as Linux lists them; nothing when
// the list cannot be read.
std::optional<std::vector<long>> children_of(long pid, const std::string& tid) {
  const auto listed = platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) /
                                          "task" / tid / "children");
  if (!listed) return std::nullopt;
  std::vector<long> children;
  std::istringstream words(*listed);
  for (long child = 0; words >> child;) children.push_back(child);
  return children;
}

}  // namespace

bool scheduling::any_unreported(const std::vector<long>& children,
                                const std::map<long, Tracee>& tracees) {
  return std::any_of(children.begin(), children.end(),
                     [&tracees](long child) { return !tracees.contains(child); });
}

bool Scheduler::State::in_flight_blocks() {
  const auto state =
      thread_state(static_cast<pid_t>(std::strtol(in_flight_tid.c_str(), nullptr, 10)));
  if (!state || *state != 'S') return false;
  blocked[in_flight_tid] = *in_flight;
  return true;
}

std::vector<scheduling::ThreadState> scheduling::read_threads(long pid) {
  std::vector<ThreadState> threads;
  std::error_code error;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
       task.increment(error)) {
    ThreadState& thread = threads.emplace_back();
    thread.tid = task->path().filename().string();
    const auto status = platform::process_status(
        static_cast<std::uint32_t>(std::strtoul(thread.tid.c_str(), nullptr, 10)));
    if (!status) continue;
    thread.state = status->state;
    if (thread.state == 'S' || thread.state == 'D') {
      thread.wait_channel = platform::process_wait_channel(status->id).value_or("");
    }
    thread.children = children_of(pid, thread.tid).value_or(std::vector<long>{});
  }
  return threads;
}

long long scheduling::run_delay(long pid, const std::string& tid) {
  // "time on a processor, time waiting for one, time slices"
  const auto stats = platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) /
                                         "task" / tid / "schedstat");
  long long on_processor = 0;
  long long waiting = 0;
  if (stats) std::istringstream(*stats) >> on_processor >> waiting;
  return waiting;
}

bool scheduling::on_its_way(const std::vector<ThreadState>& threads, const std::vector<Held>& held,
                            const std::map<long, Tracee>& tracees) {
  for (const ThreadState& thread : threads) {
    if (thread.state == 0) continue;
    if (thread.state == 'R') return true;
    // A vfork parent waits for its child, which is a process of the run of its own.
    if (thread.state == 'D' && thread.wait_channel.find("fork") == std::string::npos &&
        thread.wait_channel.find("clone") == std::string::npos) {
      return true;
    }
    if (thread.state == 't') {
      const bool at_operation = std::any_of(
          held.begin(), held.end(), [&thread](const Held& one) { return one.tid == thread.tid; });
      if (!at_operation) return true;
    }
    if (any_unreported(thread.children, tracees)) return true;
  }
  return false;
}

bool scheduling::has_ended_untold(const std::vector<ThreadState>& threads) {
  return std::all_of(threads.begin(), threads.end(), [](const ThreadState& thread) {
    return thread.state == 0 || thread.state == 'Z' || thread.state == 'X';
  });
}

bool scheduling::is_still(const std::vector<ThreadState>& threads, Waits waits,
                          const std::map<long, Tracee>& tracees) {
  if (threads.size() != 1) return false;
  const ThreadState& thread = threads.front();
  if (waits == Waits::held) return true;
  if (waits == Waits::blocked) return thread.state == 'S';
  if (thread.state != 'S' || thread.wait_channel != "do_wait" || thread.children.empty()) {
    return false;
  }
  return std::all_of(thread.children.begin(), thread.children.end(), [&tracees](long child) {
    const auto known = tracees.find(child);
    return known != tracees.end() && !known->second.ended;
  });
}

const scheduling::Tracee* Scheduler::State::tracee_with_key(const std::string& key) const {
  for (const auto& [pid, tracee] : tracees) {
    if (tracee.key == key) return &tracee;
  }
  return nullptr;
}

bool Scheduler::State::crashes_before(const Tracee& tracee) const {
  return std::any_of(schedule.begin(), schedule.end(), [&tracee](const Constraint& constraint) {
    return constraint.crash && constraint.held == tracee.key &&
           constraint.before == tracee.released + 1;
  });
}

bool Scheduler::State::is_held(const Held& candidate) const {
  const Tracee& tracee = tracees.at(candidate.pid);
  for (const Constraint& constraint : schedule) {
    if (constraint.crash || constraint.held != tracee.key ||
        constraint.before != tracee.released + 1) {
      continue;
    }
    const Tracee* until = tracee_with_key(constraint.until);
    const bool met = until != nullptr &&
                     (until->ended || (constraint.done > 0 && until->done >= constraint.done));
    if (!met) return true;
  }
  return false;
}

bool Scheduler::State::all_held() const {
  // (A tracer about to start its product holds every release back before this is asked.)
  for (const auto& [pid, tracee] : tracees) {
    if (tracee.ended) continue;
    const auto waits = std::any_of(held.begin(), held.end(),
                                   [pid = pid](const Held& one) { return one.pid == pid; })
                           ? scheduling::Waits::held
                       : std::any_of(blocked.begin(), blocked.end(),
                                     [pid = pid](const auto& one) { return one.second == pid; })
                           ? scheduling::Waits::blocked
                           : scheduling::Waits::nothing;
    if (!scheduling::is_still(scheduling::read_threads(pid), waits, tracees)) return false;
  }
  return true;
}

void Scheduler::State::release_next() {
  // Under virtual time the clock moves while nothing is held, too.
  // Gone, or a zombie: its files closed, its locks let go.
  std::erase_if(crashing, [](long pid) {
    return platform::process_has_ended(static_cast<std::uint32_t>(pid));
  });
  if (!crashing.empty()) return;
  // What an end let go (its locks) is a change every tracer hears of before the next release.
  while (!let_go.empty()) {
    const auto [pid, identities] = std::move(let_go.back());
    let_go.pop_back();
    announce_change(pid, identities);
  }
  if (in_flight && in_flight_blocks()) in_flight.reset();
  // The change told last has been made (or waits on another process): the threads held
  // after their pause go on.
  if (unsettled && !in_flight) settle();
  if (in_flight || (held.empty() && !settings.virtual_time)) return;
  const auto now = platform::monotonic_now();
  {
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(expected, [now](const auto& entry) { return entry.second <= now; });
    if (!expected.empty()) return;
  }
  // A tracer that has said hello and not yet told of its product is about to start one,
  // however slow the machine makes that: no hold is let go, and no quiet time passes,
  // before its product is seen.
  for (const Connection& connection : connections) {
    if (connection.socket.is_open() && connection.started == 0) return;
  }
  // Every process held at an operation: nothing can come that waiting would show.
  const bool at_once = !held.empty() && all_held();
  if (settings.virtual_time) {
    if (!at_once && !virtual_turn()) return;
  } else if (!at_once) {
    // The quiet time counts only the time in which the run's threads and their tracers
    // could run: a load that keeps them waiting for a processor stretches what they do
    // before a pause (a shell's start of its pulse's `sleep`), and what comes after the
    // pause must still come before the quiet time has passed, as on an idle machine.
    const bool fresh = !quiet_start || quiet_start->event != last_event;
    if (!fresh && now - last_event < settings.quiet) return;
    std::map<std::string, long long> run_delays;
    bool still = true;
    for (const auto& [pid, tracee] : tracees) {
      if (tracee.ended) continue;
      const auto threads = scheduling::read_threads(pid);
      if (scheduling::has_ended_untold(threads) || scheduling::on_its_way(threads, held, tracees)) {
        still = false;
      }
      for (const scheduling::ThreadState& one : threads) {
        run_delays[one.tid] = scheduling::run_delay(pid, one.tid);
      }
    }
    // A tracer (of one thread) kept from a processor keeps its product stopped at a call
    // meanwhile.
    for (const Connection& connection : connections) {
      if (connection.tracer <= 0 || !connection.socket.is_open()) continue;
      const std::string tid = std::to_string(connection.tracer);
      run_delays[tid] = scheduling::run_delay(connection.tracer, tid);
    }
    if (fresh) quiet_start = QuietStart{last_event, now, run_delays};
    if (!still) return;
    std::chrono::nanoseconds waited{0};
    for (const auto& [tid, delay] : run_delays) {
      const auto before = quiet_start->run_delays.find(tid);
      waited += std::chrono::nanoseconds(
          std::max(0LL, delay - (before == quiet_start->run_delays.end() ? 0 : before->second)));
    }
    if (now - last_event < settings.quiet || now - quiet_start->at - waited < settings.quiet) {
      return;
    }
  }
  const auto before = [this](const Held& a, const Held& b) {
    const std::size_t rank_a = tracees[a.pid].rank;
    const std::size_t rank_b = tracees[b.pid].rank;
    return rank_a != rank_b ? rank_a < rank_b : a.arrival < b.arrival;
  };
  std::sort(held.begin(), held.end(), before);
  auto chosen = std::find_if(held.begin(), held.end(),
                             [this](const Held& candidate) { return !is_held(candidate); });
  if (chosen == held.end()) {
    // Nothing else can run and no hold can be met: the first is let go.
    trace.infeasible = true;
    chosen = held.begin();
  }
  Held release = std::move(*chosen);
  held.erase(chosen);
  Tracee& tracee = tracees[release.pid];
  if (crashes_before(tracee)) {
    // Ended where it stands, with everything its tracer runs, as a crash would end it.
    // With a restart, nothing more goes until the new listener has said hello, so that the
    // order does not depend on how soon it starts.
    {
      std::lock_guard<std::mutex> guard(lock);
      crashed = true;
      if (settings.restart) expected.emplace_back('L', now + settings.hello_bound);
    }
    crash_seen.notify_all();
    // The locks its processes hold go with them: every tracer hears of it first, so that a
    // try at one of them let go at once cannot take it unseen.
    for (auto& [pid, other] : tracees) {
      if (other.connection == tracee.connection && !other.ended && !other.locks.empty()) {
        announce_change(pid, std::exchange(other.locks, {}));
      }
    }
    const long group = connections[tracee.connection].tracer;
    if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
    for (const auto& [pid, other] : tracees) {
      if (other.connection == tracee.connection && !other.ended) crashing.push_back(pid);
    }
    trace.crashed = true;
    last_event = now;
    return;
  }
  release.operation.index = ++tracee.released;
  // A change is told to every tracer first: a read it lets go at once, as one that no
  // change can have come before, must not run beside it.
  if (!release.operation.reads && !release.operation.identities.empty()) {
    announce_change(release.pid, release.operation.identities);
  }
  trace.released.push_back(release.operation);
  released_by[release.tid] = trace.released.size() - 1;
  const std::string message = go_message(release.tid);
  Connection& tracer = connections[tracee.connection];
  if (tracer.socket.is_open() &&
      ::send(static_cast<int>(tracer.socket.get()), message.data(), message.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(message.size())) {
    in_flight = release.pid;
    in_flight_tid = release.tid;
  }
  last_event = platform::monotonic_now();
}

}  // namespace race_explore
