// Win32 backend: only Win32-specific code belongs here.
#include <windows.h>

#include <cstdio>

#include "platform/backtrace.h"
#include "platform/win32/wide.h"

namespace platform {

std::vector<std::string> capture_backtrace(int skip) {
  void* frames[62];
  const USHORT count = ::CaptureStackBackTrace(static_cast<DWORD>(1 + skip), 62, frames, nullptr);
  std::vector<std::string> lines;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module)) {
      ::GetModuleFileNameW(module, path, MAX_PATH);
    }
    char offset[64];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(static_cast<char*>(frames[i]) -
                                                  reinterpret_cast<char*>(module)));
    lines.push_back(win32::from_wide(path) + offset);
  }
  return lines;
}

}  // namespace platform
