// Moving a Process; portable apart from closing its handles.
#include <utility>

#include "platform/process.h"

namespace platform {

Process::Process(std::uint32_t id, std::intptr_t handle, std::intptr_t group) noexcept
    : id_(id), handle_(handle), group_(group) {}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      group_(std::exchange(other.group_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close_handles();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    group_ = std::exchange(other.group_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

// Never ends the child: on POSIX an unwaited child stays a zombie until this process ends.
Process::~Process() { close_handles(); }

}  // namespace platform
