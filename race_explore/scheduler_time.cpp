// The scheduler's virtual clock: when every process waits, it moves straight to the end of
// the quiet time when an operation is held (every sleeper due by then woken at once), to
// the first sleeper's wake time when none is, and every tracer is told.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "race_explore/scheduler_state.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/virtual_clock.h"

namespace race_explore {

bool Scheduler::State::all_waiting() const {
  const auto is_held = [this](const std::string& tid) {
    return std::any_of(held.begin(), held.end(),
                       [&tid](const Held& one) { return one.tid == tid; });
  };
  for (const auto& [pid, tracee] : tracees) {
    if (tracee.ended) continue;
    const auto threads = scheduling::read_threads(pid);
    // Ended, its end not yet told: what the end lets go comes before the clock moves.
    if (scheduling::has_ended_untold(threads)) return false;
    for (const scheduling::ThreadState& one : threads) {
      if (scheduling::any_unreported(one.children, tracees)) return false;
      if (is_held(one.tid) || sleepers.contains(std::strtol(one.tid.c_str(), nullptr, 10))) {
        continue;
      }
      // Asleep in the kernel, in a wait on another process (every wait on time is the
      // tracer's), or ended (a leader whose other threads go on, or one that ended as it
      // was read); anything else runs, or is stopped on its way to its tracer.
      if (one.state != 0 && one.state != 'S' && one.state != 'Z') return false;
    }
  }
  return true;
}

bool Scheduler::State::messages_waiting() const {
  std::vector<pollfd> watched{{static_cast<int>(listening.get()), POLLIN, 0}};
  for (const Connection& connection : connections) {
    if (connection.socket.is_open()) {
      watched.push_back({static_cast<int>(connection.socket.get()), POLLIN, 0});
    }
  }
  return ::poll(watched.data(), watched.size(), 0) != 0;
}

void Scheduler::State::send_time(const Connection& tracer) const {
  if (!tracer.socket.is_open()) return;
  const std::string message = time_message(virtual_now);
  // A tracer that has gone is heard of through its socket's end.
  (void)::send(static_cast<int>(tracer.socket.get()), message.data(), message.size(), MSG_NOSIGNAL);
}

ClockTurn clock_turn(std::int64_t now, std::int64_t quiet_end, bool held,
                     const std::vector<std::int64_t>& wakes) {
  if (held && now >= quiet_end) return {.quiet_passed = true};
  // Every process waits with an operation held: within the quiet time only a sleeper can
  // still do anything, so the clock goes straight to its end, and every sleeper due by
  // then wakes at once. A sleeper woken late sees what a slow machine would show it; what
  // it does next is ordered as ever, and starts the quiet time again.
  if (held) return {.to = quiet_end};
  // Nothing held and nobody asleep: the processes wait on the run itself.
  if (wakes.empty()) return {};
  return {.to = std::max(now, *std::min_element(wakes.begin(), wakes.end()))};
}

bool Scheduler::State::virtual_turn() {
  // The processes' states first, then the messages: a process set going after its
  // tracer's message (a new one, a thread released from a sleep) is seen by one or the
  // other.
  if (!all_waiting() || messages_waiting()) return false;
  const std::int64_t quiet_end =
      last_event_virtual +
      std::chrono::duration_cast<std::chrono::nanoseconds>(settings.quiet).count();
  std::vector<std::int64_t> wakes;
  for (const auto& [tid, sleeper] : sleepers) wakes.push_back(sleeper.second);
  const ClockTurn turn = clock_turn(virtual_now.monotonic, quiet_end, !held.empty(), wakes);
  if (turn.quiet_passed) return true;
  if (!turn.to) return false;
  const std::int64_t step = *turn.to - virtual_now.monotonic;
  virtual_now.monotonic += step;
  virtual_now.realtime += step;
  std::erase_if(sleepers, [this](const auto& sleeper) {
    return sleeper.second.second <= virtual_now.monotonic;
  });
  for (const Connection& tracer : connections) send_time(tracer);
  // The sleepers woken run before anything is released.
  return false;
}

}  // namespace race_explore
