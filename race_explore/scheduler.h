// The scheduler of one run: it hears from the tracer of every product child of the run,
// holds each process at each visible operation, and releases one operation at a time, in
// the baseline order with the schedule's constraints on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "race_explore/names.h"
#include "race_explore/schedule.h"

namespace race_explore {

// What a run under the scheduler did: every operation released, in order (with the paths
// as the tracers gave them), whether a hold had to be let go because nothing else could
// run (the schedule cannot be met), and what the tracers reported besides.
struct Trace {
  std::vector<Operation> released;
  bool infeasible = false;
  // Whether a process was ended at a crash point of the schedule.
  bool crashed = false;
  std::vector<std::string> notes;
  // Why the run was not the product's under the tracers' control (ptrace refused, a
  // process started outside the trace), the first reported; empty when it was.
  std::string uncontrolled;
  // The tracers' own process ids.
  std::vector<long> tracers;
  // Under virtual time, the calls of the product that it cannot answer: "L called poll
  // with a timeout", ...; a run with any cannot tell.
  std::vector<std::string> untimed;
  // How many operations had been released when the send's main process ended.
  std::optional<std::size_t> send_ended;
  // The looks that found nothing, each told once until something changes.
  std::vector<Look> looks;
};

struct SchedulerSettings {
  // How long every process must have been quiet (no message from any tracer, and none of
  // them running or waiting for a processor) before the next operation is released: long
  // enough for a process that sleeps between its passes to come to its next operation.
  std::chrono::milliseconds quiet{30};
  // How long a child the run is about to start may take to say hello.
  std::chrono::milliseconds hello_bound{10000};
  // Virtual time: the traced processes read a clock the scheduler keeps, which moves only
  // while every process is held, asleep in it, or waiting in the kernel for another; the
  // quiet time is then measured on that clock, so that no real time is waited.
  bool virtual_time = false;
  // Whether a new listener is started after a crash point ends the listener: nothing more
  // is released until it has said hello.
  bool restart = false;
  // The shapes of the product's generated names, learned from two runs, written as
  // placeholders in the trace's paths.
  std::vector<NameShape> shapes;
};

class Scheduler {
 public:
  // Listens at `<home>/.race_explore.sock`, where the tracers look for it, and runs its
  // thread until finish(). Fails the run (harness::TestFailure) when it cannot.
  Scheduler(const std::filesystem::path& home, Schedule schedule, SchedulerSettings settings);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

  // The run is about to start a product child of the role with `letter`: nothing is
  // released until its tracer has said hello (or the hello bound has passed), so that
  // the order does not depend on how soon it starts.
  void expect(char letter);
  // The run starts a child of the role with `letter` once the main process of the role
  // with `after` has ended: expected from the moment the scheduler hears of that end,
  // before the run itself can know of it, so that nothing is released meanwhile.
  void expect_after(char letter, char after);

  // The run's own names (the listener's, the token), written as `placeholder` in the
  // trace's paths; other generated names (those with a run of four digits or more) become
  // <id-1>, <id-2>, ... in the order they first appear.
  void name(std::string value, std::string placeholder);

  // Waits until a crash point has ended a process (true), or until end_crash_wait() or
  // finish() (false); for the thread that starts a new listener after the crash.
  bool await_crash();
  // Whether a crash point has ended a process by now.
  bool crashed() const;
  // No crash can come any more: await_crash() returns.
  void end_crash_wait();

  // Stops the scheduler (any process still held is let go: its tracer ends it) and gives
  // the trace.
  Trace finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The socket's path in a run's home.
std::filesystem::path scheduler_socket(const std::filesystem::path& home);

}  // namespace race_explore
