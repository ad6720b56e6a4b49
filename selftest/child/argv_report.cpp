// A child for the Windows quoting tests: reports its command line as both of the system's
// parsers read it. Output, one section per parser (the C runtime's argv, then
// CommandLineToArgvW), each a line with the count and then one line per argument in
// lower-case hex of its UTF-8 bytes, the program name included.
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/win32/wide.h"

namespace {

void report(int count, wchar_t** arguments) {
  std::printf("%d\n", count);
  for (int i = 0; i < count; ++i) {
    for (const unsigned char byte : platform::win32::from_wide(arguments[i])) {
      std::printf("%02x", byte);
    }
    std::printf("\n");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  report(argc, argv);
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split == nullptr) return 100;
  report(count, split);
  ::LocalFree(split);
  return 0;
}
