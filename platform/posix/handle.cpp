// POSIX backend: closing a file descriptor.
#include <unistd.h>

#include "platform/error.h"
#include "platform/handle.h"

namespace platform {

std::error_code OwnedHandle::close_native(native_type handle) noexcept {
  if (handle == invalid) return {};
  if (::close(static_cast<int>(handle)) != 0) return last_system_error();
  return {};
}

}  // namespace platform
