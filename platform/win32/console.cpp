// Win32 backend: the console's code page and colours, and whether standard output is a
// console.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/error.h"

namespace platform {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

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
    if (!::SetConsoleTextAttribute(
            output_, static_cast<WORD>(foreground | background | bright_background))) {
      const std::error_code error = last_system_error();
      // Standard output redirected to a file or a pipe has no attributes to set: the word
      // is then written without colour, as it would be with colour off.
      return is_console(output_) ? error : std::error_code{};
    }
    return {};
  }

  HANDLE output_;
  // Defaults read when the device was made: white on black when the query fails.
  WORD foreground_ = 7;
  WORD background_ = 0;
};

// The console's output code page before use_utf8_console_output() changed it; 0 when it
// did not.
std::atomic<UINT> code_page_found{0};

}  // namespace

void use_utf8_console_output() {
  const bool output_console = is_console(::GetStdHandle(STD_OUTPUT_HANDLE));
  const bool error_console = is_console(::GetStdHandle(STD_ERROR_HANDLE));
  if (!output_console && !error_console) return;
  // The C runtime hands an unbuffered console stream over in pieces that may split a
  // character; the console would show each piece of it as a character of its own. A
  // buffered stream is handed over whole at each flush, and the harness flushes after
  // every write of its own.
  constexpr std::size_t buffer_size = 16 * 1024;
  if (output_console) {
    std::setvbuf(stdout, nullptr, _IOFBF, buffer_size);
    // What a test prints through std::cout with capture off still shows at once, as it
    // did unbuffered (std::cerr flushes after every output already).
    std::cout.setf(std::ios_base::unitbuf);
  }
  if (error_console) std::setvbuf(stderr, nullptr, _IOFBF, buffer_size);
  const UINT found = ::GetConsoleOutputCP();
  if (found == CP_UTF8 || found == 0 || !::SetConsoleOutputCP(CP_UTF8)) return;
  code_page_found = found;
}

void restore_console_output() {
  const UINT found = code_page_found.exchange(0);
  if (found != 0) ::SetConsoleOutputCP(found);
}

namespace {

bool is_terminal(DWORD stream) {
  const HANDLE output = ::GetStdHandle(stream);
  if (is_console(output)) return true;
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

}  // namespace

bool stdout_is_terminal() { return is_terminal(STD_OUTPUT_HANDLE); }
bool stderr_is_terminal() { return is_terminal(STD_ERROR_HANDLE); }

std::optional<unsigned> stderr_terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<unsigned>(columns);
}

std::unique_ptr<ColourDevice> make_terminal_description_device(std::string_view) { return nullptr; }

std::unique_ptr<ColourDevice> make_console_device() { return std::make_unique<ConsoleDevice>(); }

}  // namespace platform
