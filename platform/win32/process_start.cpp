// Win32 backend: starting a child suspended inside the program's job and a job of its
// own, with its standard streams and environment, once its file is known to be a Windows
// executable.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/win32/process_parts.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::as_handle;

// The handle a child gets for one standard stream: null for an empty owner.
HANDLE stream_handle(const OwnedHandle& end) {
  return end.is_open() ? as_handle(end.get()) : nullptr;
}

// An inheritable copy of `handle`, or an empty end when there is nothing to pass on.
Result<OwnedHandle> inheritable_copy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return OwnedHandle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_system_error();
  }
  return OwnedHandle(reinterpret_cast<std::intptr_t>(copy));
}

// Prepares one standard stream of the child: `ours` receives the parent's pipe end.
Result<OwnedHandle> plan_stream(Stdio mode, DWORD std_id, Pipe& ours) {
  const bool child_reads = std_id == STD_INPUT_HANDLE;
  switch (mode) {
    case Stdio::inherit: return inheritable_copy(::GetStdHandle(std_id));
    case Stdio::null_device: {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE device =
          ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) return last_system_error();
      return OwnedHandle(reinterpret_cast<std::intptr_t>(device));
    }
    case Stdio::pipe: {
      Result<PipePair> pipe = make_pipe();
      if (!pipe) return pipe.error();
      ours = std::move(child_reads ? pipe->write_end : pipe->read_end);
      Pipe theirs = std::move(child_reads ? pipe->read_end : pipe->write_end);
      return inheritable_copy(as_handle(theirs.get()));
    }
  }
  return OwnedHandle();
}

// What the system says of a file that is no Windows executable: ERROR_BAD_EXE_FORMAT.
std::error_code not_an_executable() {
  return {static_cast<int>(ERROR_BAD_EXE_FORMAT), std::system_category()};
}

// Reads exactly `size` bytes at `offset` of `file`; false at the end of the file or on an
// error of the read.
bool read_at(HANDLE file, std::uint64_t offset, void* into, DWORD size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  auto* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    DWORD got = 0;
    if (!::ReadFile(file, bytes, size, &got, nullptr) || got == 0) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

// Refuses a program that is no Windows executable, as the system would, before anything
// is made for its start: one whose file does not begin with a DOS header ("MZ") that
// leads, through its e_lfanew at offset 0x3C, to the signature "PE\0\0". Wine starts a
// host executable (a script or an ELF file reached by a Z:\ path) as a host process,
// outside every job and with no handle to it, which nothing here could end. A file that
// cannot be opened fails as its start would ("not found", say).
std::error_code check_windows_executable(const std::wstring& program) {
  const HANDLE file = ::CreateFileW(program.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  const OwnedHandle owner(reinterpret_cast<std::intptr_t>(file));
  unsigned char header[64];
  if (!read_at(file, 0, header, sizeof header) || header[0] != 'M' || header[1] != 'Z') {
    return not_an_executable();
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(header[0x3C]) |
                               static_cast<std::uint32_t>(header[0x3D]) << 8 |
                               static_cast<std::uint32_t>(header[0x3E]) << 16 |
                               static_cast<std::uint32_t>(header[0x3F]) << 24;
  // e_lfanew is a signed 32-bit number; the system takes no offset past 2 GiB.
  unsigned char signature[4];
  if (offset > 0x7FFFFFFF || !read_at(file, offset, signature, sizeof signature) ||
      signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
    return not_an_executable();
  }
  return {};
}

wchar_t fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); }

// The environment block CreateProcessW takes: "NAME=value\0" entries sorted by name without
// regard to case, as the system keeps them, and one more NUL at the end.
std::wstring environment_block(const std::vector<EnvSetting>& settings) {
  std::vector<std::wstring> entries;
  for (const std::string& entry :
       merge_environment(current_environment(), settings, NameComparison::ignore_case)) {
    entries.push_back(win32::to_wide(entry));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto name_end = [](const std::wstring& s) { return s.find(L'=', 1); };
        const std::wstring_view x = std::wstring_view(a).substr(0, name_end(a));
        const std::wstring_view y = std::wstring_view(b).substr(0, name_end(b));
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](wchar_t p, wchar_t q) { return fold(p) < fold(q); });
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The attribute list that limits inheritance to the child's own standard handles, so that
// handles of children started at the same moment by other threads never leak into it.
class HandleList {
 public:
  std::error_code build(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return last_system_error();
    }
    if (!handles_.empty() &&
        !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_system_error();
    }
    return {};
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Lets a child that entered its jobs run its first instruction.
std::error_code resume_started(HANDLE thread) {
  if (std::error_code error = injected_failure(FaultPoint::process_setup)) return error;
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) return last_system_error();
  return {};
}

// Ends a child whose start failed after the system made it, still suspended, and waits
// (5 s at most, as for any child that was ended) until it is gone, so that a failed start
// leaves nothing running: one outside the program's job would outlive the program.
void end_unstarted(HANDLE process) {
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, 5'000);
}

}  // namespace

