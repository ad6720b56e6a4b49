// Win32 backend: the backtrace of the calling thread.
#include <windows.h>

#include <cstdio>

#include "platform/backtrace.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Where the calling thread began: the routine CreateThread was given, or the program's
// entry point on the main thread; null when the system does not say.
DWORD64 thread_start_address() {
  using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int win32_start_address = 9;  // ThreadQuerySetWin32StartAddress
  void* start = nullptr;
  if (query == nullptr ||
      query(::GetCurrentThread(), win32_start_address, &start, sizeof start, nullptr) != 0) {
    return 0;
  }
  return reinterpret_cast<DWORD64>(start);
}

// The start of the function that holds the return address `frame`, from the unwind
// tables; 0 for code without them.
DWORD64 function_start(DWORD64 frame) {
  DWORD64 image_base = 0;
  // A return address may stand just past the function's last byte: look up the call.
  const PRUNTIME_FUNCTION entry = ::RtlLookupFunctionEntry(frame - 1, &image_base, nullptr);
  return entry != nullptr ? image_base + entry->BeginAddress : 0;
}

}  // namespace

// Frames are "<module path>+0x<offset>". The walk ends with the thread's start routine:
// what lies beyond it is the system's thread start-up, and past that the unwinder reads
// words that are no return addresses at all, so a frame outside every module ends it too.
std::vector<std::string> capture_backtrace(int skip) {
  void* frames[62];
  const USHORT count = ::CaptureStackBackTrace(static_cast<DWORD>(1 + skip), 62, frames, nullptr);
  const DWORD64 start = thread_start_address();
  std::vector<std::string> lines;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    if (frames[i] == nullptr ||
        !::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      break;
    }
    wchar_t path[MAX_PATH] = L"?";
    ::GetModuleFileNameW(module, path, MAX_PATH);
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(static_cast<char*>(frames[i]) -
                                                  reinterpret_cast<char*>(module)));
    lines.push_back(win32::from_wide(path) + offset);
    if (start != 0 && function_start(reinterpret_cast<DWORD64>(frames[i])) == start) break;
  }
  return lines;
}

}  // namespace platform
