// Reading a stopped thread: ptrace for its registers, process_vm_readv for its memory,
// /proc for its descriptors, folders and ids.
#include "race_explore/tracer/tracee.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/file.h"
#include "platform/system.h"

namespace race_explore {
namespace {

// ptrace answers only for a thread that this tracer has attached and that is stopped now, so every
// caller must hold the thread at a stop.
std::optional<user_regs_struct> read_registers(pid_t tid) {
  user_regs_struct registers{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) return std::nullopt;
  return registers;
}

std::optional<std::string> read_link(const std::string& path) {
  char buffer[4096];
  const ssize_t got = ::readlink(path.c_str(), buffer, sizeof(buffer));
  // readlink neither adds a NUL nor reports a cut, so a completely filled buffer is taken as a
  // target that may be longer and is refused.
  if (got < 0 || static_cast<std::size_t>(got) == sizeof(buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::string proc_path(pid_t tid, std::string_view entry) {
  return "/proc/" + std::to_string(tid) + "/" + std::string(entry);
}

// The number after `key` on its line of a /proc status text: ("Tgid:\t42\n", "Tgid:") -> 42.
std::optional<pid_t> status_field(std::string_view status, std::string_view key) {
  std::size_t at = key.size();
  if (!status.starts_with(key)) {
    // The newline ties the key to the start of a line, so a key such as "Pid:" could not match
    // inside "PPid:". Adding line + 1 to the key's length lands just past the key.
    const std::size_t line = status.find("\n" + std::string(key));
    if (line == std::string_view::npos) return std::nullopt;
    at += line + 1;
  }
  // from_chars does not skip blanks, so the TAB after the key has to be passed first.
  at = status.find_first_not_of(" \t", at);
  if (at == std::string_view::npos) return std::nullopt;
  pid_t value = 0;
  const auto [end, error] =
      std::from_chars(status.data() + at, status.data() + status.size(), value);
  if (error != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SyscallStop> read_syscall(pid_t tid) {
  const auto registers = read_registers(tid);
  if (!registers) return std::nullopt;
  SyscallStop stop;
  // The number comes from orig_rax because the kernel uses rax itself for the return value, which
  // is where read_return_value finds it.
  stop.number = static_cast<std::int64_t>(registers->orig_rax);
  stop.args = {registers->rdi, registers->rsi, registers->rdx,
               registers->r10, registers->r8,  registers->r9};
  return stop;
}

std::optional<std::int64_t> read_return_value(pid_t tid) {
  const auto registers = read_registers(tid);
  if (!registers) return std::nullopt;
  return static_cast<std::int64_t>(registers->rax);
}

// A raw system call reports failure as a negative errno, so EACCES (13) goes into rax as -13 and
// the C library turns it back into errno.
bool refuse_call(pid_t tid, int error) { return skip_call(tid, -static_cast<std::int64_t>(error)); }

bool skip_call(pid_t tid, std::int64_t result) {
  // PTRACE_SETREGS replaces the whole set, so the current registers are read first and only two of
  // them are changed.
  auto registers = read_registers(tid);
  if (!registers) return false;
  // At a seccomp stop, call number -1 skips the call, which then returns what rax holds.
  registers->orig_rax = static_cast<unsigned long long>(-1LL);
  registers->rax = static_cast<unsigned long long>(result);
  return ::ptrace(PTRACE_SETREGS, tid, nullptr, &*registers) == 0;
}

bool write_memory(pid_t tid, std::uint64_t address, const void* from, std::size_t size) {
  // The const_cast is only for iovec's type: the local side of a write is read from, not changed.
  iovec local{const_cast<void*>(from), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return ::process_vm_writev(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::optional<std::uint64_t> stack_pointer(pid_t tid) {
  const auto registers = read_registers(tid);
  if (!registers) return std::nullopt;
  return registers->rsp;
}

std::optional<char> thread_state(pid_t tid) {
  // A thread's id names its /proc entry as a process's does.
  const auto status = platform::process_status(static_cast<std::uint32_t>(tid));
  if (!status) return std::nullopt;
  return status->state;
}

bool read_memory(pid_t tid, std::uint64_t address, void* into, std::size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // A short transfer counts as failure, so on false the contents of `into` must not be used.
  return ::process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::optional<std::string> read_string(pid_t tid, std::uint64_t address) {
  constexpr std::size_t bound = 4096;
  // Read a page at a time: a string that ends just before an unmapped page would fail a
  // read that reached past it.
  constexpr std::uint64_t page = 4096;
  char buffer[bound];
  std::size_t have = 0;
  while (have < bound) {
    // The first read runs only to the end of its page, and the last is cut by the bound. For an
    // address 16 bytes before a page's end, the reads are 16 and then 4080 bytes.
    const std::size_t want = std::min<std::size_t>(page - (address + have) % page, bound - have);
    iovec local{buffer + have, want};
    iovec remote{reinterpret_cast<void*>(address + have), want};
    const ssize_t got = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got <= 0) return std::nullopt;
    // Only the new bytes are searched, but the length is counted from the start of the buffer,
    // where the earlier pieces lie without gaps.
    const void* end = std::memchr(buffer + have, '\0', static_cast<std::size_t>(got));
    if (end != nullptr)
      return std::string(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
    // Advances by what arrived, not by what was asked, so a short read is continued from where it
    // stopped.
    have += static_cast<std::size_t>(got);
  }
  // All 4096 bytes were read without a NUL: a cut path would name some other file, so nothing is
  // returned.
  return std::nullopt;
}

std::optional<std::string> fd_target(pid_t tid, int fd) {
  return read_link(proc_path(tid, "fd/" + std::to_string(fd)));
}

std::optional<std::filesystem::path> resolve_path(pid_t tid, int dir_fd, const std::string& path) {
  std::filesystem::path named(path);
  if (named.is_relative()) {
    const auto base =
        dir_fd == AT_FDCWD ? read_link(proc_path(tid, "cwd")) : fd_target(tid, dir_fd);
    // A descriptor may refer to something without a path, such as "pipe:[123]", and no relative
    // path can start from that.
    if (!base || !base->starts_with('/')) return std::nullopt;
    named = std::filesystem::path(*base) / named;
  }
  named = named.lexically_normal();
  // A trailing slash leaves an empty last part: "/a/b/" becomes "/a/b", so that b is kept as the
  // name and only /a is resolved below. The root "/" is its own parent and stays.
  if (!named.has_filename()) named = named.parent_path();
  // The folders as the tracer sees them, which is as the product sees them: the tracer
  // shares its root and mounts.
  std::error_code error;
  // The weak form accepts folders that do not exist yet, as for a call that is about to fail or
  // create something. If resolving fails, the normalized path is returned with its links
  // unresolved.
  const auto folder = std::filesystem::weakly_canonical(named.parent_path(), error);
  if (error) return named;
  return folder / named.filename();
}

std::optional<TaskIds> task_ids(pid_t tid) {
  const auto status = platform::read_file(proc_path(tid, "status"));
  if (!status) return std::nullopt;
  const auto tgid = status_field(*status, "Tgid:");
  const auto parent = status_field(*status, "PPid:");
  if (!tgid || !parent) return std::nullopt;
  // For thread 43 of process 42, started by process 7, this is {42, 7}: PPid names the process's
  // parent, not the thread that created this one.
  return TaskIds{*tgid, *parent};
}

}  // namespace race_explore
