// What the scheduler keeps of one run, shared by its files: the tracers, the processes
// they trace, the operations held, and what the run's thread and the scheduler's share.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/thread.h"
#include "race_explore/scheduler.h"

namespace race_explore {
namespace scheduling {

using Clock = platform::MonotonicClock;

// One tracer: the role of the product child it runs, and how many processes it reported.
struct Connection {
  platform::OwnedHandle socket;
  std::string role_key;
  std::size_t started = 0;
  // The tracer's own process, which leads the group of everything it runs.
  long tracer = 0;
};

// One traced process: its key, its tracer, how many of its operations were released and
// done, and whether it has ended.
struct Tracee {
  std::string key;
  std::size_t connection = 0;
  std::size_t released = 0;
  std::size_t done = 0;
  bool ended = false;
  std::size_t rank = 0;
};

// An operation a process is held at.
struct Held {
  long pid = 0;
  std::string tid;
  Operation operation;
  std::size_t arrival = 0;
};

}  // namespace scheduling

struct Scheduler::State {
  using Clock = scheduling::Clock;
  using Connection = scheduling::Connection;
  using Tracee = scheduling::Tracee;
  using Held = scheduling::Held;

  Schedule schedule;
  SchedulerSettings settings;
  std::filesystem::path socket_path;
  platform::OwnedHandle listening;
  platform::OwnedHandle wake;
  platform::Thread thread;

  // Shared with the run's thread.
  std::mutex lock;
  bool stopping = false;
  std::vector<std::pair<char, Clock::time_point>> expected;
  std::vector<std::pair<std::string, std::string>> names;

  // The scheduler thread's own.
  std::vector<Connection> connections;
  std::map<long, Tracee> tracees;
  std::map<char, std::size_t> hellos;
  std::vector<Held> held;
  std::size_t arrivals = 0;
  std::optional<long> in_flight;
  Clock::time_point last_event = platform::monotonic_now();
  Trace trace;

  void run();
  void accept_tracer();
  void read_from(std::size_t connection);
  void handle(std::size_t connection, const std::vector<std::string>& fields);
  void release_next();
  void add_tracee(std::size_t connection, long pid);
  // Whether a write's first bytes hold the message's token (the name given as "<token>").
  bool holds_token(const std::string& bytes);
  bool is_held(const Held& candidate) const;
  bool crashes_before(const Tracee& tracee) const;
  const Tracee* tracee_with_key(const std::string& key) const;
};

}  // namespace race_explore
