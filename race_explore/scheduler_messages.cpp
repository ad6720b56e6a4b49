// What the tracers tell the scheduler of the processes they trace: a hello, a process
// started, an operation held or done, a process ended, a call refused or untraceable, a
// sleep under virtual time.
#include "race_explore/scheduler.h"
#include "race_explore/scheduler_state.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "race_explore/schedule.h"
#include "race_explore/tracer/protocol.h"

namespace race_explore {
namespace {

char role_letter(const std::string& command) {
  if (command == "poll") return 'L';
  if (command == "send") return 'S';
  if (command == "hook-check") return 'H';
  if (command == "stop") return 'P';
  return 'X';
}

}  // namespace

void Scheduler::State::handle(std::size_t connection, const std::vector<std::string>& fields) {
  const std::string& kind = fields.front();
  Connection& tracer = connections[connection];
  if (starts_quiet_again(fields)) {
    last_event = platform::monotonic_now();
    last_event_virtual = virtual_now.monotonic;
  }
  const auto pid = [&fields](std::size_t at) {
    return at < fields.size() ? std::strtol(fields[at].c_str(), nullptr, 10) : 0L;
  };
  if (kind == "hello" && fields.size() >= 3) {
    const char letter = role_letter(fields[2]);
    const std::size_t occurrence = ++hellos[letter];
    tracer.role_key = std::string(1, letter) + (occurrence > 1 ? std::to_string(occurrence) : "");
    tracer.tracer = pid(1);
    std::lock_guard<std::mutex> guard(lock);
    const auto waiting =
        std::find_if(expected.begin(), expected.end(),
                     [letter](const auto& entry) { return entry.first == letter; });
    if (waiting != expected.end()) expected.erase(waiting);
    // The clock the tracer's product starts from, which it waits for before the start.
    if (settings.virtual_time) send_time(tracer);
  } else if (kind == "spawn" && fields.size() >= 3) {
    add_tracee(connection, pid(1));
  } else if (kind == "op" && fields.size() >= 8) {
    // A process is told of before its first operation; one that was not is taken as new.
    if (!tracees.contains(pid(1))) add_tracee(connection, pid(1));
    if (std::string& key = tracees[pid(1)].key; key.ends_with(scheduling::unnamed_suffix)) {
      key = tracer.role_key + "/" + std::to_string(++tracer.acted);
    }
    held.push_back({.pid = pid(1),
                    .tid = fields[2],
                    .operation = {.process = tracees[pid(1)].key,
                                  .call = fields[3],
                                  .object = signalled_name(fields[4]),
                                  .detail = fields[5],
                                  .delivers = fields.size() >= 9 && holds_token(fields[8]),
                                  .reads = fields[6] == "read",
                                  .identities = split_identities(fields[7])},
                    .arrival = arrivals++});
    const Operation& reached = held.back().operation;
    if (reached.object == "@<outside>" && trace.uncontrolled.empty()) {
      // A socket of a process outside the run: what it answers no schedule holds.
      trace.uncontrolled = who(reached.process) + " called `" + reached.call +
                           "` (to an abstract socket of a process outside the run), which the "
                           "explorer does not model";
    }
  } else if (kind == "done" && fields.size() >= 4) {
    ++tracees[pid(1)].done;
    // The operation its thread was released from: the last released, unless it blocked
    // (a lock another held, say) while others went on.
    if (const auto released = released_by.find(fields[2]); released != released_by.end()) {
      Operation& operation = trace.released[released->second];
      operation.result = std::strtoll(fields[3].c_str(), nullptr, 10);
      if (takes_a_lock(operation.call, operation.detail) && operation.result == 0) {
        auto& held_locks = tracees[pid(1)].locks;
        held_locks.insert(held_locks.end(), operation.identities.begin(),
                          operation.identities.end());
      }
      released_by.erase(released);
    }
    blocked.erase(fields[2]);
    if (in_flight == pid(1)) in_flight.reset();
  } else if (kind == "looked" && fields.size() >= 3) {
    if (!tracees.contains(pid(1))) add_tracee(connection, pid(1));
    trace.looks.push_back({.process = tracees[pid(1)].key,
                           .position = trace.released.size(),
                           .identities = split_identities(fields[2])});
  } else if (kind == "ack") {
    tracer.ack_owed = false;
  } else if (kind == "unmodelled" && fields.size() >= 3) {
    if (trace.uncontrolled.empty()) {
      trace.uncontrolled =
          who(tracees[pid(1)].key) + " called `" + fields[2] + "`" +
          (fields.size() >= 4 && !fields[3].empty() ? " (" + fields[3] + ")" : "") +
          ", which the explorer does not model";
    }
  } else if (kind == "escape" && fields.size() >= 3) {
    if (trace.uncontrolled.empty()) {
      trace.uncontrolled = who(tracees[pid(1)].key) + ": an operation on `" + fields[2] +
                           "` escaped the explorer's model";
    }
  } else if (kind == "abi" && fields.size() >= 3) {
    if (trace.uncontrolled.empty()) {
      trace.uncontrolled = who(tracees[pid(1)].key) + " made a call through " + fields[2] +
                           ", which the explorer cannot read as an x86-64 call";
    }
  } else if (kind == "exit" && fields.size() >= 2) {
    Tracee& ended = tracees[pid(1)];
    ended.ended = true;
    if (!ended.locks.empty()) let_go.emplace_back(pid(1), std::exchange(ended.locks, {}));
    // Where the send ended among the operations: the constraints start there at the latest.
    if (ended.key == "S" && !trace.send_ended) trace.send_ended = trace.released.size();
    if (ended.key.size() == 1) {
      // The role's main process: what the run starts after it is expected from now on.
      std::lock_guard<std::mutex> guard(lock);
      const auto deadline = platform::monotonic_now() + settings.hello_bound;
      for (auto waiting = expected_after.begin(); waiting != expected_after.end();) {
        if (waiting->second != ended.key.front()) {
          ++waiting;
          continue;
        }
        expected.emplace_back(waiting->first, deadline);
        waiting = expected_after.erase(waiting);
      }
    }
    std::erase_if(sleepers, [&](const auto& sleeper) { return sleeper.second.first == pid(1); });
    std::erase_if(blocked, [&](const auto& one) { return one.second == pid(1); });
    // Ended in the middle of its operation (killed, or at its own end): nothing more comes
    // of it.
    if (in_flight == pid(1)) in_flight.reset();
    released_by.erase(fields[1]);
  } else if (kind == "sleep" && fields.size() >= 4) {
    sleepers[pid(2)] = {pid(1), std::strtoll(fields[3].c_str(), nullptr, 10)};
  } else if (kind == "untimed" && fields.size() >= 3) {
    trace.untimed.push_back(tracees[pid(1)].key + " called " + fields[2]);
  } else if (kind == "refused" && fields.size() >= 3) {
    trace.notes.push_back(tracees[pid(1)].key + " called " + fields[2] +
                          ", which is refused so that no I/O passes beside the tracer");
  } else if (kind == "untraceable" && fields.size() >= 2) {
    if (trace.uncontrolled.empty())
      trace.uncontrolled = "the product cannot be traced: " + fields[1];
  } else if (kind == "escaped" && fields.size() >= 3) {
    if (trace.uncontrolled.empty()) {
      trace.uncontrolled = tracees[pid(1)].key + " started a process outside the trace (" +
                           fields[2] + "); its operations cannot be scheduled";
    }
  }
}

bool Scheduler::State::starts_quiet_again(const std::vector<std::string>& fields) const {
  const std::string& kind = fields.front();
  // A sleep is a process quiet on the virtual clock, and an ack says nothing is on its way.
  if (kind == "sleep" || kind == "ack") return false;
  // A look that found nothing is a process computing, seen as running.
  if (kind == "looked") return false;
  // A process that has done nothing of the run yet, started or ended: a polling loop's
  // child (a shell's `sleep` each pulse) comes and goes without an operation. While it
  // computes it is seen running, and its first operation is an event; its start and end
  // alone would keep the run from ever being quiet.
  if (kind == "spawn") return false;
  if (kind == "exit" && fields.size() >= 2) {
    const long pid = std::strtol(fields[1].c_str(), nullptr, 10);
    const auto known = tracees.find(pid);
    return known == tracees.end() || known->second.released != 0 || !known->second.locks.empty() ||
           std::any_of(held.begin(), held.end(), [pid](const Held& one) { return one.pid == pid; });
  }
  return true;
}

std::string Scheduler::State::who(const std::string& key) {
  std::string text(role_name(key.empty() ? '?' : key.front()));
  if (key.size() > 1) text += " " + key;
  return text;
}

std::string Scheduler::State::signalled_name(const std::string& object) const {
  // A signal's target, "<pid:N>", or the socket an abstract name reaches, "@<pid:N>" by
  // the process holding it: by the key of the process of the run it is.
  const bool socket = object.starts_with("@<pid:");
  if (!object.starts_with("<pid:") && !socket) return object;
  const std::string lead = socket ? "@" : "";
  const long target = std::strtol(object.c_str() + lead.size() + 5, nullptr, 10);
  for (const auto& [pid, tracee] : tracees) {
    if (pid == target) return lead + "<" + tracee.key + ">";
  }
  for (const Connection& tracer : connections) {
    if (tracer.tracer == target) return lead + "<" + tracer.role_key + ">";
  }
  return lead + "<outside>";
}

bool Scheduler::State::holds_token(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(lock);
  return std::any_of(names.begin(), names.end(), [&bytes](const auto& name) {
    return name.second == "<token>" && !name.first.empty() &&
           bytes.find(name.first) != std::string::npos;
  });
}

void Scheduler::State::add_tracee(std::size_t connection, long pid) {
  Connection& tracer = connections[connection];
  const std::size_t order = tracer.started++;
  // The listeners' processes go first in the baseline (a listener started again after a
  // crash too, and the child of a script that runs the listener), then the others, each in
  // the order they started.
  constexpr std::size_t after_the_listeners = 1'000'000;
  const bool listener = !tracer.role_key.empty() && tracer.role_key.front() == 'L';
  // A later process is named when it first acts: "/n" for the n-th of the command's
  // processes to do an operation, so that a child that does none (a shell's `sleep`)
  // moves no other's name, however many of them a run starts.
  Tracee tracee{.key = order == 0 ? tracer.role_key
                                  : tracer.role_key + std::string(scheduling::unnamed_suffix),
                .connection = connection,
                .rank = tracees.size() + (listener ? 0 : after_the_listeners)};
  tracees[pid] = tracee;
}

}  // namespace race_explore
