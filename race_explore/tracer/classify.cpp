// Decoding a stopped call's arguments and deciding what the tracer does with it.
#include "race_explore/tracer/classify.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <utility>

#include "platform/file.h"
#include "race_explore/tracer/calls.h"

// fchmodat2 is newer than the C library's headers here.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace race_explore {
namespace {

// Where a write's bytes are: in one buffer (argument 1), in the buffers of an iovec array
// (arguments 1 and 2), or not in the writer's memory (a copy between descriptors).
enum class Source { buffer, vector, elsewhere };

// The folder an entry identity is in, as an inode identity: "e:1:2/m" -> "i:1:2".
std::string folder_of(const std::string& entry) {
  const std::size_t slash = entry.find('/');
  if (entry.size() < 2 || slash == std::string::npos) return {};
  return "i:" + entry.substr(2, slash - 2);
}

// The name of a signal for an operation's detail: "SIGTERM", or its number.
// The name of the socket bound to an abstract name, by the process that holds it
// ("@<pid:N>"), which the scheduler writes as the process's key.
std::string abstract_name(pid_t owner) { return "@<pid:" + std::to_string(owner) + ">"; }

std::string signal_detail(std::uint64_t signal) {
  switch (static_cast<int>(signal)) {
    case 0: return "0";
    case SIGTERM: return "SIGTERM";
    case SIGKILL: return "SIGKILL";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGCHLD: return "SIGCHLD";
    default: return std::to_string(signal);
  }
}

// What every read of a file or folder by descriptor is called (a read, a listing, an
// fstat): a process's first read of an object since another changed it is the one held,
// and which of its reads that is may depend on where in its pass the change came.
constexpr const char* descriptor_read = "read";

// The decoded form of one stopped call, its arguments read from the thread.
class Decoder {
 public:
  Decoder(pid_t tid, pid_t tgid, const SyscallStop& stop, const Watch& watch,
          const CallContext& context)
      : tid_(tid), tgid_(tgid), stop_(stop), watch_(watch), context_(context) {}

  std::uint64_t arg(std::size_t i) const { return stop_.args[i]; }
  int fd_arg(std::size_t i) const { return static_cast<int>(arg(i)); }

  static CallVerdict pass() { return {}; }
  static CallVerdict looked(std::vector<std::string> at) {
    std::erase(at, std::string());
    return {.looked = true, .looked_at = std::move(at)};
  }
  CallVerdict unmodelled(std::string detail = {}) const {
    return {.kind = CallVerdict::Kind::unmodelled,
            .what = call_name(stop_.number),
            .detail = std::move(detail)};
  }
  CallVerdict op(std::string path, std::string detail, bool reads,
                 std::vector<std::string> identities) const {
    std::erase(identities, std::string());
    return {.kind = CallVerdict::Kind::operation,
            .op = {.call = call_name(stop_.number),
                   .path = std::move(path),
                   .detail = std::move(detail),
                   .reads = reads,
                   .identities = std::move(identities)}};
  }

  // The path argument `path_arg`, resolved against the folder descriptor `dir_fd`;
  // nothing when it cannot be read or reached.
  std::optional<Object> path(int dir_fd, std::size_t path_arg, bool follow) const {
    const auto text = read_string(tid_, arg(path_arg));
    if (!text || text->empty()) return std::nullopt;
    return resolve_object(tid_, tgid_, dir_fd, *text, follow);
  }

  // Whether the path argument is the empty string (with AT_EMPTY_PATH: the descriptor).
  bool empty_path(std::size_t path_arg) const {
    if (arg(path_arg) == 0) return true;
    const auto text = read_string(tid_, arg(path_arg));
    return text && text->empty();
  }

