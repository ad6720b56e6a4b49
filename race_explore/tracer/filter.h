// The system-call filter the traced product runs under: every call stops for the tracer
// to look at, but those on a short list that cannot read or change what another process
// of the run sees.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <string>

namespace race_explore {

// What a stop of the filter says beside the call, in PTRACE_GETEVENTMSG: an x86-64 call,
// or a call of another architecture (32-bit calls through int 0x80).
inline constexpr unsigned long filter_stop_native = 0;
inline constexpr unsigned long filter_stop_foreign_abi = 1;

// Builds the filter program (with libseccomp) into static storage, once for each clock,
// so that the child between fork and exec installs it without allocating. Every call
// stops for the tracer (SECCOMP_RET_TRACE) but those that touch only the calling process
// (its memory, its signal masks and handlers, its ids and limits, its own descriptors'
// flags, the clocks under real time, a futex on private memory, ...), a private mapping,
// and a clone without CLONE_UNTRACED; a call of another architecture stops with
// filter_stop_foreign_abi. Under virtual time the clock reads, sleeps, waits with a
// timeout and timers stop too. Returns an empty text, or why it could not be built.
std::string prepare_product_filter(bool virtual_time);

// The program prepare_product_filter built for the clock; empty before it.
const sock_fprog& product_filter(bool virtual_time);

// Installs the prepared filter on the calling thread, for it and everything it starts,
// after PR_SET_NO_NEW_PRIVS. Only async-signal-safe calls: it runs between fork and exec.
// Returns 0, or the errno of the call that failed (EINVAL when nothing was prepared).
int install_product_filter(bool virtual_time) noexcept;

}  // namespace race_explore
