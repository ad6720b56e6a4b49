// POSIX backend: pipes and draining them; pipe2 is Linux only and marked.
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/system.h"

namespace platform {
namespace {

int fd_of(const Pipe& pipe) { return static_cast<int>(pipe.get()); }

}  // namespace

std::error_code Pipe::write_all(std::string_view bytes) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_of(*this), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;  // interrupted before anything was written: repeat
      return last_system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> Pipe::read_some(char* buffer, std::size_t size) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  for (;;) {
    const ssize_t got = ::read(fd_of(*this), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_system_error();
  }
}

Result<PipePair> make_pipe() {
  if (std::error_code error = injected_failure(FaultPoint::pipe_creation)) return error;
  int fds[2];
  // Close-on-exec, so that a child started by another thread at the same moment cannot
  // inherit our ends and keep the pipe open behind our back.
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_system_error();
#else
  // Without pipe2 a child started by another thread between these calls may inherit the
  // ends (Linux has it; this is the fallback for other POSIX systems).
  if (::pipe(fds) != 0) return last_system_error();
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return PipePair{Pipe(fds[0]), Pipe(fds[1])};
}

Result<DrainedOutput> read_both_to_end(Pipe& first, Pipe& second, const DrainOptions& options) {
  Pipe* pipes[2] = {&first, &second};
  OutputKeeper keepers[2] = {OutputKeeper(options.first), OutputKeeper(options.second)};
  constexpr std::size_t buffer_size = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(buffer_size);
  auto close_both = [&] {
    first.close();
    second.close();
  };
  for (;;) {
    pollfd polled[2];
    int count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->is_open()) continue;
      polled[count] = {fd_of(*pipes[i]), POLLIN, 0};
      which[count++] = i;
    }
    if (count == 0) break;
    int timeout = -1;
    if (options.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*options.deadline - monotonic_now());
      if (left.count() <= 0) {
        close_both();
        return std::make_error_code(std::errc::timed_out);
      }
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    }
    const int ready = ::poll(polled, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_system_error();
      close_both();
      return error;
    }
    for (int k = 0; k < count; ++k) {
      // POLLHUP without POLLIN still needs a read: it returns 0 once the pipe is empty.
      if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Pipe& pipe = *pipes[which[k]];
      Result<std::size_t> got = pipe.read_some(buffer.get(), buffer_size);
      if (!got) {
        close_both();
        return got.error();
      }
      if (*got == 0) {
        pipe.close();
      } else {
        keepers[which[k]].append(std::string_view(buffer.get(), *got));
      }
    }
  }
  return DrainedOutput{.first = std::move(keepers[0]).take(),
                       .second = std::move(keepers[1]).take(),
                       .first_left_out = keepers[0].left_out(),
                       .second_left_out = keepers[1].left_out()};
}

}  // namespace platform
