// The tracer's loop: every stop of every thread of the product, and the scheduler's
// releases, handled from one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/handle.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/scheduler_link.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/watch.h"

namespace race_explore {

// How a run of the product ended.
struct RunEnd {
  // The main process's wait status, once it ended.
  std::optional<int> status;
  // Whether the scheduler went away (its socket reached its end) before that.
  bool scheduler_gone = false;
  // Under virtual time, a call it cannot answer ("poll with a timeout", say), for which
  // the product was killed.
  std::string untimed;
  // A call through another ABI than x86-64's, for which the product was killed.
  std::string foreign_abi;
};

class Tracer {
 public:
  // Traces `product`, already set going under the tracer's options, reading its stops
  // from `child_signals` (a signalfd for SIGCHLD, which the tracer blocks). Without a
  // link every operation is released at once and nothing is told (pass-through). With a
  // `clock`, under virtual time: the clock's readings to start from, which the scheduler
  // moves (or, in pass-through, the tracer, whenever every thread sleeps or waits).
  Tracer(pid_t product, Watch watch, std::optional<SchedulerLink> link,
         platform::OwnedHandle child_signals, std::optional<VirtualNow> clock);

  // Runs until the product's main process has ended and every other process of the
  // product has been ended after it, or until the scheduler has gone and every process of
  // the product has been killed.
  RunEnd run();

 private:
  // Where a thread stands.
  enum class State {
    running,
    // Stopped at a visible operation until the scheduler's go.
    held,
    // Released from a visible operation; its next stop is the call's exit.
    in_call,
    // Let go at once from a read that no other process's change can have come between it
    // and the same process's last read of the same objects; its next stop is its exit.
    repeated_read,
    // In a pause (a sleep, a wait), to be stopped at its exit.
    pausing,
    // Stopped at the exit of a pause until a change released meanwhile has been made.
    after_pause,
    // Let go at once from an open that the tracer found to touch nothing of the run's; its
    // exit shows whether the descriptor it gave is of the run's all the same.
    opening,
  };
  struct Tracee {
    pid_t tgid = 0;
    State state = State::running;
    // Whether the stop a new tracee starts with has been seen (and swallowed).
    bool started = false;
    // The operation it is held at or released from.
    OperationText op;
    // For a connect or send to a socket of the run's: its descriptor's target, so that
    // later sends and receives on it reach the same socket.
    std::string socket_target;
    std::optional<Object> socket_object;
    // Whether it made a call that went at once as a repeat since its last pause: it is in
    // the middle of a pass of polling, and a change waits for its next pause.
    bool polling = false;
    // The `changed` messages it goes by: those up to its last pause or release, or any
    // that came while it was not polling.
    std::uint64_t seen_changes = 0;
  };
  struct ProcessRecord {
    // Whether its attempt at io_uring_setup has been reported.
    bool refused = false;
    // Whether a call it made that the tracer does not model has been reported.
    bool unmodelled = false;
    // The files of the run's it has taken a lock on, by identity.
    std::map<std::string, std::string> locked;
    // The `changed` count at its last read of each identity that the scheduler released,
    // and at its last try at a lock on one that failed.
    std::unordered_map<std::string, std::uint64_t> read_at;
    // The looks that found nothing told to the scheduler, by their identities joined:
    // how many changes had been told then.
    std::unordered_map<std::string, std::uint64_t> looked_at;
    std::unordered_map<std::string, std::uint64_t> failed_try_at;
    // By a lock call's detail ("exclusive", "F_SETLK,unlock", ...): the `changed` count at
    // its last such call on each identity that the scheduler released.
    std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>> lock_at;
  };

  // The statuses waiting, handled in turn, up to a bound; never blocks. True when the
  // bound was reached, so that more may wait.
  bool drain_statuses();
  void on_status(pid_t tid, int status);
  void on_end(pid_t tid, int status);
  void on_event(pid_t tid, Tracee& tracee, int event);
  void on_seccomp(pid_t tid, Tracee& tracee);
  void on_call_exit(pid_t tid, Tracee& tracee);
  void on_signal(pid_t tid, int signal);
  // A thread or process the tracer has not seen before: recorded, and a process told.
  void adopt(pid_t tid, bool started);
  // The scheduler's messages waiting on the socket.
  void read_scheduler();
  void release(pid_t tid);
  // Sets the stopped thread going: to its current call's exit while it is in one.
  void resume(pid_t tid, int signal);
  // Whether a read of `identities` by the process `tgid` can go at once: the process read
  // each of them in an operation the scheduler released, and no other process changed
  // one since.
  // Whether the call of that number opens a path.
  static bool opens_a_path(long number);
  // Whether a call of that name removes a name, and with it maybe the inode it named.
  static bool removes(std::string_view call);
  bool repeats_a_read(pid_t tgid, const std::vector<std::string>& identities) const;
  // Whether a try at a lock on `identities` by the process `tgid` can go at once: its
  // last try failed, and no other process changed one of them since.
  bool repeats_a_failed_try(pid_t tgid, const std::vector<std::string>& identities) const;
  // Whether a lock call can go at once: the process made the same call on the same files
  // the last time, released by the scheduler, and no other process changed one since.
  bool repeats_a_lock(pid_t tgid, const OperationText& op) const;
  bool unchanged_since(pid_t tgid, const std::unordered_map<std::string, std::uint64_t>& since,
                       const std::vector<std::string>& identities) const;
  // A `changed` message taken in; the ack once no repeated read is under way.
  void on_changed(const Changed& changed);
  void acknowledge_when_reads_end();
  // The change acked has been made: the threads stopped after their pause go on.
  void on_settled();
  void tell(std::string_view message);
  // Under virtual time (virtual_stops.cpp): a time call answered, the clock set and the
  // sleepers it reaches woken, and in pass-through the clock moved on to the first
  // sleeper's wake time once every thread sleeps or waits in the kernel.
  void on_time_call(pid_t tid, Tracee& tracee, const SyscallStop& stop);

  void set_clock(const VirtualNow& now);
  void advance_alone();
  // Kills every process of the product the tracer knows of.
  void kill_all();
  // After the main process: ends the rest and collects their ends.
  void finish();

  pid_t product_;
  Watch watch_;
  std::optional<SchedulerLink> link_;
  platform::OwnedHandle child_signals_;
  // Every thread traced, by thread id; and every process, by process id.
  std::unordered_map<pid_t, Tracee> tracees_;
  std::unordered_map<pid_t, ProcessRecord> processes_;
  // Under virtual time: the clock, and each sleeping thread's wake time.
  std::optional<VirtualNow> clock_;
  std::map<pid_t, std::int64_t> sleepers_;
  // The client ends of sockets connected to the run's, by descriptor target.
  std::map<std::string, Object> connected_;
  // The `changed` messages taken in, counted; and for each identity, the count at the
  // last change of it by each process.
  std::uint64_t changes_ = 0;
  // The seen_changes of the thread whose call is being decided.
  std::uint64_t seen_limit_ = 0;
  std::unordered_map<std::string, std::map<pid_t, std::uint64_t>> changed_at_;
  // Repeated reads let go and not yet at their exit, and whether an ack waits for them.
  std::size_t repeated_reads_ = 0;
  bool ack_owed_ = false;
  // Whether a change acked has yet to be made (the scheduler's `settled` says it has): a
  // thread whose pause ends meanwhile waits, so that its next pass finds the change made.
  bool unsettled_ = false;
  RunEnd end_;
  // Set once the main process has ended; the scheduler is not awaited afterwards.
  bool finishing_ = false;
};

}  // namespace race_explore
