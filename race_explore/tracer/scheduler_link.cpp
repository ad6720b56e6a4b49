// The scheduler's socket: connecting, sending and receiving datagrams.
#include "race_explore/tracer/scheduler_link.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace race_explore {

platform::Result<SchedulerLink> SchedulerLink::connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // Equality is refused as well, since the copy below includes the NUL: with Linux's 108-byte
  // sun_path, the longest name that fits has 107 bytes.
  if (name.size() >= sizeof(address.sun_path)) {
    return std::make_error_code(std::errc::filename_too_long);
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  platform::OwnedHandle socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return platform::last_system_error();
  const int fd = static_cast<int>(socket.get());
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return platform::last_system_error();
  }
  return SchedulerLink(std::move(socket));
}

std::error_code SchedulerLink::send(std::string_view message) {
  for (;;) {
    // MSG_NOSIGNAL rather than ignoring SIGPIPE: the product inherits the tracer's
    // signal dispositions, and must start with its own.
    if (::send(fd(), message.data(), message.size(), MSG_NOSIGNAL) >= 0) return {};
    if (errno != EINTR) return platform::last_system_error();
  }
}

SchedulerLink::Received SchedulerLink::receive(std::string& message) {
  // Room to spare for what the scheduler sends: a `time` message with two 19-digit readings takes
  // 44 bytes.
  char buffer[256];
  for (;;) {
    const ssize_t got = ::recv(fd(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      // The only place `message` is changed; on `nothing` and `end` the caller's text stays as it
      // was.
      message.assign(buffer, static_cast<std::size_t>(got));
      return Received::message;
    }
    // A zero count is how a closed peer shows, and an empty datagram would look the same, so no
    // message may be empty.
    if (got == 0) return Received::end;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::nothing;
    return Received::end;
  }
}

}  // namespace race_explore
