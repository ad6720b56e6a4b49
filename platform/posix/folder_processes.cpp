// POSIX backend: ending the processes that name a folder in their environment or have it
// for their working folder (Linux; elsewhere there is nothing to look through).
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cstring>
#include <mutex>

#include "platform/posix/process_parts.h"

namespace platform {
namespace posix {
namespace {

// Whether `text` is `folder` or a path inside it.
bool names_folder(const char* text, std::size_t length, const char* folder,
                  std::size_t folder_length) noexcept {
  return length >= folder_length && std::memcmp(text, folder, folder_length) == 0 &&
         (length == folder_length || text[folder_length] == '/');
}

// "/proc/<pid>/<what>" into `path`.
void proc_path(char* path, std::size_t size, const char* pid, const char* what) noexcept {
  std::size_t at = 0;
  for (const char* part : {"/proc/", pid, "/", what}) {
    for (; *part != '\0' && at + 1 < size; ++part) path[at++] = *part;
  }
  path[at] = '\0';
}

// Whether the process `pid` (its number as text) names the folder.
bool process_names_folder(const char* pid, const char* folder, std::size_t folder_length,
                          char* buffer, std::size_t size) noexcept {
  char path[64];
  proc_path(path, sizeof path, pid, "cwd");
  const ssize_t linked = ::readlink(path, buffer, size);
  if (linked > 0 && names_folder(buffer, static_cast<std::size_t>(linked), folder, folder_length)) {
    return true;
  }
  proc_path(path, sizeof path, pid, "environ");
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  std::size_t have = 0;
  for (ssize_t got = 1; got > 0 && have < size;) {
    got = ::read(file, buffer + have, size - have);
    if (got > 0) have += static_cast<std::size_t>(got);
  }
  ::close(file);
  // Entries "NAME=VALUE", each ended by a NUL; one cut off at the buffer's end is left out.
  for (std::size_t start = 0; start < have;) {
    const void* found = std::memchr(buffer + start, '\0', have - start);
    if (found == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer);
    const void* equals = std::memchr(buffer + start, '=', end - start);
    if (equals != nullptr) {
      const char* value = static_cast<const char*>(equals) + 1;
      if (names_folder(value, static_cast<std::size_t>(buffer + end - value), folder,
                       folder_length)) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::size_t kill_processes_naming(const char* folder, char* buffer, std::size_t size) noexcept {
#if defined(__linux__)
  const std::size_t folder_length = std::strlen(folder);
  if (folder_length == 0) return 0;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  const pid_t own = ::getpid();
  std::size_t killed = 0;
  alignas(8) char entries[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short record = 0;
      std::memcpy(&record, entries + at + 16, sizeof record);
      const char* name = entries + at + 19;
      at += record;
      // A process's entry is its id: digits only.
      long id = 0;
      const char* c = name;
      for (; *c >= '0' && *c <= '9'; ++c) id = id * 10 + (*c - '0');
      if (c == name || *c != '\0' || id == own) continue;
      if (!process_names_folder(name, folder, folder_length, buffer, size)) continue;
      if (::kill(static_cast<pid_t>(id), SIGKILL) == 0) ++killed;
    }
  }
  ::close(proc);
  return killed;
#else
  (void)folder;
  (void)buffer;
  (void)size;
  return 0;
#endif
}

void end_processes_naming(const char* folder, char* buffer, std::size_t size) noexcept {
  // A process killed may have started another meanwhile, and one killed still shows its
  // environment until it has ended: looked through again until none is left, 2 s at most.
  for (int round = 0; round < 200 && kill_processes_naming(folder, buffer, size) > 0; ++round) {
    const timespec step{0, 10'000'000};
    ::nanosleep(&step, nullptr);
  }
}

}  // namespace posix

void end_processes_of_folder(const std::filesystem::path& folder) {
  static std::mutex lock;
  static char buffer[256 * 1024];
  std::lock_guard<std::mutex> guard(lock);
  posix::end_processes_naming(folder.c_str(), buffer, sizeof buffer);
}

}  // namespace platform
