// Decoding a stopped call's arguments and deciding whether the scheduler sees it.
#include "race_explore/tracer/classify.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "race_explore/tracer/calls.h"

namespace race_explore {
namespace {

namespace fs = std::filesystem;

// What lies at a path: nothing, a folder, or anything else.
enum class Found { nothing, folder, other };

// Following symbolic links (as an open does) or not (as a remove, rename or link does).
Found look_at(const fs::path& path, bool follow) {
  struct stat info {};
  const int failed = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (failed != 0) return Found::nothing;
  return S_ISDIR(info.st_mode) ? Found::folder : Found::other;
}

// Where a write's bytes are: in one buffer (argument 1), in the buffers of an iovec array
// (arguments 1 and 2), or not in the writer's memory (a copy between descriptors).
enum class Source { buffer, vector, elsewhere };

// The decoded form of one stopped call, its arguments read from the thread.
class Decoder {
 public:
  Decoder(pid_t tid, const SyscallStop& stop, const Watch& watch)
      : tid_(tid), stop_(stop), watch_(watch) {}

  std::uint64_t arg(std::size_t i) const { return stop_.args[i]; }
  int fd_arg(std::size_t i) const { return static_cast<int>(arg(i)); }

  // The path argument `path_arg`, resolved against the folder descriptor `dir_fd`.
  std::optional<fs::path> path(int dir_fd, std::size_t path_arg) const {
    const auto text = read_string(tid_, arg(path_arg));
    if (!text || text->empty()) return std::nullopt;
    return resolve_path(tid_, dir_fd, *text);
  }

  OperationText op(std::string path, std::string detail) const {
    return {std::string(call_name(stop_.number)), std::move(path), std::move(detail)};
  }

  std::optional<OperationText> open(int dir_fd, std::size_t path_arg, std::uint64_t flags) const {
    const auto target = path(dir_fd, path_arg);
    if (!target) return std::nullopt;
    const auto name = watched_name(watch_, *target);
    if (!name) return std::nullopt;
    const Found found = look_at(*target, true);
    const bool create = (flags & O_CREAT) != 0;
    const bool seen = found == Found::nothing
                          ? create
                          : found == Found::other && (!create || (flags & O_TRUNC) != 0);
    if (!seen) return std::nullopt;
    return op(*name, open_detail(flags));
  }

  // A remove (`exists` true: of an existing path) or a folder made (false: where nothing is).
  std::optional<OperationText> single(int dir_fd, std::size_t path_arg, bool exists) const {
    const auto target = path(dir_fd, path_arg);
    if (!target) return std::nullopt;
    const auto name = watched_name(watch_, *target);
    if (!name || (look_at(*target, false) != Found::nothing) != exists) return std::nullopt;
    return op(*name, "-");
  }

  std::optional<OperationText> truncate(std::optional<fs::path> target) const {
    if (!target) return std::nullopt;
    const auto name = watched_name(watch_, *target);
    if (!name) return std::nullopt;
    return op(*name, "-");
  }

  // A rename or link, from an existing source, with a path in a watched folder.
  std::optional<OperationText> pair(int from_fd, std::size_t from_arg, int to_fd,
                                    std::size_t to_arg) const {
    const auto from = path(from_fd, from_arg);
    const auto to = path(to_fd, to_arg);
    if (!from || !to) return std::nullopt;
    if (!watched_name(watch_, *from) && !watched_name(watch_, *to)) return std::nullopt;
    if (look_at(*from, false) == Found::nothing) return std::nullopt;
    return op(path_name(watch_, *from), path_name(watch_, *to));
  }

  // A symbolic link made where nothing is; the detail is its target as written.
  std::optional<OperationText> symlink(int dir_fd, std::size_t path_arg) const {
    const auto link = path(dir_fd, path_arg);
    const auto target = read_string(tid_, arg(0));
    if (!link || !target) return std::nullopt;
    const auto name = watched_name(watch_, *link);
    if (!name || look_at(*link, false) != Found::nothing) return std::nullopt;
    return op(*name, *target);
  }

  // A write of `count` bytes to `fd`, whose bytes are in memory as `source` says.
  std::optional<OperationText> write(int fd, std::uint64_t count, Source source) const {
    if (count == 0) return std::nullopt;
    const auto target = fd_target(tid_, fd);
    if (!target) return std::nullopt;
    auto name =
        target->starts_with('/') ? watched_name(watch_, *target) : stream_name(watch_, *target);
    if (!name) return std::nullopt;
    OperationText text = op(std::move(*name), std::to_string(count));
    // What reaches the race's stream: its first bytes tell whether it delivers the token.
    if (text.path == "<stdout>") {
      if (source == Source::buffer) text.bytes = first_bytes(arg(1), count);
      if (source == Source::vector) text.bytes = first_vector_bytes(1, 2);
    }
    return text;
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
  const SyscallStop& stop_;
  const Watch& watch_;
};

}  // namespace

std::optional<OperationText> classify(pid_t tid, const SyscallStop& stop, const Watch& watch) {
  const Decoder call(tid, stop, watch);
  switch (stop.number) {
    case SYS_open: return call.open(AT_FDCWD, 0, call.arg(1));
    case SYS_openat: return call.open(call.fd_arg(0), 1, call.arg(2));
    case SYS_openat2: {
      const auto flags = call.openat2_flags();
      if (!flags) return std::nullopt;
      return call.open(call.fd_arg(0), 1, *flags);
    }
    case SYS_creat: return call.open(AT_FDCWD, 0, O_CREAT | O_WRONLY | O_TRUNC);
    case SYS_rename:
    case SYS_link: return call.pair(AT_FDCWD, 0, AT_FDCWD, 1);
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat: return call.pair(call.fd_arg(0), 1, call.fd_arg(2), 3);
    case SYS_symlink: return call.symlink(AT_FDCWD, 1);
    case SYS_symlinkat: return call.symlink(call.fd_arg(1), 2);
    case SYS_unlink:
    case SYS_rmdir: return call.single(AT_FDCWD, 0, true);
    case SYS_unlinkat: return call.single(call.fd_arg(0), 1, true);
    case SYS_mkdir: return call.single(AT_FDCWD, 0, false);
    case SYS_mkdirat: return call.single(call.fd_arg(0), 1, false);
    case SYS_truncate: return call.truncate(call.path(AT_FDCWD, 0));
    case SYS_ftruncate: {
      const auto target = fd_target(tid, call.fd_arg(0));
      if (!target || !target->starts_with('/')) return std::nullopt;
      return call.truncate(fs::path(*target));
    }
    case SYS_write:
    case SYS_pwrite64: return call.write(call.fd_arg(0), call.arg(2), Source::buffer);
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2: return call.write(call.fd_arg(0), call.vector_bytes(1, 2), Source::vector);
    case SYS_sendfile: return call.write(call.fd_arg(0), call.arg(3), Source::elsewhere);
    case SYS_splice:
    case SYS_copy_file_range: return call.write(call.fd_arg(2), call.arg(4), Source::elsewhere);
    default: return std::nullopt;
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
