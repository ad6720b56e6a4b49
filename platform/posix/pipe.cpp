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

Result<DrainedOutput> exchange(Pipe& input, Pipe& first, Pipe& second,
                               const DrainOptions& options) {
  Pipe* pipes[3] = {&first, &second, &input};
  OutputKeeper keepers[2] = {OutputKeeper(options.first), OutputKeeper(options.second)};
  constexpr std::size_t buffer_size = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(buffer_size);
  std::string_view unwritten = options.input_bytes;
  std::error_code input_error;
  auto close_all = [&] {
    for (Pipe* pipe : pipes) pipe->close();
  };
  if (input.is_open()) {
    // Written only as far as the pipe has room, so that the wait below keeps its bound.
    const int flags = ::fcntl(fd_of(input), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(input), F_SETFL, flags | O_NONBLOCK) != 0) {
      input_error = last_system_error();
      input.close();
    } else if (unwritten.empty()) {
      input.close();
    }
  }
  for (;;) {
    pollfd polled[3];
    int count = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
      if (!pipes[i]->is_open()) continue;
      polled[count] = {fd_of(*pipes[i]), static_cast<short>(i == 2 ? POLLOUT : POLLIN), 0};
      which[count++] = i;
    }
    if (count == 0) break;
    int timeout = -1;
    if (options.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*options.deadline - monotonic_now());
      if (left.count() <= 0) {
        close_all();
        return std::make_error_code(std::errc::timed_out);
      }
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    }
    const int ready = ::poll(polled, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_system_error();
      close_all();
      return error;
    }
    for (int k = 0; k < count; ++k) {
      // POLLHUP without POLLIN still needs a read: it returns 0 once the pipe is empty. For
      // the input, POLLERR means the reader has gone, which the write then reports.
      if ((polled[k].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) == 0) continue;
      Pipe& pipe = *pipes[which[k]];
      if (which[k] == 2) {
        const ssize_t written =
            ::write(fd_of(pipe), unwritten.data(), std::min(unwritten.size(), buffer_size));
        if (written < 0) {
          if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
          input_error = last_system_error();
          pipe.close();
          continue;
        }
        unwritten.remove_prefix(static_cast<std::size_t>(written));
        if (unwritten.empty()) pipe.close();
        continue;
      }
      Result<std::size_t> got = pipe.read_some(buffer.get(), buffer_size);
      if (!got) {
        close_all();
        return got.error();
      }
      if (*got == 0) {
        pipe.close();
      } else {
        const std::string_view chunk(buffer.get(), *got);
        if (which[k] == 0 && options.watch_first) options.watch_first(chunk);
        keepers[which[k]].append(chunk);
      }
    }
  }
  return DrainedOutput{.first = std::move(keepers[0]).take(),
                       .second = std::move(keepers[1]).take(),
                       .first_left_out = keepers[0].left_out(),
                       .second_left_out = keepers[1].left_out(),
                       .input_error = input_error};
}

}  // namespace platform
