// What the scheduler keeps of one run, shared by its files: the tracers, the processes
// they trace, the operations held, and what the run's thread and the scheduler's share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/thread.h"
#include "race_explore/scheduler.h"
#include "race_explore/tracer/protocol.h"

namespace race_explore {
namespace scheduling {

using Clock = platform::MonotonicClock;

// One tracer: the role of the product child it runs, and how many processes it reported.
struct Connection {
  platform::OwnedHandle socket;
  std::string role_key;
  std::size_t started = 0;
  // How many of them, besides its own, have done an operation: the next one to is "/n+1".
  std::size_t acted = 0;
  // The tracer's own process, which leads the group of everything it runs.
  long tracer = 0;
  // Whether it owes an ack for the last `changed` it was sent.
  bool ack_owed = false;
};

// One traced process: its key, its tracer, how many of its operations were released and
// done, and whether it has ended.
// The key of a later process of a command until it does its first operation.
inline constexpr std::string_view unnamed_suffix = "/*";

struct Tracee {
  std::string key;
  std::size_t connection = 0;
  std::size_t released = 0;
  std::size_t done = 0;
  bool ended = false;
  std::size_t rank = 0;
  // The identities of the files it took a lock on: its end lets every lock go.
  std::vector<std::string> locks;
};

// An operation a process is held at.
struct Held {
  long pid = 0;
  std::string tid;
  Operation operation;
  std::size_t arrival = 0;
};

// Whether any of `children` (a thread's, as Linux lists them) is a child that its tracer
// has yet to report: the child is stopped on its way to its tracer, and whatever it will do
// is still to come.
bool any_unreported(const std::vector<long>& children, const std::map<long, Tracee>& tracees);

// One thread of a traced process as the quiet rule reads it from /proc: its id, its state
// ('R' running or waiting for a processor, 'S' asleep, 'D' in a wait no signal ends, 't'
// stopped for its tracer; 0 when it cannot be read, as for one that is ending), where it
// waits in the kernel (read only when 'S' or 'D'), and the children it has started.
struct ThreadState {
  std::string tid;
  char state = 0;
  std::string wait_channel;
  std::vector<long> children;
};

// The threads of the process `pid`, as Linux lists them now; none once it has ended.
std::vector<ThreadState> read_threads(long pid);

// How long the thread `tid` of the process `pid` has waited for a processor while
// runnable, in all its life (ns, from its schedstat); 0 when that cannot be read.
long long run_delay(long pid, const std::string& tid);

// Whether a process with `threads` is on its way to its next operation, however long the
// machine takes to get it there: a thread of it running or waiting for a processor, in a
// wait no signal ends (a page read from disk; not a vfork parent's wait for its child),
// stopped for its tracer at anything but an operation `held` (a new process, an exec, a
// call the tracer has yet to look at: a slow tracer, as under a sanitizer, keeps it
// there), or with a child its tracer has yet to report (a wrapper waiting for the program
// it has just started). Nothing is released before it gets there (or sleeps, or ends).
bool on_its_way(const std::vector<ThreadState>& threads, const std::vector<Held>& held,
                const std::map<long, Tracee>& tracees);

// Whether a process with `threads` has ended, as far as Linux shows, while the scheduler
// has yet to hear of it: no thread of it is listed, or each is a zombie or gone. Its
// tracer is about to tell of its end (or its connection closes, which ends it too). Until
// then what the end lets go is on its way: a hold until the process has ended, and a
// command started after it. A slow tracer must not make such a hold look unmeetable.
bool has_ended_untold(const std::vector<ThreadState>& threads);

// What the scheduler knows a process to wait at: nothing, an operation its tracer holds,
// or an operation released that blocked in the kernel on another process.
enum class Waits { nothing, held, blocked };

// Whether a process with `threads` can do nothing that changes what the next release is:
// with one thread (another thread of it might still run), `held` at an operation, or
// `blocked` in one while that thread still sleeps in the kernel (a change released since
// may have let the call go: once woken, or stopped after the call, it is on its way); or,
// waiting at nothing, a wrapper of one thread asleep in a wait for its children, each of
// them traced and not ended (a child its tracer has yet to report may be on its way to an
// operation, and one that has ended is about to wake it).
bool is_still(const std::vector<ThreadState>& threads, Waits waits,
              const std::map<long, Tracee>& tracees);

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
  std::condition_variable crash_seen;
  bool stopping = false;
  bool crashed = false;
  bool crash_wait_ended = false;
  std::vector<std::pair<char, Clock::time_point>> expected;
  // Roles expected once another role's main process has ended: (letter, after).
  std::vector<std::pair<char, char>> expected_after;
  std::vector<std::pair<std::string, std::string>> names;