  // The object of a call on a path relative to the folder descriptor argument `fd_arg`,
  // or on the descriptor itself when the path is empty (or null) and `empty` allows it.
  std::optional<Object> at(std::size_t folder_arg, std::size_t path_arg, bool follow,
                           bool empty) const {
    if (empty && empty_path(path_arg)) return descriptor_object(tid_, fd_arg(folder_arg));
    return path(fd_arg(folder_arg), path_arg, follow);
  }

  std::optional<std::string> name(const Object& object) const {
    return watched_name(watch_, object.path);
  }

  // An open or create; `flags` as open takes them.
  CallVerdict open(int dir_fd, std::size_t path_arg, std::uint64_t flags) const {
    const bool create = (flags & O_CREAT) != 0;
    const bool follow = (flags & O_NOFOLLOW) == 0 && !(create && (flags & O_EXCL) != 0);
    const auto target = path(dir_fd, path_arg, follow);
    if (!target) return pass();
    const auto named = name(*target);
    if (!named) return pass();
    const std::string detail = open_detail(flags);
    if (!target->exists()) {
      if (!create) return looked({target->entry});
      return op(*named, detail, false, {target->entry, folder_of(target->entry)});
    }
    // A folder opened is listed later (getdents64), and that is the operation.
    if (target->is_folder()) return pass();
    const bool truncates = (flags & O_TRUNC) != 0;
    if (create && !truncates) return looked({target->entry, target->inode});
    const bool reads = (flags & O_ACCMODE) == O_RDONLY && !truncates;
    return op(*named, detail, reads, {target->entry, target->inode});
  }

  // A check of what a path names (a stat, an access check, a readlink, an xattr read);
  // nothing there is no operation.
  CallVerdict check(std::optional<Object> target) const {
    if (!target) return pass();
    const auto named = name(*target);
    if (!named) return pass();
    if (!target->exists()) return looked({target->entry});
    CallVerdict verdict = op(*named, "-", true, {target->entry, target->inode});
    if (target->entry.empty()) verdict.op.call = descriptor_read;
    return verdict;
  }

  // A change of what a path names, beside its entry: chmod, chown, utimes, an xattr set,
  // a truncate.
  CallVerdict change(std::optional<Object> target) const {
    if (!target || !target->exists()) return pass();
    const auto named = name(*target);
    if (!named) return pass();
    return op(*named, "-", false, {target->entry, target->inode});
  }

  // A remove (`exists` true: of an existing path), or a folder, node or socket made
  // (false: where nothing is); the detail is `detail`.
  CallVerdict entry(std::optional<Object> target, bool exists, std::string detail = "-") const {
    if (!target) return pass();
    const auto named = name(*target);
    if (!named) return pass();
    if (target->exists() != exists) return looked({target->entry, target->inode});
    return op(*named, std::move(detail), false,
              {target->entry, folder_of(target->entry), target->inode});
  }

  // A rename or link, from an existing source, with a path in a watched folder.
  CallVerdict pair(std::optional<Object> from, std::optional<Object> to) const {
    if (!from || !to) return pass();
    if (!name(*from) && !name(*to)) return pass();
    if (!from->exists()) return looked({from->entry});
    return op(path_name(watch_, from->path), path_name(watch_, to->path), false,
              {from->entry, folder_of(from->entry), from->inode, to->entry, folder_of(to->entry),
               to->inode});
  }

