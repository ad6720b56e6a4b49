// Win32 backend: closing a HANDLE.
#include <windows.h>

#include "platform/error.h"
#include "platform/handle.h"

namespace platform {

std::error_code OwnedHandle::close_native(native_type handle) noexcept {
  if (handle == invalid || handle == 0) return {};
  if (!::CloseHandle(reinterpret_cast<HANDLE>(handle))) return last_system_error();
  return {};
}

}  // namespace platform
