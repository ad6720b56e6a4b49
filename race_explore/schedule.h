// What a schedule is: the operations the product's processes do, and the constraints that
// order them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace race_explore {

// A visible operation as a run released it: the process by its key (its role's letter,
// L listener, S send, H hook-check, P stop, followed by a number for a second process of
// the role, "L2", and "/n" for the n-th process it started, "L/1"), its number among that
// process's operations (from 1), the call, the object (a path relative to the home with
// the run's generated names as placeholders, or <stdout>/<stderr>), the call's detail, its
// result, and whether it is a write to <stdout> whose bytes hold the message's token (a
// delivery: the listener's print of it, or hook-check's).
struct Operation {
  std::string process;
  std::size_t index = 0;
  std::string call;
  std::string object;
  std::string detail;
  long long result = 0;
  bool delivers = false;
  // Whether the tracer saw it only read (an open for reading, a read, a listing, a stat).
  bool reads = false;
  // What it acts on by identity within its run (a file's device and inode, a folder's
  // entry), as the tracer gave them; empty when it gave none. Not kept across runs.
  std::vector<std::string> identities;

  // Whether it only reads (an open for reading, or what the tracer saw only read); all
  // others change something.
  bool only_reads() const;
  // Its objects: the path, and for a rename or link the second path too.
  std::vector<std::string> objects() const;
  // Whether it acts on something `other` acts on: by identity when both have them (a
  // hard link, a descriptor and a path reach one object), else by name; each process's
  // output stream is its own.
  bool shares_an_object_with(const Operation& other) const;
  // As a report shows it:  listener `openat(.qev/joxery/<listener>/queue/<id-1>.msg, read)`
  std::string text() const;
};

// A look of a process at the run's state that found nothing (an open or a check of a
// missing path, a receive that found nothing): no operation, but a read of what is not
// there, which a change making it there conflicts with. `position` is how many operations
// had been released when the tracer saw it.
struct Look {
  std::string process;
  std::size_t position = 0;
  std::vector<std::string> identities;
};

// "hold process `held` before its `before`-th operation until `until` has done its
// `done`-th (or has ended, when `done` is 0)". Written "L16<H1": L's 16th waits for H's
// 1st; "L16<H" waits for H's end. Or, with `crash`, "end `held` with everything it
// started just before its `before`-th operation", written "L16!". A longer key has a dot
// before the number: "L/1.16<H/1.1", "L/1.16<H/1" (H/1's end), "L/1.16!".
struct Constraint {
  std::string held;
  std::size_t before = 0;
  std::string until;
  std::size_t done = 0;
  bool crash = false;

  bool operator==(const Constraint&) const = default;
};

// A process's operation by its number, as schedules write it: right after a one-letter
// key, after a dot after a longer one (0 for the process's end):
//   ("L", 21) -> "L21";  ("L/1", 4) -> "L/1.4";  ("L2", 3) -> "L2.3";  ("H/1", 0) -> "H/1"
std::string operation_name(const std::string& key, std::size_t number);

// A schedule: the baseline order with these constraints on it (none: the baseline).
using Schedule = std::vector<Constraint>;

// Whether the schedule ends a process at a crash point ("L21!").
bool has_crash_point(const Schedule& schedule);

// "L16<H1", and constraints joined by ",":  {} -> "baseline"
std::string schedule_text(const Schedule& schedule);

// The schedule a text names, or nothing for a text that names none: "baseline", or
// constraints "L16<H1" (or "L16!") joined by ",".
std::optional<Schedule> parse_schedule(std::string_view text);

// Why a run that released `released` did not apply every constraint of `schedule`: the
// held operation never came (a process that did fewer operations, or none), or a crash
// point was never reached (`crashed` false). Empty when each applied. Such a run shows
// nothing of the order the schedule names:
//   "L99 never happened: the listener did 21 operations"
std::string never_applied(const Schedule& schedule, const std::vector<Operation>& released,
                          bool crashed);

// The role's name for a process key's letter:  'L' -> "listener", 'H' -> "hook-check"
std::string_view role_name(char letter);

}  // namespace race_explore