  // The object of the descriptor `fd` when it is the run's: a file, folder or FIFO in a
  // watched folder, or a socket bound or connected to one; with its name. What a socket
  // bound itself `receives` comes from its own queue, whatever it sent to or connected.
  std::optional<std::pair<Object, std::string>> run_descriptor(int fd,
                                                               bool receives = false) const {
    auto object = descriptor_object(tid_, fd);
    if (!object) return std::nullopt;
    const std::string target = object->path.string();
    if (target.starts_with("socket:[")) {
      const std::string own = receives ? socket_path(target) : std::string();
      if (context_.connected != nullptr && own.empty()) {
        if (const auto known = context_.connected->find(target);
            known != context_.connected->end()) {
          const std::string& reached = known->second.path.native();
          if (reached.starts_with("@<pid:")) return std::pair{known->second, reached};
          if (auto named = name(known->second)) return std::pair{known->second, *named};
        }
      }
      const std::string bound = receives ? own : socket_path(target);
      if (bound.starts_with('@')) {
        // Bound to an abstract name (an autobound reply address, say): named by the
        // process of the run that holds it.
        const auto owner = abstract_socket_owner(bound);
        if (!owner) return std::nullopt;
        return std::pair{Object{.path = target, .inode = object->inode, .type = S_IFSOCK},
                         abstract_name(owner->pid)};
      }
      if (bound.empty()) return std::nullopt;
      auto socket = resolve_object(tid_, tgid_, AT_FDCWD, bound, false);
      if (!socket) return std::nullopt;
      auto named = name(*socket);
      if (!named) return std::nullopt;
      return std::pair{*socket, *named};
    }
    if (!target.starts_with('/')) return std::nullopt;
    auto named = name(*object);
    if (!named) return std::nullopt;
    return std::pair{*object, *named};
  }

  // A read of the descriptor's object: of a file or folder a read, of a FIFO or socket a
  // change (what is read is taken). A receive that cannot wait and finds nothing takes
  // nothing: a look, as a poll that finds nothing is.
  CallVerdict read_from(int fd, bool dont_wait = false) const {
    const auto found = run_descriptor(fd, true);
    if (!found) return pass();
    const auto& [object, named] = *found;
    const bool channel = object.is_channel() || object.path.string().starts_with("socket:[");
    if (channel && receives_nothing(tgid_, fd, dont_wait)) return looked({object.inode});
    CallVerdict verdict = op(named, "-", !channel, {object.inode});
    if (!channel) verdict.op.call = descriptor_read;
    return verdict;
  }

  // A change of the descriptor's object: ftruncate, fallocate, fchmod, fchown, an xattr
  // set, a lock, a send.
  CallVerdict change_of(int fd, std::string detail = "-", bool reads = false) const {
    const auto found = run_descriptor(fd);
    if (!found) return pass();
    return op(found->second, std::move(detail), reads, {found->first.inode});
  }

  // A write of `count` bytes to `fd`, whose bytes are in memory as `source` says; the
  // descriptor `from`, when the bytes come from one (a copy), is read too.
  CallVerdict write(int fd, std::uint64_t count, Source source, int from = -1) const {
    if (count == 0) return pass();
    const auto target = descriptor_object(tid_, fd);
    if (!target) return pass();
    const std::string text = target->path.string();
    if (!text.starts_with('/') && !text.starts_with("socket:[")) {
      const auto stream = stream_name(watch_, text);
      if (!stream) return from >= 0 ? read_from(from) : pass();
      CallVerdict verdict = op(*stream, std::to_string(count), false, {});
      // What reaches the race's stream: its first bytes tell whether it delivers the token.
      if (*stream == "<stdout>") {
        if (source == Source::buffer) verdict.op.bytes = first_bytes(arg(1), count);
        if (source == Source::vector) verdict.op.bytes = first_vector_bytes(1, 2);
      }
      return verdict;
    }
    const auto found = run_descriptor(fd);
    if (!found) return from >= 0 ? read_from(from) : pass();
    CallVerdict verdict = op(found->second, std::to_string(count), false, {found->first.inode});
    if (from >= 0) {
      if (const auto source_object = run_descriptor(from)) {
        verdict.op.identities.push_back(source_object->first.inode);
      }
    }
    return verdict;
  }

  // The bytes of the iovec array at argument `iov_arg` of `count_arg` entries; 0 when
  // they cannot be read or the kernel refuses their number.
  std::uint64_t vector_bytes(std::size_t iov_arg, std::size_t count_arg) const {
    std::uint64_t bytes = 0;
    const bool read = each_iovec(iov_arg, count_arg, [&bytes](const iovec& one) {
      bytes += one.iov_len;
      return true;
    });
    return read ? bytes : 0;
  }

