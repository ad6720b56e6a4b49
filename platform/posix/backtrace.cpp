// POSIX backend: the backtrace of the calling thread, through glibc's backtrace facilities.
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>

#include "platform/backtrace.h"

namespace platform {
namespace {

// "prog(_ZN1a1bEv+0x3e) [0x55]" -> "prog(a::b()+0x3e) [0x55]"
std::string demangled(std::string line) {
  const std::size_t open = line.find('(');
  const std::size_t plus = line.find('+', open);
  // A frame without a symbol name, such as "prog(+0x3e)", has nothing between the two marks and
  // stays as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // A plain C name such as main fails to demangle, so the line keeps it.
  if (status == 0 && name != nullptr) line.replace(open + 1, mangled.size(), name);
  std::free(name);
  return line;
}

}  // namespace

std::vector<std::string> capture_backtrace(int skip) {
  // Of a deeper stack, the outermost frames are left out.
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  std::vector<std::string> lines;
  // Frame 0 is this function, so a skip of 0 starts at its caller.
  for (int i = 1 + skip; i < count; ++i) {
    lines.push_back(symbols != nullptr ? demangled(symbols[i]) : "?");
  }
  // One malloc'd block holds the array and its strings, so it is freed once, after the copies are
  // made.
  std::free(symbols);
  return lines;
}

}  // namespace platform
