// POSIX backend: the children's groups not yet collected, the supervisor that ends them
// and removes this process's temporary folders when it dies, and the ending of them all on
// an interruption; the Linux-only parts are marked.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/common/backend.h"
#include "platform/posix/process_parts.h"

namespace platform {
namespace posix {

LiveGroups& live() {
  static LiveGroups& state = *new LiveGroups;
  return state;
}

namespace {
// The supervisor: a process forked from this one that holds the other end of a socket,
// told of each group as it comes (by the child, before its exec) and goes (by this process,
// as it collects the child). When this process dies, however it dies, the socket reaches
// its end and the supervisor ends every group still told of, then itself: the
// parent-death signal reaches only a direct child, and a product that is a wrapper leaves
// its real listener a grandchild. It is told of each temporary folder too, made and
// removed, and removes those still told of once the groups have gone.

// What runs in the supervisor, from the fork to its end. Only async-signal-safe calls: it
// is the child of a threaded process. Fixed storage; groups and folders past it are left.
[[noreturn]] void supervise(int socket) {
  // Its own process group, out of reach of the terminal's Ctrl-C and of a signal sent to
  // this program's group: it must outlive this program to do its work.
  ::setpgid(0, 0);
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    ::sigaction(signal, &ignored, nullptr);
  }
  // Nothing of this process stays open in it but the socket: a pipe it held would never
  // reach its end. The standard streams go to the null device.
  int kept = ::fcntl(socket, F_DUPFD, STDERR_FILENO + 1);
  if (kept < 0) ::_exit(1);
  rlimit files{};
  const unsigned highest =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
          ? static_cast<unsigned>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
          : 1 << 16;
#if defined(__linux__) && defined(SYS_close_range)
  const bool closed = ::syscall(SYS_close_range, 0u, static_cast<unsigned>(kept - 1), 0u) == 0 &&
                      ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0u, 0u) == 0;
#else
  const bool closed = false;
#endif
  for (unsigned fd = 0; !closed && fd < highest; ++fd) {
    if (static_cast<int>(fd) != kept) ::close(static_cast<int>(fd));
  }
  const int null_device = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null_device >= 0; ++fd) {
    if (fd != null_device) ::dup2(null_device, fd);
  }
  if (null_device > STDERR_FILENO) ::close(null_device);

  static pid_t groups[4096];
  std::size_t count = 0;
  // The folders to remove, each ended by a NUL.
  static char folders[128][longest_kept_folder + 1];
  std::size_t folder_count = 0;
  static char received[longest_kept_folder + 2];
  for (;;) {
    const ssize_t got = ::read(kept, received, sizeof received);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // this process has died (or closed the socket at its end)
    const char sign = received[0];
    if ((sign == 'F' || sign == 'f') && static_cast<std::size_t>(got) <= longest_kept_folder + 1) {
      const std::size_t length = static_cast<std::size_t>(got) - 1;
      if (sign == 'F' && folder_count < sizeof folders / sizeof folders[0]) {
        std::memcpy(folders[folder_count], received + 1, length);
        folders[folder_count++][length] = '\0';
        continue;
      }
      for (std::size_t i = 0; sign == 'f' && i < folder_count; ++i) {
        if (std::strlen(folders[i]) == length &&
            std::memcmp(folders[i], received + 1, length) == 0) {
          std::memcpy(folders[i], folders[--folder_count], sizeof folders[i]);
          break;
        }
      }
      continue;
    }
    if (got != sizeof(GroupMessage)) continue;
    GroupMessage message{};
    std::memcpy(&message, received, sizeof message);
    if (message.sign == '+' && count < sizeof groups / sizeof groups[0]) {
      groups[count++] = message.group;
    } else if (message.sign == '-') {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] == message.group) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  if (folder_count > 0) {
    // A killed process finishes the call it was in first (a file it was creating in a
    // folder): the groups are let end, two seconds at most, before their folders go.
    for (int waited = 0; waited < 400; ++waited) {
      bool any_left = false;
      for (std::size_t i = 0; i < count && !any_left; ++i) {
        any_left = ::kill(-groups[i], 0) == 0;
      }
      if (!any_left) break;
      const timespec step{0, 5'000'000};
      ::nanosleep(&step, nullptr);
    }
    // What escaped the groups (a daemon in a session of its own) is found by the folder it
    // was started in or with.
    static char scratch[256 * 1024];
    for (std::size_t i = 0; i < folder_count; ++i) {
      end_processes_naming(folders[i], scratch, sizeof scratch);
      remove_tree(folders[i]);
    }
  }
  ::_exit(0);
}

