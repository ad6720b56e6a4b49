// Windows command-line quoting against its inverse, the rules by which the C runtime and
// CommandLineToArgvW take a command line apart. Every argument list (arguments cannot
// hold NUL) must come back unchanged.
#include "platform/command_line.h"
#include "selftest/fuzz/fuzz_input.h"
#include "selftest/support/windows_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = fuzz::split_at_nul(fuzz::text_of(data, size));
  const std::string line = platform::build_windows_command_line("C:\\bin\\jox.exe", arguments);
  // The program name is quoted and holds no quote: the arguments begin after its end.
  const std::size_t program_end = line.find('"', 1) + 1;
  const std::string_view after_program = std::string_view(line).substr(program_end);
  if (selftest::split_windows_arguments(after_program) != arguments) {
    fuzz::broken("the argument list did not come back");
  }
  return 0;
}