  // The scheduler thread's own.
  std::vector<Connection> connections;
  std::map<long, Tracee> tracees;
  std::map<char, std::size_t> hellos;
  std::vector<Held> held;
  std::size_t arrivals = 0;
  std::optional<long> in_flight;
  std::string in_flight_tid;
  // Each released thread's operation until its `done`, by thread id: its place in the trace.
  std::map<std::string, std::size_t> released_by;
  // The threads whose released operation waits in the kernel on another process (a lock
  // another holds, a FIFO or socket no one has written to): the next operation goes
  // meanwhile, as only another's can end the wait.
  std::map<std::string, long> blocked;
  // The locks let go by the processes that ended, to be told to every tracer as changes
  // before anything more is released.
  std::vector<std::pair<long, std::vector<std::string>>> let_go;
  // Whether a change told to the tracers has yet to be made: they hold the threads whose
  // pause ends meanwhile until they are told it is (`settled`).
  bool unsettled = false;
  // The processes a crash point killed, until each has exited: what they held (a lock, say)
  // is let go only then, and what comes next must not depend on how soon.
  std::vector<long> crashing;
  Clock::time_point last_event = platform::monotonic_now();
  // Under real time, where the quiet time since `event` is counted from: the first look at
  // the run after it, and how long each thread of the run had waited for a processor then.
  struct QuietStart {
    Clock::time_point event;
    Clock::time_point at;
    std::map<std::string, long long> run_delays;
  };
  std::optional<QuietStart> quiet_start;
  Trace trace;
  // Under virtual time: the clock, when on it the last message (but a sleep) came, and
  // each sleeping thread's process and wake time, by thread id.
  VirtualNow virtual_now;
  std::int64_t last_event_virtual = 0;
  std::map<long, std::pair<long, std::int64_t>> sleepers;

  void run();
  // What the tracers sent before the stop, read before the thread ends, so that what a
  // tracer said as it failed (that it cannot trace the product, say) is not lost in the
  // race with its end.
  void drain();
  void accept_tracer();
  void read_from(std::size_t connection);
  void handle(std::size_t connection, const std::vector<std::string>& fields);
  // Whether a tracer's message is an event that the quiet time starts again from.
  bool starts_quiet_again(const std::vector<std::string>& fields) const;
  void release_next();
  void add_tracee(std::size_t connection, long pid);
  // Whether a write's first bytes hold the message's token (the name given as "<token>").
  bool holds_token(const std::string& bytes);
  // A process key as reports name it: "listener", "hook-check H/1".
  static std::string who(const std::string& key);
  // A signal's target, or a socket reached by an abstract name, as an operation's object:
  // "<L>" for the listener's process, "@<S>" for the socket send holds.
  std::string signalled_name(const std::string& object) const;
  // Tells every tracer of a change about to be released, and waits (within the hello
  // bound) until each has acked, so that no read let go without the scheduler runs beside it.
  void announce_change(long pid, const std::vector<std::string>& identities);
  // Whether the in-flight operation's thread waits in the kernel on another process; it
  // is then moved to `blocked`.
  bool in_flight_blocks();
  // Tells every tracer that the change told last has been made.
  void settle();
  bool is_held(const Held& candidate) const;
  bool all_held() const;
  bool crashes_before(const Tracee& tracee) const;
  const Tracee* tracee_with_key(const std::string& key) const;
  // Under virtual time (scheduler_time.cpp): whether the quiet time has passed on the
  // clock with every process waiting, the clock moved on towards it when not; and the
  // clock sent to one tracer.
  bool virtual_turn();
  bool all_waiting() const;
  bool messages_waiting() const;
  void send_time(const Connection& tracer) const;
};

}  // namespace race_explore