  std::optional<std::uint64_t> openat2_flags() const {
    open_how how{};
    if (!read_memory(tid_, arg(2), &how, sizeof(how.flags))) return std::nullopt;
    return how.flags;
  }

  // A socket address at `address` of `length` bytes, as a connect or send names it: a
  // verdict on it, with the socket file it reaches when that is the run's.
  CallVerdict address(std::uint64_t address, std::uint64_t length, bool binds) const {
    sockaddr_storage storage{};
    // The kernel reads a socket address's length as an int: the register's upper half is
    // whatever the caller left there.
    const std::size_t size =
        std::min<std::uint64_t>(static_cast<std::uint32_t>(length), sizeof storage);
    if (address == 0 || size < sizeof(sa_family_t) || !read_memory(tid_, address, &storage, size)) {
      return pass();
    }
    const std::string verb = "to ";
    switch (storage.ss_family) {
      case AF_UNIX: {
        const auto* unix_address = reinterpret_cast<const sockaddr_un*>(&storage);
        const std::size_t path_size = size - offsetof(sockaddr_un, sun_path);
        if (path_size == 0) return pass();  // an unnamed socket
        if (unix_address->sun_path[0] == '\0') {
          // An abstract name: bound, it is found by whoever connects; reached, it is the
          // socket of the process that holds it, which the scheduler knows as one of the
          // run's or refuses as outside it.
          if (binds) return pass();
          std::string shown(unix_address->sun_path, path_size);
          std::replace(shown.begin(), shown.end(), '\0', '@');
          const auto owner = abstract_socket_owner(shown);
          // Nothing bound to it: the call fails, and reaches nothing.
          if (!owner) return pass();
          return op(abstract_name(owner->pid), "-", false, {owner->inode});
        }
        const std::string spelled(unix_address->sun_path,
                                  ::strnlen(unix_address->sun_path, path_size));
        const auto target = resolve_object(tid_, tgid_, AT_FDCWD, spelled, !binds);
        if (!target) return pass();
        const auto named = name(*target);
        if (binds) {
          if (!named || target->exists()) return pass();
          return op(*named, "-", false, {target->entry, folder_of(target->entry)});
        }
        // Nothing there: the call fails, and reaches nothing.
        if (!target->exists()) return pass();
        if (!named) return unmodelled(verb + "`" + target->path.string() + "`");
        CallVerdict verdict = op(*named, "-", false, {target->inode});
        return verdict;
      }
      case AF_INET:
      case AF_INET6: {
        if (binds) return pass();
        char text[INET6_ADDRSTRLEN] = {};
        unsigned port = 0;
        if (storage.ss_family == AF_INET) {
          const auto* inet = reinterpret_cast<const sockaddr_in*>(&storage);
          ::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text);
          port = ntohs(inet->sin_port);
        } else {
          const auto* inet = reinterpret_cast<const sockaddr_in6*>(&storage);
          ::inet_ntop(AF_INET6, &inet->sin6_addr, text, sizeof text);
          port = ntohs(inet->sin6_port);
        }
        return unmodelled(verb + text + ":" + std::to_string(port));
      }
      case AF_NETLINK:
      case AF_UNSPEC: return pass();
      default:
        if (binds) return pass();
        return unmodelled(verb + "an address of family " + std::to_string(storage.ss_family));
    }
  }

  // A send to an address (`address`, `length`; none: the socket's peer) from `fd`.
  CallVerdict send(int fd, std::uint64_t address_at, std::uint64_t length) const {
    if (address_at != 0) return address(address_at, length, false);
    return change_of(fd);
  }

  // The address of the first message of a sendmsg or sendmmsg: its name and length.
  CallVerdict send_message(int fd, std::uint64_t header) const {
    msghdr message{};
    if (!read_memory(tid_, header, &message, sizeof message)) return change_of(fd);
    return send(fd, reinterpret_cast<std::uint64_t>(message.msg_name), message.msg_namelen);
  }

