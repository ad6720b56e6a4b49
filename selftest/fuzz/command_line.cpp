// The harness's command-line parser on any argument list: it returns help, an error or
// options, and never crashes, whatever the arguments and the unstable gate say.
#include "harness/command_line.h"
#include "selftest/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = fuzz::split_at_nul(fuzz::text_of(data, size));
  // The first byte picks whether the unstable options are open.
  const bool gate = !arguments.empty() && !arguments[0].empty() && (arguments[0][0] & 1) != 0;
  arguments.insert(arguments.begin(), "program");
  const harness::EnvironmentLookup environment =
      [gate](std::string_view name) -> std::optional<std::string> {
    if (gate && name == "HARNESS_UNSTABLE") return std::string();
    return std::nullopt;
  };
  std::string printed;
  const harness::ParseResult result = harness::parse_command_line(arguments, environment, printed);
  if (std::holds_alternative<harness::HelpShown>(result) && printed.empty()) {
    fuzz::broken("help shown without a help screen");
  }
  if (const auto* error = std::get_if<harness::CommandLineError>(&result)) {
    if (error->message.empty()) fuzz::broken("an error without a message");
    if (!printed.empty()) fuzz::broken("output printed together with an error");
  }
  return 0;
}
