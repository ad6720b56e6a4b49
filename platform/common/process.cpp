// Moving a Process; the same on every OS. The id and exit code move by hand so that a
// moved-from Process names no child (on POSIX a wait on its id would reap another's).
#include <utility>

#include "platform/process.h"

namespace platform {

Process::Process(std::uint32_t id, OwnedHandle handle, OwnedHandle group) noexcept
    : id_(id), handle_(std::move(handle)), group_(std::move(group)) {}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::move(other.handle_)),
      group_(std::move(other.group_)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      end_signal_(std::exchange(other.end_signal_, std::nullopt)),
      collected_(std::exchange(other.collected_, false)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process::~Process() { collect(); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    collect();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::move(other.handle_);
    group_ = std::move(other.group_);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    end_signal_ = std::exchange(other.end_signal_, std::nullopt);
    collected_ = std::exchange(other.collected_, false);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

}  // namespace platform
