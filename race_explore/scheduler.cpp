// The scheduler's thread: its socket and its connections to the tracers (what they tell it
// is scheduler_messages.cpp; the choice of what to release, scheduler_release.cpp).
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
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/virtual_time.h"

namespace race_explore {

// Runs the thread that accepts the tracers on a Unix socket in the run's home, reads their
// messages and lets release_next choose what goes on. The public methods run on other threads and
// share State with it: `lock` guards what both sides use meanwhile, and the `wake` eventfd
// interrupts its poll. The constructor sets everything up before the thread starts. finish() asks
// it to stop, joins it after it has drained the messages still waiting, and only then takes the
// trace without the lock.
std::filesystem::path scheduler_socket(const std::filesystem::path& home) {
  return home / ".race_explore.sock";
}

Scheduler::Scheduler(const std::filesystem::path& home, Schedule schedule,
                     SchedulerSettings settings)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.schedule = std::move(schedule);
  state.settings = settings;
  // The virtual clock starts at the real time, and the last event is put at the same instant so
  // that virtual quiet time counts from zero.
  state.virtual_now = real_now();
  state.last_event_virtual = state.virtual_now.monotonic;
  state.socket_path = scheduler_socket(home);
  const std::string path = state.socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, not just as long, because the copy below takes its
  // terminating zero too.
  if (path.size() >= sizeof address.sun_path) {
    harness::fail("the run's home is too long a path for the scheduler's socket: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so one recv gives one message and no framing is
  // needed.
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
  // The thread holds its own reference to the state, so the state lives at least as long as the
  // thread's function.
  auto thread =
      platform::Thread::start({.name = "scheduler", .stack_size = harness::thread_stack_size()},
                              [shared = state_] { shared->run(); });
  if (!thread) harness::fail_with_error("cannot start the scheduler", thread.error());
  state.thread = std::move(*thread);
}

Scheduler::~Scheduler() {
  // A Scheduler dropped without finish(), as when a test fails midway, still has to stop its
  // thread; the trace is thrown away.
  if (state_->thread.joinable()) (void)finish();
}

void Scheduler::expect(char letter) {
  std::lock_guard<std::mutex> guard(state_->lock);
  // The bound counts from this call. A hello takes off one entry of its letter, so two children of
  // a role need two calls.
  state_->expected.emplace_back(letter, platform::monotonic_now() + state_->settings.hello_bound);
}

void Scheduler::expect_after(char letter, char after) {
  std::lock_guard<std::mutex> guard(state_->lock);
  // No deadline yet: handle() sets one when it moves the entry to `expected`, at the exit of the
  // main process of `after`.
  state_->expected_after.emplace_back(letter, after);
}

void Scheduler::name(std::string value, std::string placeholder) {
  std::lock_guard<std::mutex> guard(state_->lock);
  // Used during the run too: holds_token looks here for "<token>" as each operation arrives, so
  // the token must be named before the product can write it.
  state_->names.emplace_back(std::move(value), std::move(placeholder));
}

bool Scheduler::await_crash() {
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->crash_seen.wait(
      guard, [this] { return state_->crashed || state_->crash_wait_ended || state_->stopping; });
  // The crash decides the answer, whichever condition ended the wait: a crash already seen gives
  // true even when the scheduler is stopping.
  return state_->crashed;
}

bool Scheduler::crashed() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->crashed;
}

void Scheduler::end_crash_wait() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Set under the lock so that a waiter between its test and its sleep cannot miss the
    // notification.
    state_->crash_wait_ended = true;
  }
  state_->crash_seen.notify_all();
}

Trace Scheduler::finish() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = true;
  }
  state.crash_seen.notify_all();
  // An eventfd takes an 8-byte count. A failed write can be ignored, since run() polls for 1 ms at
  // most and then sees `stopping`.
  const std::uint64_t one = 1;
  (void)!::write(static_cast<int>(state.wake.get()), &one, sizeof one);
  // From here on no other thread changes the trace, the connections or the tracees, so they are
  // read without the lock.
  if (state.thread.joinable()) (void)state.thread.join();
  // The processes' own ids, which a product may put into the names it makes.
  std::vector<long> ids;
  for (const auto& [pid, tracee] : state.tracees) ids.push_back(pid);
  std::vector<long> tracers;
  for (const auto& tracer : state.connections) tracers.push_back(tracer.tracer);
  ids.insert(ids.end(), tracers.begin(), tracers.end());
  // A tracer whose socket closes ends what it traces.
  state.connections.clear();
  std::error_code ignored;
  std::filesystem::remove(state.socket_path, ignored);
  Trace trace = std::move(state.trace);
  trace.tracers = std::move(tracers);
  write_names(trace.released, state.names, ids);
  write_shaped_names(trace.released, state.settings.shapes);
  return trace;
}

void Scheduler::State::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (stopping) break;
    }
    // The order fixes the indexes below: the wake-up is 0, the listening socket 1, and connection
    // n is at n + 2.
    std::vector<pollfd> watched{{static_cast<int>(wake.get()), POLLIN, 0},
                                {static_cast<int>(listening.get()), POLLIN, 0}};
    for (const Connection& connection : connections) {
      watched.push_back({static_cast<int>(connection.socket.get()), POLLIN, 0});
    }
    // The 1 ms limit brings release_next round even when no message comes, as quiet is a matter of
    // time passing.
    if (::poll(watched.data(), watched.size(), 1) < 0 && errno != EINTR) return;
    if (watched[1].revents & POLLIN) accept_tracer();
    // Bounded by `watched`, not by `connections`: a tracer accepted just above has no entry here
    // and is read on the next turn.
    for (std::size_t index = 0; index + 2 < watched.size(); ++index) {
      if (watched[index + 2].revents & (POLLIN | POLLHUP | POLLERR)) read_from(index);
    }
    release_next();
  }
  // What the tracers sent before the stop, such as the result of a last operation, still gets into
  // the trace.
  drain();
}

