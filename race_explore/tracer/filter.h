// The system-call filter the traced product runs under: which calls stop it for the tracer
// to look at, and which it refuses outright.
#pragma once

#include <linux/filter.h>

namespace race_explore {

// The filter program, built once in static storage, so that the child between fork and
// exec installs it without allocating. x86-64 calls that may change or read the state
// under the home stop for the tracer (SECCOMP_RET_TRACE); io_uring_setup also stops, so
// that the tracer can report it and refuse it (see refuse_call), since a ring's operations
// would bypass the filter; so do clone3 and a clone with CLONE_UNTRACED, so that the tracer
// can refuse a process it would not follow; everything else, and every call of another
// architecture, runs. Under virtual time the clock reads, sleeps, waits with a timeout and
// timers stop too.
const sock_fprog& product_filter(bool virtual_time);

// Installs the filter on the calling thread, for it and everything it starts, after
// PR_SET_NO_NEW_PRIVS. Only async-signal-safe calls: it runs between fork and exec.
// Returns 0, or the errno of the call that failed.
int install_product_filter(bool virtual_time) noexcept;

}  // namespace race_explore
