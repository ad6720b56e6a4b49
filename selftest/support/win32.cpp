// Win32 backend of the tests' OS helpers: only Win32-specific code belongs here.
#include <windows.h>

#include "platform/file.h"
#include "selftest/support/os.h"

namespace selftest {

std::size_t stack_size_of_this_thread() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

void kill_process(std::uint32_t id) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

platform::PipePair make_inheritable_pipe() {
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
  return {platform::Pipe(reinterpret_cast<platform::Pipe::native_handle>(read_end)),
          platform::Pipe(reinterpret_cast<platform::Pipe::native_handle>(write_end))};
}

std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder) {
  // GetTempPath reads TMP first, then TEMP.
  const std::string text = platform::path_to_utf8(folder);
  return {{"TMP", text}, {"TEMP", text}};
}

}  // namespace selftest