Result<Process> Process::start(const ProcessOptions& options) {
  const std::wstring application = win32::to_wide(options.program);
  if (std::error_code error = check_windows_executable(application)) return error;

  Pipe ours[3];
  OwnedHandle theirs[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    Result<OwnedHandle> end = plan_stream(modes[i], ids[i], ours[i]);
    if (!end) return end.error();
    theirs[i] = std::move(*end);
  }

  std::vector<HANDLE> inherited;
  for (const OwnedHandle& end : theirs) {
    if (end.is_open()) inherited.push_back(as_handle(end.get()));
  }
  HandleList handle_list;
  if (std::error_code error = handle_list.build(inherited)) return error;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stream_handle(theirs[0]);
  startup.StartupInfo.hStdOutput = stream_handle(theirs[1]);
  startup.StartupInfo.hStdError = stream_handle(theirs[2]);
  startup.lpAttributeList = handle_list.get();

  std::wstring command_line =
      win32::to_wide(build_windows_command_line(options.program, options.arguments));
  std::wstring environment = environment_block(options.environment);

  PROCESS_INFORMATION started{};
  // A failed start is never tried again here: whether a failure left nothing behind is not
  // known for every system, and a second start of the same command (a send) would change
  // what the product sees.
  if (std::error_code error = injected_failure(FaultPoint::process_start)) return error;
  if (!::CreateProcessW(
          application.c_str(), command_line.data(), nullptr, nullptr,
          inherited.empty() ? FALSE : TRUE,
          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
          environment.data(), nullptr, &startup.StartupInfo, &started)) {
    return last_system_error();
  }
  // Wine starts a host executable as a host process, and reports the start with no handle
  // to it and the other fields unset: nothing could hold or end what it started. The check
  // above refuses such a file; this holds should it have been replaced since.
  if (started.hProcess == nullptr) return not_an_executable();
  OwnedHandle handle(reinterpret_cast<std::intptr_t>(started.hProcess));
  const OwnedHandle thread(reinterpret_cast<std::intptr_t>(started.hThread));
  // Joined to its jobs before it runs a single instruction, so nothing it starts escapes.
  Result<OwnedHandle> job = win32::enter_jobs(started.hProcess);
  const std::error_code error = job ? resume_started(started.hThread) : job.error();
  if (error) {
    end_unstarted(started.hProcess);
    return error;
  }
  held_after_start();

  // Closing these handles never ends the child: its own job has no limits, and the
  // program's job stays open.
  Process process(started.dwProcessId, std::move(handle), std::move(*job));
  process.stdin_ = std::move(ours[0]);
  process.stdout_ = std::move(ours[1]);
  process.stderr_ = std::move(ours[2]);
  return process;
}

}  // namespace platform
