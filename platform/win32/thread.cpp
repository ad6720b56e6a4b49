// Win32 backend: starting, joining and naming threads (CreateThread, not the C++ runtime's
// thread start).
#include "platform/thread.h"
#include "platform/common/backend.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

DWORD WINAPI trampoline(void* raw) {
  backend::run_thread(
      std::unique_ptr<backend::ThreadStart>(static_cast<backend::ThreadStart*>(raw)));
  return 0;
}

}  // namespace

namespace backend {

// SetThreadDescription exists from Windows 10 1607 on; older systems (and wine versions)
// lack it, so it is looked up instead of linked.
void give_os_name(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    set_description(::GetCurrentThread(), win32::to_wide(name).c_str());
  }
}

std::error_code start_thread(std::unique_ptr<ThreadStart> start, std::size_t stack_size,
                             std::uintptr_t& handle) {
  HANDLE thread = ::CreateThread(nullptr, stack_size, trampoline, start.get(),
                                 stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == nullptr) {
    const std::error_code error = last_system_error();
    if (error.value() == ERROR_NOT_ENOUGH_MEMORY || error.value() == ERROR_MAX_THRDS_REACHED) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return error;
  }
  start.release();  // the new thread owns it now
  handle = reinterpret_cast<std::uintptr_t>(thread);
  return {};
}

}  // namespace backend

std::error_code Thread::join() {
  if (!joinable()) return std::make_error_code(std::errc::invalid_argument);
  const HANDLE thread = reinterpret_cast<HANDLE>(std::exchange(handle_, 0));
  const DWORD state = ::WaitForSingleObject(thread, INFINITE);
  const std::error_code error = state == WAIT_OBJECT_0 ? std::error_code{} : last_system_error();
  ::CloseHandle(thread);
  return error;
}

void Thread::detach() noexcept {
  if (!joinable()) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, 0)));
}

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

}  // namespace platform
