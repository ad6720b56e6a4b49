// The scheduler's thread: its socket, its connections to the tracers, and what they tell
// it of the processes they trace (the choice of what to release is scheduler_release.cpp).
#include "race_explore/scheduler.h"
#include "race_explore/scheduler_state.h"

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

char role_letter(const std::string& command) {
  if (command == "poll") return 'L';
  if (command == "send") return 'S';
  if (command == "hook-check") return 'H';
  if (command == "stop") return 'P';
  return 'X';
}

}  // namespace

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
  // The processes' own ids, which a product may put into the names it makes.
  std::vector<long> ids;
  for (const auto& [pid, tracee] : state.tracees) ids.push_back(pid);
  for (const auto& tracer : state.connections) ids.push_back(tracer.tracer);
  // A tracer whose socket closes ends what it traces.
  state.connections.clear();
  std::error_code ignored;
  std::filesystem::remove(state.socket_path, ignored);
  Trace trace = std::move(state.trace);
  write_names(trace.released, state.names, ids);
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
    add_tracee(connection, pid(1));
  } else if (kind == "op" && fields.size() >= 6) {
    // A process is told of before its first operation; one that was not is taken as new.
    if (!tracees.contains(pid(1))) add_tracee(connection, pid(1));
    held.push_back({.pid = pid(1),
                    .tid = fields[2],
                    .operation = {.process = tracees[pid(1)].key,
                                  .call = fields[3],
                                  .object = fields[4],
                                  .detail = fields[5],
                                  .delivers = fields.size() >= 7 && holds_token(fields[6])},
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
  Tracee tracee{.key = order == 0 ? tracer.role_key : tracer.role_key + "/" + std::to_string(order),
                .connection = connection,
                .rank = tracees.size() + 1};
  // The listener's own process goes first in the baseline.
  if (tracee.key == "L") tracee.rank = 0;
  tracees[pid] = tracee;
}

}  // namespace race_explore
