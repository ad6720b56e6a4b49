// Win32 backend: process facts (ids, whether one has ended, processor count; no status of
// the /proc kind), the program's arguments from the wide command line, binary standard
// streams.
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/environment.h"
#include "platform/system.h"
#include "platform/win32/wide.h"

namespace platform {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_has_ended(std::uint32_t id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Windows keeps no /proc: no status, no listing, no wait channel.
std::optional<ProcessStatus> process_status(std::uint32_t) { return std::nullopt; }

std::vector<ProcessStatus> list_processes() { return {}; }

std::optional<std::string> process_wait_channel(std::uint32_t) { return std::nullopt; }

unsigned logical_processor_count() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::optional<std::array<double, 3>> load_average() { return std::nullopt; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe_signal() {}

NameComparison native_name_comparison() { return NameComparison::ignore_case; }

std::optional<std::string> get_environment_variable(std::string_view name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::from_wide(value);
    }
    value.resize(length);  // too small: `length` counts the terminator
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(win32::from_wide(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace platform
