// Win32 backend: the jobs every child joins, the program's and its own, and the ending of
// the program's job on an interruption.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/common/backend.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/win32/process_parts.h"

namespace platform {
namespace win32 {
namespace {

// The job every child joins first, so that all of them end with this process however it
// ends: the system closes the last handle to it then, and closing ends what it holds.
// Never closed here.
HANDLE program_job() {
  static const HANDLE job = [] {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      ::CloseHandle(made);
      return HANDLE{nullptr};
    }
    return made;
  }();
  return job;
}

}  // namespace

Result<OwnedHandle> enter_jobs(HANDLE process) {
  const HANDLE outer = program_job();
  if (outer == nullptr) return std::make_error_code(std::errc::resource_unavailable_try_again);
  if (std::error_code error = injected_failure(FaultPoint::process_setup)) return error;
  if (!::AssignProcessToJobObject(outer, process)) return last_system_error();
  OwnedHandle own(reinterpret_cast<std::intptr_t>(::CreateJobObjectW(nullptr, nullptr)));
  if (own.get() == 0) return last_system_error();
  if (std::error_code error = injected_failure(FaultPoint::process_setup)) return error;
  if (!::AssignProcessToJobObject(as_handle(own.get()), process)) return last_system_error();
  return own;
}

}  // namespace win32

// A folder left by a killed program stays: no process outlives this one to remove it.
void backend::remove_after_death(const std::filesystem::path&) noexcept {}
void backend::forget_after_death(const std::filesystem::path&) noexcept {}

// Every process a child starts stays in the program's job, which ends with it.
void end_processes_of_folder(const std::filesystem::path&) {}

void backend::end_all_children() noexcept {
  const HANDLE job = win32::program_job();
  if (job == nullptr || !::TerminateJobObject(job, 1)) return;
  // The processes end a moment later, and only then let go of the files they hold open:
  // wait for that, two seconds at most, so a clean-up after this can remove them.
  for (int waited = 0; waited < 200; ++waited) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      return;
    }
    ::Sleep(10);
  }
}

}  // namespace platform
