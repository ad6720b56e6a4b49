// The faults a sweep can bring on in every run, as the command line names them.
#pragma once

#include <chrono>
#include <string>

namespace race_sweep {

// A fault the sweep brings on in every run: at an offset after the send ended, the
// listener and everything it started suspended for `pause_for`, ended, or ended and
// started again with the same name; or, at an offset after hook-check started, hook-check
// ended and run once more.
struct Nemesis {
  enum class Kind { none, pause_listener, kill_listener, restart_listener, kill_hook_check };
  Kind kind = Kind::none;
  std::chrono::milliseconds pause_for{0};
};

// The nemesis as the command line names it: "pause-listener:50", "kill-listener"; "none".
std::string nemesis_name(const Nemesis& nemesis);

}  // namespace race_sweep