void Scheduler::State::drain() {
  // A zero timeout only asks. A hang-up counts as readable too, so that read_from gets to see the
  // end.
  const auto readable = [](const platform::OwnedHandle& socket) {
    pollfd polled{static_cast<int>(socket.get()), POLLIN, 0};
    return socket.is_open() && ::poll(&polled, 1, 0) == 1;
  };
  // The tracers still waiting to be accepted, then every message waiting, until none is.
  while (readable(listening)) {
    const std::size_t known = connections.size();
    accept_tracer();
    if (connections.size() == known) break;  // the accept failed: nothing more to take
  }
  // Each read takes one message, so the passes repeat until one finds nothing. A socket at its end
  // is closed by read_from and no longer counts as readable.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t index = 0; index < connections.size(); ++index) {
      if (readable(connections[index].socket)) {
        read_from(index);
        more = true;
      }
    }
  }
}

void Scheduler::State::settle() {
  unsettled = false;
  const std::string message = "settled";
  for (Connection& tracer : connections) {
    // `tracer` is 0 until the hello has been handled; such a connection is told nothing yet.
    if (!tracer.socket.is_open() || tracer.tracer == 0) continue;
    // A tracer that has gone is heard of through its socket's end.
    (void)::send(static_cast<int>(tracer.socket.get()), message.data(), message.size(),
                 MSG_NOSIGNAL);
  }
}

void Scheduler::State::announce_change(long pid, const std::vector<std::string>& identities) {
  unsettled = true;
  const std::string message = changed_message(pid, identities);
  for (Connection& tracer : connections) {
    if (!tracer.socket.is_open() || tracer.tracer == 0) continue;
    // An ack is owed only when the whole message went out, so a tracer that has gone is not waited
    // for.
    tracer.ack_owed = ::send(static_cast<int>(tracer.socket.get()), message.data(), message.size(),
                             MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }
  const auto owed = [this] {
    return std::any_of(connections.begin(), connections.end(),
                       [](const Connection& tracer) { return tracer.ack_owed; });
  };
  // A tracer acks once its repeated reads under way have ended, which takes no longer
  // than a read; one that does not within the bound has hung, and its run will show it.
  const auto deadline = platform::monotonic_now() + settings.hello_bound;
  // Any message is handled here, not just acks, so held operations and tracees may have changed
  // when this returns. New tracers are not accepted meanwhile.
  while (owed() && platform::monotonic_now() < deadline) {
    std::vector<pollfd> watched;
    for (const Connection& connection : connections) {
      watched.push_back({static_cast<int>(connection.socket.get()), POLLIN, 0});
    }
    // The 10 ms limit makes the loop look at the deadline again when every tracer is silent.
    if (::poll(watched.data(), watched.size(), 10) < 0 && errno != EINTR) return;
    for (std::size_t index = 0; index < watched.size(); ++index) {
      if (watched[index].fd >= 0 && (watched[index].revents & (POLLIN | POLLHUP | POLLERR))) {
        read_from(index);
      }
    }
  }
}

void Scheduler::State::accept_tracer() {
  platform::OwnedHandle socket(
      ::accept4(static_cast<int>(listening.get()), nullptr, nullptr, SOCK_CLOEXEC));
  if (socket.is_open()) connections.push_back({.socket = std::move(socket)});
  // A new connection counts as an event and starts the quiet time again, before its tracer has
  // said anything.
  last_event = platform::monotonic_now();
}

void Scheduler::State::read_from(std::size_t connection) {
  Connection& tracer = connections[connection];
  if (!tracer.socket.is_open()) return;
  char buffer[16 * 1024];
  // Never blocks: one stalled tracer must not keep the thread from the others.
  ssize_t got = ::recv(static_cast<int>(tracer.socket.get()), buffer, sizeof buffer, MSG_DONTWAIT);
  // A tracer that ends with messages of ours unread (a change told as its product ended)
  // leaves a reset, which the socket reports once, before the messages it sent last (its
  // product's end among them); they are read next, and its end after them.
  if (got < 0 && errno == ECONNRESET) {
    got = ::recv(static_cast<int>(tracer.socket.get()), buffer, sizeof buffer, MSG_DONTWAIT);
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // A failed recv gives -1, which would become a huge length if it were converted unclamped.
  const std::string_view text(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got <= 0) {
    last_event = platform::monotonic_now();
    // The tracer has ended, and with it what it traced.
    tracer.socket.reset();
    // Otherwise announce_change would wait out its whole bound for an ack that cannot come.
    tracer.ack_owed = false;
    for (auto& [pid, tracee] : tracees) {
      if (tracee.connection == connection) tracee.ended = true;
    }
    // Its held operations can no longer be released to anyone.
    std::erase_if(held, [&](const Held& one) { return tracees[one.pid].connection == connection; });
    // No "done" will come for an operation under way there, so it is cleared here.
    if (in_flight && tracees[*in_flight].connection == connection) in_flight.reset();
    return;
  }
  handle(connection, decode_message(text));
}

}  // namespace race_explore
