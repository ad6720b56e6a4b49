// Pipe operations built on each backend's close and read; portable.
#include <utility>

#include "platform/pipe.h"

namespace platform {

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Pipe::native_handle Pipe::release() noexcept { return std::exchange(handle_, invalid); }

Result<std::string> Pipe::read_to_end() {
  std::string all;
  char buffer[8192];
  for (;;) {
    Result<std::size_t> got = read_some(buffer, sizeof buffer);
    if (!got) return got.error();
    if (*got == 0) return all;
    all.append(buffer, *got);
  }
}

}  // namespace platform
