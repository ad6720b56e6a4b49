// Starting the product as a tracee: forked, stopped, filtered, then exec'd.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/pipe.h"

namespace race_explore {

// What the product starts with that the tracer changed for itself: its signal mask and its
// SIGCHLD disposition, given back to it just before its exec.
struct InheritedSignals {
  sigset_t mask;
  struct sigaction child_action;
};

// The product's main process, stopped at nothing, traced with every option the tracer
// needs, and the read end of the pipe on which its start reports a failed exec.
struct LaunchedProduct {
  pid_t pid = 0;
  platform::Pipe start_errors;
};

// Why the product did not start under the tracer: the error, and whether it was ptrace
// that refused (PTRACE_TRACEME in the child, or PTRACE_SETOPTIONS): under a seccomp
// policy, in a container, with Yama's ptrace_scope at 3, or with the tracer itself traced,
// no product can be traced here at all.
struct LaunchFailure {
  std::error_code error;
  bool untraceable = false;
};

// Forks the child that becomes the product: it asks to be traced, stops itself, installs
// the filter and execs `command` (the product's path, then its arguments). Returns once
// its stop is seen and it has been set going again under the tracer's options; under
// `virtual_time` its filter stops the time calls too. Fails with the child's errno when it
// ended before that stop, or with the tracer's own failure.
std::variant<LaunchedProduct, LaunchFailure> launch_product(const std::vector<std::string>& command,
                                                            const InheritedSignals& inherited,
                                                            bool virtual_time);

// Why the product could not start, once its main process has ended: the error its exec
// (or the set-up before it) failed with; none when the exec succeeded.
std::error_code start_error(LaunchedProduct& product);

}  // namespace race_explore