  // A signal to the process or thread `target`: an operation on that process when it is
  // not one of this tracer's own (a signal within one command is the command's affair).
  CallVerdict signal(long target, std::uint64_t signal_number) const {
    if (target <= 0 || (context_.is_own && context_.is_own(static_cast<pid_t>(target)))) {
      return pass();
    }
    return op("<pid:" + std::to_string(target) + ">", signal_detail(signal_number),
              signal_number == 0, {"p:" + std::to_string(target)});
  }

  // The process a pidfd refers to, from its fdinfo; 0 when it cannot be read.
  long pidfd_target(int fd) const {
    const auto info =
        platform::read_file("/proc/" + std::to_string(tid_) + "/fdinfo/" + std::to_string(fd));
    if (!info) return 0;
    const std::size_t at = info->find("Pid:");
    if (at == std::string::npos) return 0;
    const std::size_t start = info->find_first_not_of(" \t", at + 4);
    long pid = 0;
    if (start == std::string::npos) return 0;
    std::from_chars(info->data() + start, info->data() + info->size(), pid);
    return pid;
  }

  // A record lock's detail: the command and what it takes.
  std::string lock_detail(int command) const {
    struct flock lock {};
    std::string taken = "?";
    if (read_memory(tid_, arg(2), &lock, sizeof lock)) {
      taken = lock.l_type == F_RDLCK ? "read" : lock.l_type == F_WRLCK ? "write" : "unlock";
    }
    const char* name = command == F_SETLK        ? "F_SETLK"
                       : command == F_SETLKW     ? "F_SETLKW"
                       : command == F_OFD_SETLK  ? "F_OFD_SETLK"
                       : command == F_OFD_SETLKW ? "F_OFD_SETLKW"
                       : command == F_GETLK      ? "F_GETLK"
                                                 : "F_OFD_GETLK";
    return std::string(name) + "," + taken;
  }

  // Any other call on a descriptor: on the run's object it is not modelled ("`what` of
  // `.qev/db`"), on any other it goes.
  CallVerdict unmodelled_on(int fd, const std::string& what) const {
    const auto found = run_descriptor(fd);
    if (!found) return pass();
    return unmodelled(what + " `" + found->second + "`");
  }

  // Whether the process has taken a lock on a file of the run's.
  bool holds_locks() const { return context_.locked != nullptr && !context_.locked->empty(); }

  // The process's end while it holds locks: it lets every one go.
  CallVerdict end(bool of_process) const {
    if (!of_process || !holds_locks()) return pass();
    std::vector<std::string> identities;
    for (const auto& [identity, named] : *context_.locked) identities.push_back(identity);
    return op(context_.locked->begin()->second, "-", false, std::move(identities));
  }

  // A close of `fd`, a file the process took a lock on: it may let the lock go.
  CallVerdict close(int fd) const {
    if (!holds_locks()) return pass();
    const auto found = run_descriptor(fd);
    if (!found || !context_.locked->contains(found->first.inode)) return pass();
    return op(found->second, "-", false, {found->first.inode});
  }

