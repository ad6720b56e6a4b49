// Win32 backend of the tests' OS helpers: only Win32-specific code belongs here.
#include <windows.h>

// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>

#include <cstdio>

#include "platform/file.h"
#include "selftest/support/os.h"

namespace selftest {

// Answers the same questions as the POSIX backend through Win32 calls, and adds a retry around
// process starts that fail under wine. A process is reached by opening a handle from its id, and
// each function closes the handle it opened before it returns. An id that cannot be opened is
// taken as a process that is no longer there. Nothing is kept between calls.
std::size_t stack_size_of_this_thread() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

platform::PipePair make_inheritable_pipe() {
  // CreatePipe takes inheritability from this structure, for both ends at once; with a null
  // pointer in its place, no child could inherit them.
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
  return {platform::Pipe(reinterpret_cast<platform::Pipe::native_handle>(read_end)),
          platform::Pipe(reinterpret_cast<platform::Pipe::native_handle>(write_end))};
}

namespace {

bool is_wine_start_failure(std::error_code error) {
  // The category is compared too, because the same number in another category would be a different
  // error.
  return error.category() == std::system_category() && error.value() == ERROR_INTERNAL_ERROR;
}

}  // namespace

platform::Result<platform::Process> start_process(const platform::ProcessOptions& options) {
  auto process = platform::Process::start(options);
  // The error is looked at anew before each retry: if the first start fails with 1359 and the
  // second with 2, there is no third, and the caller gets error 2.
  for (int retry = 0; retry < 2 && !process && is_wine_start_failure(process.error()); ++retry) {
    std::fprintf(stderr, "%s%s (os error 1359); trying again\n", wine_start_retry_notice,
                 options.program.c_str());
    process = platform::Process::start(options);
  }
  return process;
}

bool shows_wine_start_failure(std::string_view report) {
  // The closing bracket is part of the match, so "(os error 1359)" is found but "(os error 13590)"
  // is not.
  return report.find("os error 1359)") != std::string_view::npos;
}

void end_outright(std::uint32_t id) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

bool end_if_still_running(std::uint32_t id, std::int64_t started_ns) {
  // While this handle is open the id cannot pass to another process, so the checks and the
  // termination below concern the same one.
  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return false;
  // A wait of 0 ms only polls: a process handle is signalled once the process has ended, so a
  // timeout means it still runs.
  bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (runs && ::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    // A FILETIME counts 100 ns from 1601; 1970 is 11,644,473,600 s later.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    // Ticks since 1970 times 100 are nanoseconds: a process created one second after 1970 has
    // 116,444,736,010,000,000 ticks, which gives 1,000,000,000 ns. A later creation than
    // started_ns means the id was reused.
    runs = (ticks - 116'444'736'000'000'000) * 100 <= started_ns;
  }
  if (runs && ::TerminateProcess(process, 1)) {
    // Waited for while its handle still names it: once ended, its id may name another.
    ::WaitForSingleObject(process, 30'000);
  }
  ::CloseHandle(process);
  return runs;
}

std::vector<std::uint32_t> children_of_this_process() {
  std::vector<std::uint32_t> ids;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId()) ids.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Returns as soon as the process ends, without using up the rest of the bound; a bound of zero
// just asks whether it has ended.
bool ends_within(std::uint32_t id, std::chrono::milliseconds bound) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended =
      ::WaitForSingleObject(process, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

std::string describe_processes_around(const std::vector<std::uint32_t>&) { return {}; }

std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder) {
  // GetTempPath reads TMP first, then TEMP.
  const std::string text = platform::path_to_utf8(folder);
  return {{"TMP", text}, {"TEMP", text}};
}

}  // namespace selftest
