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

// What lies at a path or behind a descriptor, as the thread itself would reach it.
struct Object {
  // The absolute path, its folders resolved through their links as the kernel resolves
  // them for the thread (its working folder, its descriptors, its own /proc/self).
  std::filesystem::path path;
  // The folder entry the path names, "e:<dev>:<inode of the folder>/<name>", when the
  // folder could be reached; empty for a descriptor.
  std::string entry;
  // What is there, "i:<dev>:<inode>", when something is; empty when nothing is.
  std::string inode;
  // The file's type bits (S_IFREG, S_IFDIR, ...), 0 when nothing is there.
  unsigned type = 0;

  bool exists() const { return !inode.empty(); }
  bool is_folder() const;
  // A FIFO or a socket: reading it takes what another process gave it.
  bool is_channel() const;
};

// The object that `path`, as the thread `tid` of the process `tgid` passed it with the
// folder descriptor `dir_fd` (AT_FDCWD for its working folder), names: the folders on the
// way resolved as the kernel would for the thread, the last part followed through a link
// when `follow` (as an open or a stat does) or not (a remove, a rename, lstat). Nothing
// when the folder the path starts from cannot be reached (then the call fails too).
std::optional<Object> resolve_object(pid_t tid, pid_t tgid, int dir_fd, const std::string& path,
                                     bool follow);

// The object behind the thread's descriptor `fd`: its path as /proc shows it (for a file
// removed since, with " (deleted)"), and its inode. Nothing for a descriptor that is not
// open.
std::optional<Object> descriptor_object(pid_t tid, int fd);

// The name an AF_UNIX socket of inode `inode` ("socket:[<inode>]" as a descriptor shows
// it) was bound to, as /proc/net/unix lists it: a path, or "@<name>" for an abstract name;
// empty for one bound to none (a client's end, a pair).
std::string socket_path(std::string_view descriptor_target);

// The process that holds the socket bound to an abstract name, as /proc/net/unix shows it
// ("@<name>"), and the socket's identity; the holder with the lowest id when several do.
// Nothing when no socket is bound to the name, or no process holds it.
struct SocketOwner {
  pid_t pid = 0;
  std::string inode;
};
std::optional<SocketOwner> abstract_socket_owner(std::string_view shown_name);

// Whether a receive from the descriptor `fd` of the process `tgid` would find nothing and
// return at once: the descriptor (a socket or FIFO) is non-blocking, or `dont_wait` (a
// receive's MSG_DONTWAIT), and nothing is ready to read, not even an end. False when that
// cannot be told.
bool receives_nothing(pid_t tgid, int fd, bool dont_wait);

// A thread's process (thread group) and that process's parent.
struct TaskIds {
  pid_t tgid = 0;
  pid_t parent = 0;
};

// The ids /proc/<tid>/status shows; nothing once the thread has gone.
std::optional<TaskIds> task_ids(pid_t tid);

}  // namespace race_explore
