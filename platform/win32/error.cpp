// Win32 backend: the kinds and texts of Windows error codes.
#include <windows.h>

#include "platform/common/backend.h"
#include "platform/error.h"
#include "platform/win32/wide.h"

namespace platform {

// Turns Windows error numbers into std::error_code values and readable words. The calling thread's
// last error is wrapped unchanged in the system category, so it has to be fetched before another
// API call replaces it. From such a code the backend functions derive a short fixed kind, by a
// switch, and the system's own message text without its closing punctuation.
std::error_code last_system_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

namespace backend {

const char* system_error_kind(std::error_code error) {
  // Only the number is compared, not the category, so the code has to carry a Windows error
  // number: 32, a sharing violation, gives "permission denied".
  switch (static_cast<DWORD>(error.value())) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return "not found";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "permission denied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "already exists";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "broken pipe";
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return "invalid input";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_BAD_EXE_FORMAT: return "not an executable";
    case ERROR_INVALID_HANDLE: return "bad handle";
    case ERROR_LOCK_VIOLATION: return "would block";
    case WAIT_TIMEOUT: return "timed out";
    default: return "other";
  }
}

std::string system_error_message(std::error_code error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "unknown error";
  std::wstring_view message(text, length);
  // The system's texts end in ".\r\n"; the description goes on after them.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  // The view points into the buffer that FormatMessageW allocated, so the text is copied out
  // before LocalFree.
  std::string utf8 = win32::from_wide(message);
  ::LocalFree(text);
  return utf8;
}

}  // namespace backend
}  // namespace platform
