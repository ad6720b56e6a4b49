// The system calls the product's filter lets run without the tracer, by name, and the
// names of calls as reports give them. Every call not listed here stops for the tracer,
// which models it (an operation, or a call that touches nothing of the run) or refuses to
// give a verdict for the run it was made in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace race_explore {

// Calls that read or change only the calling process, or what no other process of the
// run can see: its memory (a private mapping or anonymous memory; a shared one is
// looked at), its signal handlers and masks, its own ids, limits and scheduling, its
// descriptors as numbers (a dup, a pipe, an unconnected socket, an eventfd: whatever is
// done through them later is looked at), its waits for its own children, and a sync to
// disk, which changes nothing another process reads. Reviewed one by one: a call belongs
// here only when nothing of the run's shared state (files under the home and the watched
// folders, channels between the run's processes, signals to them) can be reached by it.
inline constexpr std::string_view allowed_calls[] = {
    // Memory of the process's own.
    "brk",
    "munmap",
    "mprotect",
    "mremap",
    "madvise",
    "mincore",
    "msync",
    "mlock",
    "munlock",
    "mlock2",
    "mlockall",
    "munlockall",
    "membarrier",
    "pkey_mprotect",
    "pkey_alloc",
    "pkey_free",
    "mbind",
    "set_mempolicy",
    "get_mempolicy",
    "migrate_pages",
    "move_pages",
    "remap_file_pages",
    "process_madvise",
    "memfd_create",
    "memfd_secret",
    "map_shadow_stack",
    "set_mempolicy_home_node",
    // Signals: handlers, masks, waits for a signal to itself.
    "rt_sigaction",
    "rt_sigprocmask",
    "rt_sigreturn",
    "sigaltstack",
    "rt_sigpending",
    "rt_sigsuspend",
    "pause",
    "signalfd",
    "signalfd4",
    "restart_syscall",
    // Its ids, limits, scheduling, and what the machine is.
    "getpid",
    "gettid",
    "getppid",
    "getuid",
    "geteuid",
    "getgid",
    "getegid",
    "getgroups",
    "getresuid",
    "getresgid",
    "getpgrp",
    "getpgid",
    "getsid",
    "setpgid",
    "setsid",
    "setuid",
    "setgid",
    "setreuid",
    "setregid",
    "setresuid",
    "setresgid",
    "setfsuid",
    "setfsgid",
    "setgroups",
    "capget",
    "capset",
    "getrlimit",
    "setrlimit",
    "prlimit64",
    "getrusage",
    "times",
    "getpriority",
    "setpriority",
    "sched_yield",
    "sched_getaffinity",
    "sched_setaffinity",
    "sched_getparam",
    "sched_setparam",
    "sched_getscheduler",
    "sched_setscheduler",
    "sched_get_priority_max",
    "sched_get_priority_min",
    "sched_rr_get_interval",
    "sched_getattr",
    "sched_setattr",
    "ioprio_get",
    "ioprio_set",
    "uname",
    "sysinfo",
    "getcpu",
    "personality",
    "umask",
    "arch_prctl",
    "set_tid_address",
    "set_robust_list",
    "get_robust_list",
    "rseq",
    "prctl",
    "set_thread_area",
    "get_thread_area",
    "modify_ldt",
    "getrandom",
    "seccomp",
    "landlock_create_ruleset",
    "landlock_add_rule",
    "landlock_restrict_self",
    "kcmp",
    // Its working folder (paths are resolved against it when they are used).
    "getcwd",
    "chdir",
    "fchdir",
    // Descriptors as numbers, and objects no other process of the run can reach by them.
    "dup",
    "lseek",
    "pipe",
    "pipe2",
    "socket",
    "socketpair",
    "getsockname",
    "getpeername",
    "setsockopt",
    "getsockopt",
    "listen",
    "eventfd",
    "eventfd2",
    "epoll_create",
    "epoll_create1",
    "epoll_ctl",
    "inotify_init",
    "inotify_init1",
    "inotify_add_watch",
    "inotify_rm_watch",
    "pidfd_open",
    "fsync",
    "fdatasync",
    "sync",
    "syncfs",
    "sync_file_range",
    "fadvise64",
    "readahead",
    "statfs",
    "fstatfs",
    "ustat",
    "sysfs",
    // Its children (its own end stops: it lets go the locks it holds).
    "fork",
    "vfork",
    // Waits on descriptors (what they wait for is looked at when it is read) and the
    // timer calls that only read or disarm.
    "getitimer",
    "timer_gettime",
    "timer_getoverrun",
    "timer_delete",
    "timerfd_gettime",
    "clock_getres",
};

// Under real time, besides: the clock reads and the timers. Under virtual time they stop,
// for the tracer to answer from the virtual clock or to refuse.
inline constexpr std::string_view real_time_calls[] = {
    "clock_gettime",   "gettimeofday",    "time",          "alarm",
    "setitimer",       "timer_create",    "timer_settime", "timerfd_create",
    "timerfd_settime", "rt_sigtimedwait", "futex_waitv"};

// Whether a call is a pause of the thread's: a sleep, a wait on descriptors, a wait for a
// child (nanosleep, clock_nanosleep, poll, ppoll, select, pselect6, epoll_wait,
// epoll_pwait, epoll_pwait2, wait4, waitid). These stop under either clock: a thread that
// polls (reads what no one changed, between two pauses) takes a change only at a pause.
bool is_pause_call(std::int64_t number);

// The name of an x86-64 call by its number: "openat", "name_to_handle_at", ...; "call N"
// for a number no name is known for.
std::string call_name(std::int64_t number);

}  // namespace race_explore