 private:
  // Calls `visit` with each entry of the iovec array at argument `iov_arg` of `count_arg`
  // entries, in order, until it returns false. False when the array cannot be read or the
  // kernel refuses its number.
  template <typename Visit>
  bool each_iovec(std::size_t iov_arg, std::size_t count_arg, Visit visit) const {
    const std::uint64_t count = arg(count_arg);
    if (count > IOV_MAX) return false;
    std::array<iovec, 64> chunk;
    for (std::uint64_t done = 0; done < count;) {
      const std::size_t now =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk.size()));
      if (!read_memory(tid_, arg(iov_arg) + done * sizeof(iovec), chunk.data(),
                       now * sizeof(iovec))) {
        return false;
      }
      for (std::size_t i = 0; i < now; ++i) {
        if (!visit(chunk[i])) return true;
      }
      done += now;
    }
    return true;
  }

  // The first of the `count` bytes at `address`, at most written_bytes_bound; empty when
  // they cannot be read.
  std::string first_bytes(std::uint64_t address, std::uint64_t count) const {
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, written_bytes_bound)),
                      '\0');
    if (!read_memory(tid_, address, bytes.data(), bytes.size())) return {};
    return bytes;
  }

  // The same for the buffers of an iovec array, in order, up to the same bound in all;
  // up to the first buffer that cannot be read, so that no two are joined with a gap.
  std::string first_vector_bytes(std::size_t iov_arg, std::size_t count_arg) const {
    std::string bytes;
    (void)each_iovec(iov_arg, count_arg, [&](const iovec& one) {
      const std::uint64_t want =
          std::min<std::uint64_t>(one.iov_len, written_bytes_bound - bytes.size());
      const std::string piece = first_bytes(reinterpret_cast<std::uint64_t>(one.iov_base), want);
      bytes += piece;
      return piece.size() == want && bytes.size() < written_bytes_bound;
    });
    return bytes;
  }

  pid_t tid_;
  pid_t tgid_;
  const SyscallStop& stop_;
  const Watch& watch_;
  const CallContext& context_;
};

}  // namespace

