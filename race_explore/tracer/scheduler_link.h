// The tracer's end of its socket to the scheduler.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/handle.h"
#include "platform/result.h"

namespace race_explore {

// A connected AF_UNIX SOCK_SEQPACKET socket, one message per datagram, that no child
// inherits. Move-only, through its OwnedHandle.
class SchedulerLink {
 public:
  static platform::Result<SchedulerLink> connect(const std::filesystem::path& path);

  int fd() const noexcept { return static_cast<int>(socket_.get()); }

  // Sends one message whole. Fails once the scheduler has gone (EPIPE, without SIGPIPE).
  std::error_code send(std::string_view message);

  // What a receive found.
  enum class Received { message, nothing, end };
  // Takes one waiting message into `message` without blocking: `nothing` when none waits,
  // `end` once the scheduler has closed its end or the socket failed. A message too long
  // for any the scheduler sends arrives cut, and is read as the cut text.
  Received receive(std::string& message);

 private:
  explicit SchedulerLink(platform::OwnedHandle socket) noexcept : socket_(std::move(socket)) {}
  platform::OwnedHandle socket_;
};

}  // namespace race_explore
