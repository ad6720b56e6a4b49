// Reading a stopped thread: ptrace for its registers, process_vm_readv for its memory,
// /proc for its descriptors, folders and ids.
#include "race_explore/tracer/tracee.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool Object::is_folder() const { return (type & S_IFMT) == S_IFDIR; }

bool Object::is_channel() const {
  return (type & S_IFMT) == S_IFIFO || (type & S_IFMT) == S_IFSOCK;
}

namespace {

std::string inode_identity(const struct stat& info) {
  return "i:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A path as the thread means it, in a form the tracer can hand the kernel: its own
// /proc/self and /proc/thread-self made the thread's, and a relative path put under the
// thread's working folder or descriptor, which the kernel follows as the thread's.
std::optional<std::string> as_the_threads(pid_t tid, pid_t tgid, int dir_fd,
                                          const std::string& path) {
  const auto under = [&path](std::string_view prefix) {
    return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
  };
  if (under("/proc/self")) return "/proc/" + std::to_string(tgid) + path.substr(10);
  if (under("/proc/thread-self")) {
    return "/proc/" + std::to_string(tgid) + "/task/" + std::to_string(tid) + path.substr(17);
  }
  if (path.starts_with('/')) return path;
  const std::string base =
      dir_fd == AT_FDCWD ? proc_path(tid, "cwd") : proc_path(tid, "fd/" + std::to_string(dir_fd));
  return base + "/" + path;
}

// The canonical path of what the descriptor `fd` of this process refers to.
std::optional<std::string> own_descriptor_path(int fd) {
  return read_link("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace

std::optional<Object> resolve_object(pid_t tid, pid_t tgid, int dir_fd, const std::string& path,
                                     bool follow) {
  if (path.empty()) return std::nullopt;
  const auto spelled = as_the_threads(tid, tgid, dir_fd, path);
  if (!spelled) return std::nullopt;
  // The folder the last part is in, and that part: "a/b/" names the folder b itself.
  std::string text = *spelled;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  std::string folder = slash == 0 ? "/" : text.substr(0, slash);
  std::string last = text.substr(slash + 1);
  if (last == "." || last == "..") {
    folder = text;
    last.clear();
  }
  Object object;
  const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::nullopt;
  const auto folder_path = own_descriptor_path(folder_fd);
  struct stat folder_info {};
  const bool folder_known = ::fstat(folder_fd, &folder_info) == 0;
  struct stat info {};
  bool found = false;
  if (last.empty()) {
    found = folder_known;
    info = folder_info;
  } else {
    found = ::fstatat(folder_fd, last.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  }
  std::optional<std::string> followed;
  if (found && follow && !last.empty() && S_ISLNK(info.st_mode) == 0) {
    // Reached through a link in its last part: named where it is.
    struct stat link_info {};
    if (::fstatat(folder_fd, last.c_str(), &link_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link_info.st_mode)) {
      const int target = ::openat(folder_fd, last.c_str(), O_PATH | O_CLOEXEC);
      if (target >= 0) {
        followed = own_descriptor_path(target);
        ::close(target);
      }
    }
  }
  ::close(folder_fd);
  if (!folder_path || !folder_path->starts_with('/')) return std::nullopt;
  object.path = followed ? std::filesystem::path(*followed)
                         : (last.empty() ? std::filesystem::path(*folder_path)
                                         : std::filesystem::path(*folder_path) / last);
  if (folder_known && !last.empty()) {
    object.entry = "e:" + std::to_string(folder_info.st_dev) + ":" +
                   std::to_string(folder_info.st_ino) + "/" + last;
  }
  if (found) {
    object.inode = inode_identity(info);
    object.type = info.st_mode & S_IFMT;
  }
  return object;
}

std::optional<Object> descriptor_object(pid_t tid, int fd) {
  if (fd < 0) return std::nullopt;
  const std::string link = proc_path(tid, "fd/" + std::to_string(fd));
  const auto target = read_link(link);
  if (!target) return std::nullopt;
  Object object;
  object.path = *target;
  struct stat info {};
  if (::stat(link.c_str(), &info) == 0) {
    object.inode = inode_identity(info);
    object.type = info.st_mode & S_IFMT;
  }
  return object;
}

namespace {

// Each AF_UNIX socket's inode and the name it is bound to, as /proc/net/unix lists them:
// a path, "@<name>" for an abstract name (its NULs shown as '@'), or empty.
template <typename Visit>
void each_unix_socket(Visit visit) {
  const auto table = platform::read_file("/proc/net/unix");
  if (!table) return;
  // "Num RefCount Protocol Flags Type St Inode Path": the inode is the seventh field.
  std::string_view rest(*table);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::size_t at = 0;
    std::string_view fields[8];
    std::size_t count = 0;
    while (count < 8 && at < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', at);
      if (start == std::string_view::npos) break;
      const std::size_t stop = count == 7 ? line.size() : line.find(' ', start);
      fields[count++] =
          line.substr(start, stop == std::string_view::npos ? line.size() - start : stop - start);
      at = stop == std::string_view::npos ? line.size() : stop;
    }
    if (count >= 7 && visit(fields[6], count == 8 ? fields[7] : std::string_view{})) return;
  }
}

std::string_view socket_inode(std::string_view descriptor_target) {
  constexpr std::string_view lead = "socket:[";
  if (!descriptor_target.starts_with(lead) || !descriptor_target.ends_with(']')) return {};
  return descriptor_target.substr(lead.size(), descriptor_target.size() - lead.size() - 1);
}

}  // namespace

std::string socket_path(std::string_view descriptor_target) {
  const std::string_view inode = socket_inode(descriptor_target);
  if (inode.empty()) return {};
  std::string bound;
  each_unix_socket([&](std::string_view one, std::string_view path) {
    if (one != inode) return false;
    if (path.starts_with('/') || path.starts_with('@')) bound = path;
    return true;
  });
  return bound;
}

std::optional<SocketOwner> abstract_socket_owner(std::string_view shown_name) {
  // The sockets bound to the name: one at most listens, but a datagram name is one socket.
  std::string inode;
  each_unix_socket([&](std::string_view one, std::string_view path) {
    if (path != shown_name) return false;
    inode = one;
    return true;
  });
  if (inode.empty()) return std::nullopt;
  const std::string target = "socket:[" + inode + "]";
  // The process holding it with the lowest id: every holder of a socket its creator passed
  // on (a fork, a descriptor sent) names it the same way in every run.
  std::optional<SocketOwner> owner;
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    pid_t pid = 0;
    const auto [parsed, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc{} || parsed != name.data() + name.size()) continue;
    if (owner && pid >= owner->pid) continue;
    std::error_code fd_error;
    for (std::filesystem::directory_iterator fd(process->path() / "fd", fd_error), fd_end;
         !fd_error && fd != fd_end; fd.increment(fd_error)) {
      if (read_link(fd->path().string()) != target) continue;
      struct stat info {};
      if (::stat(fd->path().c_str(), &info) != 0) continue;
      owner = SocketOwner{.pid = pid, .inode = inode_identity(info)};
      break;
    }
  }
  return owner;
}

bool receives_nothing(pid_t tgid, int fd, bool dont_wait) {
  // The descriptor, taken into the tracer for a look that changes nothing: its flags and
  // what is ready are the traced process's own.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, tgid, 0));
  if (process < 0) return false;
  const int own = static_cast<int>(::syscall(SYS_pidfd_getfd, process, fd, 0));
  ::close(process);
  if (own < 0) return false;
  const int flags = ::fcntl(own, F_GETFL);
  bool nothing = false;
  if (flags >= 0 && (dont_wait || (flags & O_NONBLOCK) != 0)) {
    pollfd ready{.fd = own, .events = POLLIN};
    nothing = ::poll(&ready, 1, 0) == 0;
  }
  ::close(own);
  return nothing;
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
