// The system calls that stop the product for the tracer, with the names the scheduler
// reads: every way to open, create, rename, link, remove or truncate a path, every way to
// write bytes to a file or a pipe, io_uring_setup, which the tracer refuses, and clone3,
// whose flags the tracer reads to refuse a process that no tracer would follow. (clone's
// flags are in a register: the filter itself stops only a clone with CLONE_UNTRACED.)
#pragma once

#include <sys/syscall.h>

#include <cstdint>
#include <string_view>

namespace race_explore {

struct TracedCall {
  std::int64_t number;
  std::string_view name;
};

inline constexpr TracedCall traced_calls[] = {{SYS_open, "open"},
                                              {SYS_openat, "openat"},
                                              {SYS_openat2, "openat2"},
                                              {SYS_creat, "creat"},
                                              {SYS_rename, "rename"},
                                              {SYS_renameat, "renameat"},
                                              {SYS_renameat2, "renameat2"},
                                              {SYS_link, "link"},
                                              {SYS_linkat, "linkat"},
                                              {SYS_symlink, "symlink"},
                                              {SYS_symlinkat, "symlinkat"},
                                              {SYS_unlink, "unlink"},
                                              {SYS_unlinkat, "unlinkat"},
                                              {SYS_mkdir, "mkdir"},
                                              {SYS_mkdirat, "mkdirat"},
                                              {SYS_rmdir, "rmdir"},
                                              {SYS_truncate, "truncate"},
                                              {SYS_ftruncate, "ftruncate"},
                                              {SYS_write, "write"},
                                              {SYS_writev, "writev"},
                                              {SYS_pwrite64, "pwrite64"},
                                              {SYS_pwritev, "pwritev"},
                                              {SYS_pwritev2, "pwritev2"},
                                              {SYS_sendfile, "sendfile"},
                                              {SYS_splice, "splice"},
                                              {SYS_copy_file_range, "copy_file_range"},
                                              {SYS_io_uring_setup, "io_uring_setup"},
                                              {SYS_clone3, "clone3"}};

// Under virtual time, besides: the clock reads and the waits with a timeout, which the
// tracer answers from the virtual clock, and the timers, which it cannot keep. A futex stops
// only when it passes a timeout (the filter looks at its fourth argument).
inline constexpr TracedCall time_calls[] = {{SYS_clock_gettime, "clock_gettime"},
                                            {SYS_gettimeofday, "gettimeofday"},
                                            {SYS_time, "time"},
                                            {SYS_nanosleep, "nanosleep"},
                                            {SYS_clock_nanosleep, "clock_nanosleep"},
                                            {SYS_poll, "poll"},
                                            {SYS_ppoll, "ppoll"},
                                            {SYS_select, "select"},
                                            {SYS_pselect6, "pselect6"},
                                            {SYS_epoll_wait, "epoll_wait"},
                                            {SYS_epoll_pwait, "epoll_pwait"},
                                            {SYS_epoll_pwait2, "epoll_pwait2"},
                                            {SYS_alarm, "alarm"},
                                            {SYS_setitimer, "setitimer"},
                                            {SYS_timer_create, "timer_create"},
                                            {SYS_timerfd_create, "timerfd_create"}};

// The name of a traced call: "openat", "write", "nanosleep", ...; "?" for any other number.
constexpr std::string_view call_name(std::int64_t number) {
  for (const TracedCall& call : traced_calls) {
    if (call.number == number) return call.name;
  }
  for (const TracedCall& call : time_calls) {
    if (call.number == number) return call.name;
  }
  if (number == SYS_futex) return "futex";
  return "?";
}

}  // namespace race_explore
