// The scheduler's thread: its connections to the tracers, the processes they trace, and
// the choice of the next operation to release.
#include "race_explore/scheduler.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "race_explore/names.h"
#include "race_explore/tracer/protocol.h"

namespace race_explore {

std::filesystem::path scheduler_socket(const std::filesystem::path& home) {
  return home / ".race_explore.sock";
}

namespace {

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

// Whether a thread of the process `pid` is running or waiting for a processor: such a
// process is on its way to its next operation, however long the machine takes to run it,
// and nothing is released before it gets there (or sleeps, or ends).
bool runs(long pid) {
  std::error_code error;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
       task.increment(error)) {
    const auto stat = platform::read_file(task->path() / "stat");
    if (!stat) continue;
    const auto status = platform::parse_process_status(*stat);
    if (status && status->state == 'R') return true;
  }
  return false;
}

char role_letter(const std::string& command) {
  if (command == "poll") return 'L';
  if (command == "send") return 'S';
  if (command == "hook-check") return 'H';
  if (command == "stop") return 'P';
  return 'X';
}

}  // namespace

struct Scheduler::State {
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
  bool is_held(const Held& candidate) const;
  bool crashes_before(const Tracee& tracee) const;
  const Tracee* tracee_with_key(const std::string& key) const;
};

Scheduler::Scheduler(const std::filesystem::path& home, Schedule schedule,
                     SchedulerSettings settings)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.schedule = std::move(schedule);
  state.settings = settings;
  state.socket_path = scheduler_socket(home);
  const std::string path = state.socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    harness::fail("the run's home is too long a path for the scheduler's socket: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  state.listening.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!state.listening.is_open() ||
      ::bind(static_cast<int>(state.listening.get()), reinterpret_cast<sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(static_cast<int>(state.listening.get()), 16) != 0) {
    harness::fail_with_error("cannot listen at " + path, platform::last_system_error());
  }
  state.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state.wake.is_open()) {
    harness::fail_with_error("cannot make the scheduler's wake-up", platform::last_system_error());
  }
  auto thread =
      platform::Thread::start({.name = "scheduler", .stack_size = harness::thread_stack_size()},
                              [shared = state_] { shared->run(); });
  if (!thread) harness::fail_with_error("cannot start the scheduler", thread.error());
  state.thread = std::move(*thread);
}

Scheduler::~Scheduler() {
  if (state_->thread.joinable()) (void)finish();
}

void Scheduler::expect(char letter) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->expected.emplace_back(letter, platform::monotonic_now() + state_->settings.hello_bound);
}

void Scheduler::name(std::string value, std::string placeholder) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->names.emplace_back(std::move(value), std::move(placeholder));
}

Trace Scheduler::finish() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(static_cast<int>(state.wake.get()), &one, sizeof one);
  if (state.thread.joinable()) (void)state.thread.join();
  // A tracer whose socket closes ends what it traces.
  state.connections.clear();
  std::error_code ignored;
  std::filesystem::remove(state.socket_path, ignored);
  Trace trace = std::move(state.trace);
  write_names(trace.released, state.names);
  return trace;
}

void Scheduler::State::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (stopping) return;
    }
    std::vector<pollfd> watched{{static_cast<int>(wake.get()), POLLIN, 0},
                                {static_cast<int>(listening.get()), POLLIN, 0}};
    for (const Connection& connection : connections) {
      watched.push_back({static_cast<int>(connection.socket.get()), POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), 1) < 0 && errno != EINTR) return;
    if (watched[1].revents & POLLIN) accept_tracer();
    for (std::size_t index = 0; index + 2 < watched.size(); ++index) {
      if (watched[index + 2].revents & (POLLIN | POLLHUP | POLLERR)) read_from(index);
    }
    release_next();
  }
}

void Scheduler::State::accept_tracer() {
  platform::OwnedHandle socket(
      ::accept4(static_cast<int>(listening.get()), nullptr, nullptr, SOCK_CLOEXEC));
  if (socket.is_open()) connections.push_back({.socket = std::move(socket)});
  last_event = platform::monotonic_now();
}

void Scheduler::State::read_from(std::size_t connection) {
  Connection& tracer = connections[connection];
  if (!tracer.socket.is_open()) return;
  char buffer[16 * 1024];
  const ssize_t got =
      ::recv(static_cast<int>(tracer.socket.get()), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  last_event = platform::monotonic_now();
  if (got <= 0) {
    // The tracer has ended, and with it what it traced.
    tracer.socket.reset();
    for (auto& [pid, tracee] : tracees) {
      if (tracee.connection == connection) tracee.ended = true;
    }
    std::erase_if(held, [&](const Held& one) { return tracees[one.pid].connection == connection; });
    if (in_flight && tracees[*in_flight].connection == connection) in_flight.reset();
    return;
  }
  handle(connection, decode_message(std::string_view(buffer, static_cast<std::size_t>(got))));
}

void Scheduler::State::handle(std::size_t connection, const std::vector<std::string>& fields) {
  const std::string& kind = fields.front();
  Connection& tracer = connections[connection];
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
  } else if (kind == "spawn" && fields.size() >= 3) {
    const std::size_t order = tracer.started++;
    Tracee tracee{
        .key = order == 0 ? tracer.role_key : tracer.role_key + "/" + std::to_string(order),
        .connection = connection,
        .rank = tracees.size() + 1};
    // The listener's own process goes first in the baseline.
    if (tracee.key == "L") tracee.rank = 0;
    tracees[pid(1)] = tracee;
  } else if (kind == "op" && fields.size() >= 6) {
    held.push_back({.pid = pid(1),
                    .tid = fields[2],
                    .operation = {.process = tracees[pid(1)].key,
                                  .call = fields[3],
                                  .object = fields[4],
                                  .detail = fields[5]},
                    .arrival = arrivals++});
  } else if (kind == "done" && fields.size() >= 4) {
    ++tracees[pid(1)].done;
    if (!trace.released.empty()) {
      trace.released.back().result = std::strtoll(fields[3].c_str(), nullptr, 10);
    }
    in_flight.reset();
  } else if (kind == "exit" && fields.size() >= 2) {
    tracees[pid(1)].ended = true;
    // Ended in the middle of its operation (killed): nothing more comes of it.
    if (in_flight == pid(1)) in_flight.reset();
  } else if (kind == "refused" && fields.size() >= 3) {
    trace.notes.push_back(tracees[pid(1)].key + " called " + fields[2] +
                          ", which is refused so that no I/O passes beside the tracer");
  }
}

const Tracee* Scheduler::State::tracee_with_key(const std::string& key) const {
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

void Scheduler::State::release_next() {
  if (in_flight || held.empty()) return;
  const auto now = platform::monotonic_now();
  {
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(expected, [now](const auto& entry) { return entry.second <= now; });
    if (!expected.empty()) return;
  }
  if (now - last_event < settings.quiet) return;
  for (const auto& [pid, tracee] : tracees) {
    if (!tracee.ended && runs(pid)) return;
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
    const long group = connections[tracee.connection].tracer;
    if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
    trace.crashed = true;
    last_event = now;
    return;
  }
  release.operation.index = ++tracee.released;
  trace.released.push_back(release.operation);
  const std::string message = go_message(release.tid);
  Connection& tracer = connections[tracee.connection];
  if (tracer.socket.is_open() &&
      ::send(static_cast<int>(tracer.socket.get()), message.data(), message.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(message.size())) {
    in_flight = release.pid;
  }
  last_event = now;
}

}  // namespace race_explore
