// Win32 backend: waiting for a child with and without a bound, ending its job, and
// suspending and resuming every thread of it.
#include "platform/process.h"

#include <windows.h>

// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "platform/win32/process_parts.h"

namespace platform {

using win32::as_handle;

Result<std::optional<std::int32_t>> Process::try_wait() {
  if (exit_code_) return exit_code_;
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  const DWORD state = ::WaitForSingleObject(as_handle(handle_.get()), 0);
  if (state == WAIT_TIMEOUT) return std::optional<std::int32_t>{};
  if (state != WAIT_OBJECT_0) return last_system_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(as_handle(handle_.get()), &code)) return last_system_error();
  exit_code_ = static_cast<std::int32_t>(code);
  return exit_code_;
}

Result<std::int32_t> Process::wait() {
  if (exit_code_) return *exit_code_;
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  if (::WaitForSingleObject(as_handle(handle_.get()), INFINITE) != WAIT_OBJECT_0) {
    return last_system_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(as_handle(handle_.get()), &code)) return last_system_error();
  exit_code_ = static_cast<std::int32_t>(code);
  return *exit_code_;
}

Result<std::optional<std::int32_t>> Process::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  const auto count = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD millis = count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count);
  const DWORD state = ::WaitForSingleObject(as_handle(handle_.get()), millis);
  if (state == WAIT_TIMEOUT) return std::optional<std::int32_t>{};
  if (state != WAIT_OBJECT_0) return last_system_error();
  return try_wait();
}

std::error_code Process::terminate() {
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  if (group_.is_open() && ::TerminateJobObject(as_handle(group_.get()), 1)) return {};
  if (exit_code_) return {};
  if (!::TerminateProcess(as_handle(handle_.get()), 1)) return last_system_error();
  return {};
}

namespace {

// Suspends (or resumes) every thread of every process in `job`, or of the process `id`
// when there is no job.
std::error_code change_threads(HANDLE job, DWORD id, bool suspend) {
  std::vector<DWORD> ids = {id};
  if (job != nullptr) {
    // The list of the job's processes, grown until it fits.
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    for (;;) {
      auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
      if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                      static_cast<DWORD>(buffer.size()), nullptr) ||
          ::GetLastError() == ERROR_MORE_DATA) {
        if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
          buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                        list->NumberOfAssignedProcesses * 2 * sizeof(ULONG_PTR));
          continue;
        }
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
          ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
        }
      }
      break;
    }
  }
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return last_system_error();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::error_code result;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (std::find(ids.begin(), ids.end(), entry.th32OwnerProcessID) == ids.end()) continue;
    const HANDLE thread =
        ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;  // ended meanwhile
    const DWORD count = suspend ? ::SuspendThread(thread) : ::ResumeThread(thread);
    if (count == static_cast<DWORD>(-1) && !result) result = last_system_error();
    // A suspension takes effect a moment after SuspendThread returns; reading the
    // thread's context waits for it, so that no thread runs once this returns.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (suspend && count != static_cast<DWORD>(-1) && !::GetThreadContext(thread, &context) &&
        !result) {
      result = last_system_error();
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return result;
}

}  // namespace

std::error_code Process::suspend() {
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  if (exit_code_) return {};
  return change_threads(group_.is_open() ? as_handle(group_.get()) : nullptr, id_, true);
}

std::error_code Process::resume() {
  if (!handle_.is_open()) return std::make_error_code(std::errc::no_child_process);
  if (exit_code_) return {};
  return change_threads(group_.is_open() ? as_handle(group_.get()) : nullptr, id_, false);
}

// The process handle holds the child's id and exit code until it is closed; there is
// nothing to collect.
void Process::collect() noexcept {}

}  // namespace platform
