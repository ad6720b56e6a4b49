// Pipes to and from child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace platform {

// One end of an anonymous pipe (a file descriptor on POSIX, a HANDLE on Windows).
// Move-only; closing happens in the destructor and never throws. An empty Pipe holds
// nothing and every operation on it fails with std::errc::bad_file_descriptor.
class Pipe {
 public:
  // The OS handle, widened to an integer so this header needs no system headers.
  using native_handle = std::intptr_t;
  static constexpr native_handle invalid = -1;

  Pipe() noexcept = default;
  explicit Pipe(native_handle handle) noexcept : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(other.release()) {}
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  bool is_open() const noexcept { return handle_ != invalid; }
  native_handle get() const noexcept { return handle_; }
  native_handle release() noexcept;
  void close() noexcept;

  // Writes all of `bytes`, continuing after partial and interrupted writes.
  std::error_code write_all(std::string_view bytes);

  // Reads up to `size` bytes; 0 means the other end is closed and all was read.
  Result<std::size_t> read_some(char* buffer, std::size_t size);

  // Reads until the other end is closed.
  Result<std::string> read_to_end();

 private:
  // The owned handle, or `invalid`.
  native_handle handle_ = invalid;
};

// Both halves of a new pipe, not inherited by children unless passed explicitly.
struct PipePair {
  Pipe read_end;
  Pipe write_end;
};
Result<PipePair> make_pipe();

// Everything two pipes deliver, read at the same time so that a writer filling one of them
// can never block while the other is being read. A pipe that is not open counts as one
// already at its end; each pipe is closed when it reaches its end.
struct DrainedOutput {
  std::string first;
  std::string second;
};
Result<DrainedOutput> read_both_to_end(Pipe& first, Pipe& second);

}  // namespace platform
