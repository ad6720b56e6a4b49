// What the tracer reads of a stopped thread of the product, and the one change it makes:
// registers, memory, its open files and folders, its ids.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace race_explore {

// The system call a thread is stopped at: its number and its six arguments (rdi, rsi,
// rdx, r10, r8, r9).
struct SyscallStop {
  std::int64_t number = -1;
  std::array<std::uint64_t, 6> args{};
};

// The call the thread `tid` is stopped at, at a seccomp stop; nothing when its registers
// cannot be read (it has been killed meanwhile, say).
std::optional<SyscallStop> read_syscall(pid_t tid);

// The value the call returned (raw: a negative errno on failure), at a syscall-exit stop.
std::optional<std::int64_t> read_return_value(pid_t tid);

// Makes the call the thread is stopped at, at a seccomp stop, fail with `error` without
// running it. False when the registers cannot be written.
bool refuse_call(pid_t tid, int error);

// Makes the call the thread is stopped at, at a seccomp stop, return `result` without
// running it. False when the registers cannot be written.
bool skip_call(pid_t tid, std::int64_t result);

// `size` bytes of the thread's memory at `address`.
bool read_memory(pid_t tid, std::uint64_t address, void* into, std::size_t size);

// Writes `size` bytes into the thread's memory at `address`.
bool write_memory(pid_t tid, std::uint64_t address, const void* from, std::size_t size);

// The stack pointer of a stopped thread.
std::optional<std::uint64_t> stack_pointer(pid_t tid);

// The thread's state letter as /proc shows it: 'R' running, 'S' asleep in the kernel, 't'
// stopped by the tracer, ...; nothing once it has gone.
std::optional<char> thread_state(pid_t tid);

// The NUL-terminated string at `address`, of at most 4096 bytes with its NUL (the
// kernel's own bound on a path); nothing when it is longer or cannot be read.
std::optional<std::string> read_string(pid_t tid, std::uint64_t address);

// What the thread's descriptor `fd` refers to, as /proc shows it: a path, or
// "pipe:[<inode>]", "socket:[<inode>]", ...
std::optional<std::string> fd_target(pid_t tid, int fd);

// The absolute path that `path`, as the thread passed it with the folder descriptor
// `dir_fd` (AT_FDCWD for its working folder), names: the folders on the way resolved
// through their symbolic links, the last part as given (the call may act on a link
// itself). Nothing when the folder the path starts from cannot be read.
std::optional<std::filesystem::path> resolve_path(pid_t tid, int dir_fd, const std::string& path);

// A thread's process (thread group) and that process's parent.
struct TaskIds {
  pid_t tgid = 0;
  pid_t parent = 0;
};

// The ids /proc/<tid>/status shows; nothing once the thread has gone.
std::optional<TaskIds> task_ids(pid_t tid);

}  // namespace race_explore
