// Win32 backend: only Win32-specific code belongs here.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/error.h"

namespace platform {
namespace {

// Report colour numbers to console attribute bits.
constexpr WORD console_bits[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class ConsoleDevice final : public ColourDevice {
 public:
  ConsoleDevice() : output_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(output_, &info)) {
      foreground_ = info.wAttributes & 0x0F;
      background_ = (info.wAttributes >> 4) & 0x0F;
    }
  }

  std::error_code apply_colour(unsigned colour) override {
    std::fflush(stdout);  // an error here is ignored: the colour is set regardless
    const WORD bits = static_cast<WORD>(console_bits[colour % 8] | (colour >= 8 ? 8 : 0));
    return apply(bits);
  }

  std::error_code reset() override {
    std::fflush(stdout);
    return apply(foreground_);
  }

 private:
  std::error_code apply(WORD foreground) {
    const WORD background = static_cast<WORD>((background_ & 7) << 4);
    const WORD bright_background = (background_ & 8) != 0 ? 128 : 0;
    if (!::SetConsoleTextAttribute(output_, static_cast<WORD>(foreground | background | bright_background))) {
      return last_system_error();
    }
    return {};
  }

  HANDLE output_;
  // Defaults read when the device was made: white on black when the query fails.
  WORD foreground_ = 7;
  WORD background_ = 0;
};

}  // namespace

bool stdout_is_terminal() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode)) return true;
  if (::GetFileType(output) != FILE_TYPE_PIPE) return false;
  // msys and cygwin terminals are pipes named like \msys-1888ae32e00d56aa-pty0-to-master.
  struct {
    FILE_NAME_INFO info;
    wchar_t more[MAX_PATH];
  } name{};
  if (!::GetFileInformationByHandleEx(output, FileNameInfo, &name, sizeof name)) return false;
  std::wstring text(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
  const std::size_t slash = text.rfind(L'\\');
  if (slash != std::wstring::npos) text.erase(0, slash + 1);
  const bool msys = text.rfind(L"msys-", 0) == 0 || text.rfind(L"cygwin-", 0) == 0;
  return msys && text.find(L"-pty") != std::wstring::npos;
}

std::unique_ptr<ColourDevice> make_terminal_description_device(std::string_view) { return nullptr; }

std::unique_ptr<ColourDevice> make_console_device() { return std::make_unique<ConsoleDevice>(); }

}  // namespace platform