// Sends one message to the supervisor; called with live().lock held. A supervisor that has
// gone is given up.
void send_to_supervisor(LiveGroups& state, const void* message, std::size_t size) {
  if (state.supervisor < 0) return;
  ssize_t sent = 0;
  do {
    sent = ::send(state.supervisor, message, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(size)) {
    ::close(state.supervisor);
    state.supervisor = -1;
  }
}

// Tells the supervisor that a group was collected; called with live().lock held.
void tell_supervisor_collected(LiveGroups& state, pid_t group) {
  const GroupMessage message{'-', group};
  send_to_supervisor(state, &message, sizeof message);
}

}  // namespace

void start_supervisor(LiveGroups& state) {
  if (state.supervisor_tried) return;
  state.supervisor_tried = true;
  // Messages kept apart: the children and this process's threads write to it at once.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  // (A Pipe is just an owned descriptor, closed on every path.)
  Pipe ours(ends[0]);
  Pipe theirs(ends[1]);
  // Above the standard streams, which a child fills with its own ends before its exec,
  // and which this process, started without them, would otherwise write to the socket.
  if (move_above_standard_streams(ours)) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(static_cast<int>(ours.get()));
    supervise(static_cast<int>(theirs.get()));
  }
  theirs.close();
  if (pid < 0) return;
  state.supervisor = static_cast<int>(ours.release());
}

void reap_and_forget(pid_t group, int wait_options) {
  LiveGroups& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  ::kill(-group, SIGKILL);
  int status = 0;
  while (::waitpid(group, &status, wait_options) < 0 && errno == EINTR) {
  }
  std::erase(state.groups, group);
  tell_supervisor_collected(state, group);
}

namespace {

// Tells the supervisor of a folder (`sign` 'F' or 'f'), starting it first if need be.
void tell_supervisor_of_folder(char sign, const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (text.empty() || text.size() > longest_kept_folder) return;
  char message[longest_kept_folder + 1];
  message[0] = sign;
  std::memcpy(message + 1, text.data(), text.size());
  LiveGroups& state = live();
  std::lock_guard<std::mutex> guard(state.lock);
  if (sign == 'F') start_supervisor(state);
  send_to_supervisor(state, message, text.size() + 1);
}

}  // namespace
}  // namespace posix

void backend::remove_after_death(const std::filesystem::path& path) noexcept {
  posix::tell_supervisor_of_folder('F', path);
}

void backend::forget_after_death(const std::filesystem::path& path) noexcept {
  posix::tell_supervisor_of_folder('f', path);
}

void backend::end_all_children() noexcept {
  posix::LiveGroups& state = posix::live();
  std::lock_guard<std::mutex> guard(state.lock);
  const std::vector<pid_t>& live_groups = state.groups;
  for (const pid_t group : live_groups) {
    ::kill(-group, SIGKILL);
    // A child that has not made its group yet, between the fork and its setsid.
    ::kill(group, SIGKILL);
  }
  // A killed process ends a moment later, finishing the file operation it was in first:
  // wait for each child (the leader of its group) to have ended, two seconds at most and
  // without collecting it, so that a clean-up after this can remove what it was writing.
  const auto deadline = monotonic_now() + std::chrono::seconds(2);
  for (const pid_t group : live_groups) {
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(group), &ended, WEXITED | WNOWAIT | WNOHANG) != 0 ||
          ended.si_pid == group || monotonic_now() >= deadline) {
        break;
      }
      sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace platform