CallVerdict classify(pid_t tid, pid_t tgid, const SyscallStop& stop, const Watch& watch,
                     const CallContext& context) {
  const Decoder call(tid, tgid, stop, watch, context);
  // Whether a call's flags argument lets it follow a link in its path's last part.
  const auto follows = [&call](std::size_t flags_arg) {
    return (call.arg(flags_arg) & AT_SYMLINK_NOFOLLOW) == 0;
  };
  const auto empty_allowed = [&call](std::size_t flags_arg) {
    return (call.arg(flags_arg) & AT_EMPTY_PATH) != 0;
  };
  const auto fd = [&call](std::size_t i) { return call.fd_arg(i); };
  switch (stop.number) {
    // Opens and creates.
    case SYS_open: return call.open(AT_FDCWD, 0, call.arg(1));
    case SYS_openat: return call.open(fd(0), 1, call.arg(2));
    case SYS_openat2: {
      const auto flags = call.openat2_flags();
      if (!flags) return Decoder::pass();
      return call.open(fd(0), 1, *flags);
    }
    case SYS_creat: return call.open(AT_FDCWD, 0, O_CREAT | O_WRONLY | O_TRUNC);

    // Checks by path or descriptor.
    case SYS_stat:
    case SYS_access:
    case SYS_getxattr:
    case SYS_listxattr: return call.check(call.path(AT_FDCWD, 0, true));
    case SYS_lstat:
    case SYS_readlink:
    case SYS_lgetxattr:
    case SYS_llistxattr: return call.check(call.path(AT_FDCWD, 0, false));
    case SYS_newfstatat: return call.check(call.at(0, 1, follows(3), empty_allowed(3)));
    case SYS_statx: return call.check(call.at(0, 1, follows(2), empty_allowed(2)));
    case SYS_faccessat: return call.check(call.path(fd(0), 1, true));
    case SYS_faccessat2: return call.check(call.at(0, 1, follows(3), empty_allowed(3)));
    case SYS_readlinkat: return call.check(call.path(fd(0), 1, false));
    case SYS_fstat:
    case SYS_fgetxattr:
    case SYS_flistxattr: return call.check(descriptor_object(tid, fd(0)));

    // Reads and listings by descriptor.
    case SYS_read:
    case SYS_pread64:
    case SYS_readv:
    case SYS_preadv:
    case SYS_preadv2:
    case SYS_getdents:
    case SYS_getdents64: return call.read_from(fd(0));
    case SYS_recvfrom: return call.read_from(fd(0), (call.arg(3) & MSG_DONTWAIT) != 0);
    case SYS_recvmsg: return call.read_from(fd(0), (call.arg(2) & MSG_DONTWAIT) != 0);
    case SYS_recvmmsg: return call.read_from(fd(0), (call.arg(3) & MSG_DONTWAIT) != 0);
    case SYS_accept:
    case SYS_accept4: return call.read_from(fd(0));

    // Writes.
    case SYS_write:
    case SYS_pwrite64: return call.write(fd(0), call.arg(2), Source::buffer);
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2: return call.write(fd(0), call.vector_bytes(1, 2), Source::vector);
    case SYS_sendfile: return call.write(fd(0), call.arg(3), Source::elsewhere, fd(1));
    case SYS_splice:
    case SYS_copy_file_range: return call.write(fd(2), call.arg(4), Source::elsewhere, fd(0));
    case SYS_tee: return call.write(fd(1), call.arg(2), Source::elsewhere, fd(0));
    case SYS_vmsplice: return call.write(fd(0), call.vector_bytes(1, 2), Source::elsewhere);

    // Removes, makes, renames and links.
    case SYS_unlink:
    case SYS_rmdir: return call.entry(call.path(AT_FDCWD, 0, false), true);
    case SYS_unlinkat: return call.entry(call.path(fd(0), 1, false), true);
    case SYS_mkdir:
    case SYS_mknod: return call.entry(call.path(AT_FDCWD, 0, false), false);
    case SYS_mkdirat:
    case SYS_mknodat: return call.entry(call.path(fd(0), 1, false), false);
    case SYS_symlink:
    case SYS_symlinkat: {
      const auto target = read_string(tid, call.arg(0));
      if (!target) return Decoder::pass();
      const auto link =
          stop.number == SYS_symlink ? call.path(AT_FDCWD, 1, false) : call.path(fd(1), 2, false);
      return call.entry(link, false, *target);
    }
    case SYS_rename: return call.pair(call.path(AT_FDCWD, 0, false), call.path(AT_FDCWD, 1, false));
    case SYS_link: return call.pair(call.path(AT_FDCWD, 0, false), call.path(AT_FDCWD, 1, false));
    case SYS_renameat:
    case SYS_renameat2: return call.pair(call.path(fd(0), 1, false), call.path(fd(2), 3, false));
    case SYS_linkat:
      return call.pair(call.at(0, 1, (call.arg(4) & AT_SYMLINK_FOLLOW) != 0, empty_allowed(4)),
                       call.path(fd(2), 3, false));

    // Changes beside the data.
    case SYS_truncate:
    case SYS_chmod:
    case SYS_chown:
    case SYS_utime:
    case SYS_utimes:
    case SYS_setxattr:
    case SYS_removexattr: return call.change(call.path(AT_FDCWD, 0, true));
    case SYS_lchown:
    case SYS_lsetxattr:
    case SYS_lremovexattr: return call.change(call.path(AT_FDCWD, 0, false));
    case SYS_fchmodat: return call.change(call.path(fd(0), 1, true));
    case SYS_fchmodat2: return call.change(call.at(0, 1, follows(3), empty_allowed(3)));
    case SYS_fchownat: return call.change(call.at(0, 1, follows(4), empty_allowed(4)));
    case SYS_futimesat: return call.change(call.path(fd(0), 1, true));
    case SYS_utimensat: return call.change(call.at(0, 1, follows(3), true));
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_fchmod:
    case SYS_fchown:
    case SYS_fsetxattr:
    case SYS_fremovexattr: return call.change_of(fd(0));

    // Locks, and the closes that may let one go.
    case SYS_flock: {
      const auto operation = call.arg(1);
      std::string detail = (operation & LOCK_UN) != 0   ? "unlock"
                           : (operation & LOCK_EX) != 0 ? "exclusive"
                                                        : "shared";
      if ((operation & LOCK_NB) != 0) detail += ",nonblocking";
      return call.change_of(fd(0), detail);
    }
    case SYS_fcntl: {
      // The filter lets the descriptor's own commands run; what stops here is a lock,
      // a lease, a notification or a seal.
      const int command = static_cast<int>(call.arg(1));
      switch (command) {
        case F_SETLK:
        case F_SETLKW:
        case F_OFD_SETLK:
        case F_OFD_SETLKW: return call.change_of(fd(0), call.lock_detail(command));
        case F_GETLK:
        case F_OFD_GETLK: return call.change_of(fd(0), call.lock_detail(command), true);
        default: return call.unmodelled_on(fd(0), "command " + std::to_string(command) + " on");
      }
    }
    case SYS_close: return call.close(fd(0));
    case SYS_exit_group: return call.end(true);
    case SYS_exit: return call.end(context.last_thread);
    case SYS_dup2:
    case SYS_dup3: return call.close(fd(1));
    case SYS_close_range:
      if (call.holds_locks()) return call.unmodelled("after taking a lock");
      return Decoder::pass();

    // Channels between the run's processes.
    case SYS_connect: return call.address(call.arg(1), call.arg(2), false);
    case SYS_bind: return call.address(call.arg(1), call.arg(2), true);
    case SYS_sendto: return call.send(fd(0), call.arg(4), call.arg(5));
    case SYS_sendmsg:
    case SYS_sendmmsg: return call.send_message(fd(0), call.arg(1));
    case SYS_shutdown: return call.change_of(fd(0));

    // Signals to the run's processes.
    case SYS_kill:
    case SYS_rt_sigqueueinfo: return call.signal(static_cast<pid_t>(call.arg(0)), call.arg(1));
    case SYS_tkill: return call.signal(static_cast<pid_t>(call.arg(0)), call.arg(1));
    case SYS_tgkill:
    case SYS_rt_tgsigqueueinfo: return call.signal(static_cast<pid_t>(call.arg(0)), call.arg(2));
    case SYS_pidfd_send_signal: return call.signal(call.pidfd_target(fd(0)), call.arg(1));

    // Memory: a shared mapping of a file of the run's cannot be held at each load and store.
    case SYS_mmap: {
      if ((call.arg(3) & MAP_ANONYMOUS) != 0) return Decoder::pass();
      return call.unmodelled_on(fd(4), "a shared mapping of");
    }

    // Calls on descriptors that are the run's only when they name one of its files.
    case SYS_ioctl:
      // A terminal's settings asked of a file (to tell whether it is a terminal), or the
      // descriptor's close-on-exec flag: nothing of the file's state is read or changed.
      // The kernel takes the request as an unsigned int.
      switch (static_cast<std::uint32_t>(call.arg(1))) {
        case TCGETS:
        case TIOCGWINSZ:
        case TIOCGPGRP:
        case FIOCLEX:
        case FIONCLEX: return Decoder::pass();
        default: return call.unmodelled_on(fd(0), "on");
      }

    // Calls that touch nothing another process of the run sees: the program a process
    // runs is its own; a process cannot trace another of the run, which is traced already.
    case SYS_execve:
    case SYS_execveat:
    case SYS_ptrace:
    case SYS_futex:
    case SYS_clone:
    case SYS_clone3: return Decoder::pass();

    default: return call.unmodelled();
  }
}

std::optional<std::string> untraced_start(pid_t tid, const SyscallStop& stop) {
  std::uint64_t flags = stop.args[0];
  // clone3's flags are the first field of the struct it is given.
  if (stop.number == SYS_clone3 &&
      (stop.args[1] < sizeof(flags) || !read_memory(tid, stop.args[0], &flags, sizeof(flags)))) {
    return std::nullopt;
  }
  if ((flags & CLONE_UNTRACED) == 0) return std::nullopt;
  return stop.number == SYS_clone3 ? "clone3 with CLONE_UNTRACED" : "clone with CLONE_UNTRACED";
}

}  // namespace race_explore
