// OwnedHandle: the one owner of an OS handle (a file descriptor on POSIX, a HANDLE on
// Windows) that pipes, file locks and processes are built on. Move-only; the handle is
// closed when the owner is reset or destroyed, which never throws.
#pragma once

#include <cstdint>
#include <system_error>
#include <utility>

namespace platform {

class OwnedHandle {
 public:
  // The OS handle, widened to an integer so this header needs no system headers.
  using native_type = std::intptr_t;
  static constexpr native_type invalid = -1;

  OwnedHandle() noexcept = default;
  explicit OwnedHandle(native_type handle) noexcept : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  bool is_open() const noexcept { return handle_ != invalid; }
  native_type get() const noexcept { return handle_; }
  // Gives the handle up without closing it.
  native_type release() noexcept { return std::exchange(handle_, invalid); }
  // Closes the handle held, if any, and takes `handle` instead.
  void reset(native_type handle = invalid) noexcept {
    (void)close_native(std::exchange(handle_, handle));
  }
  // Closes the handle held now and says whether the OS reported an error (a write-back
  // failure of a file, say); the handle is gone either way.
  std::error_code close() noexcept { return close_native(release()); }

 private:
  // The OS's close; nothing for `invalid`. Never retried: the handle is released even
  // when the call reports an interruption.
  static std::error_code close_native(native_type handle) noexcept;

  native_type handle_ = invalid;
};

}  // namespace platform
