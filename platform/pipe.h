// Pipes to and from child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/result.h"

namespace platform {

// One end of an anonymous pipe (a file descriptor on POSIX, a HANDLE on Windows), or
// another byte stream read and written the same way. Move-only, through its OwnedHandle.
// An empty Pipe holds nothing and every operation on it fails with
// std::errc::bad_file_descriptor.
class Pipe {
 public:
  using native_handle = OwnedHandle::native_type;
  static constexpr native_handle invalid = OwnedHandle::invalid;

  Pipe() noexcept = default;
  explicit Pipe(native_handle handle) noexcept : handle_(handle) {}

  bool is_open() const noexcept { return handle_.is_open(); }
  native_handle get() const noexcept { return handle_.get(); }
  native_handle release() noexcept { return handle_.release(); }
  void close() noexcept { handle_.reset(); }

  // Writes all of `bytes`, continuing after partial and interrupted writes. On POSIX a
  // reader that has gone raises SIGPIPE, which ends the process unless the program turned
  // it off at its start (ignore_broken_pipe_signal); then the write fails with EPIPE.
  std::error_code write_all(std::string_view bytes);

  // Reads up to `size` bytes; 0 means the other end is closed and all was read.
  Result<std::size_t> read_some(char* buffer, std::size_t size);

  // Reads until the other end is closed.
  Result<std::string> read_to_end();

 private:
  OwnedHandle handle_;
};

// Both halves of a new pipe, not inherited by children unless passed explicitly.
struct PipePair {
  Pipe read_end;
  Pipe write_end;
};
Result<PipePair> make_pipe();

// What is kept of one stream: every byte up to `head` bytes; past that, the first `head`
// and the last `tail` bytes, and a count of the bytes left out between them.
struct KeepLimits {
  std::size_t head = SIZE_MAX;
  std::size_t tail = 0;
};

// Keeps a stream within its limits, however long it is.
class OutputKeeper {
 public:
  explicit OutputKeeper(KeepLimits limits) : limits_(limits) {}
  void append(std::string_view bytes);
  // The kept bytes, head then tail; the keeper is spent afterwards. The head is moved, not
  // copied: a stream kept whole may be large.
  std::string take() &&;
  // The bytes dropped between head and tail.
  std::uint64_t left_out() const { return left_out_; }

 private:
  KeepLimits limits_;
  // The first bytes, up to limits_.head.
  std::string head_;
  // The last bytes after the head, up to limits_.tail; a ring once full, oldest at next_.
  std::string tail_;
  std::size_t next_ = 0;
  // Bytes that fell out of the tail.
  std::uint64_t left_out_ = 0;
};

// How two pipes are drained: by when, how much of each is kept, and what is written to a
// third meanwhile.
struct DrainOptions {
  // The latest moment to read and write; none goes on however long that takes.
  std::optional<MonotonicClock::time_point> deadline;
  KeepLimits first;
  KeepLimits second;
  // Sees every byte read from `first`, chunk by chunk in order, before the keep limits
  // apply: for what must look at all of a stream, not only the part kept. Never called
  // after the call has returned.
  std::function<void(std::string_view)> watch_first;
  // Written to the `input` pipe while the two are read (a child that fills its output
  // before it reads its input never blocks the writing, nor the other way round). The
  // pipe is closed once all is written or a write failed.
  std::string_view input_bytes;
};

// What two pipes delivered, within the keep limits.
struct DrainedOutput {
  std::string first;
  std::string second;
  // Bytes left out of `first` and `second` (see KeepLimits).
  std::uint64_t first_left_out = 0;
  std::uint64_t second_left_out = 0;
  // Why the input could not all be written (the reader closed its end, say); the reading
  // went on regardless.
  std::error_code input_error;
};

// Reads two pipes at the same time, so that a writer filling one of them can never block
// while the other is being read, until both are at their end. A pipe that is not open
// counts as one already at its end. Both pipes are closed when the call returns. Fails
// with std::errc::timed_out when the deadline passes first.
Result<DrainedOutput> read_both_to_end(Pipe& first, Pipe& second, const DrainOptions& options = {});

// The same, writing options.input_bytes to `input` meanwhile: the call returns once both
// pipes are at their end and the input is written (or its writing failed), or fails with
// std::errc::timed_out when the deadline passes first. `input` is closed when it returns.
Result<DrainedOutput> exchange(Pipe& input, Pipe& first, Pipe& second, const DrainOptions& options);

}  // namespace platform
