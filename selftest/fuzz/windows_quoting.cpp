// Windows command-line quoting against its inverse: the rules by which the C runtime and
// CommandLineToArgvW take a command line apart, written out here. Every argument list
// (arguments cannot hold NUL) must come back unchanged.
#include "platform/command_line.h"
#include "selftest/fuzz/fuzz_input.h"

namespace {

// The arguments after the program name of `line`, whose program name is quoted.
std::vector<std::string> parse_arguments(std::string_view line) {
  std::size_t i = line.find('"', 1) + 1;  // past the quoted program name
  std::vector<std::string> arguments;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return arguments;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument.push_back('"');  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          argument.push_back(line[i]);
          ++i;
        }
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = fuzz::split_at_nul(fuzz::text_of(data, size));
  const std::string line = platform::build_windows_command_line("C:\\bin\\jox.exe", arguments);
  if (parse_arguments(line) != arguments) fuzz::broken("the argument list did not come back");
  return 0;
}
