// Reading the race programs' options through CLI11.
#include "stream_hook_race/command_options.h"

#include <CLI/CLI.hpp>

#include <deque>

namespace stream_hook_race {

std::variant<GivenOptions, CommandLineExit> read_options(std::string_view program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& valued,
                                                         const std::vector<std::string>& flags) {
  const std::string name(program);
  const auto error = [&name](const std::string& message) {
    return CommandLineExit{.text = name + ": " + message + "\n", .status = 2};
  };
  CLI::App app(name, name);
  app.set_help_flag();
  app.allow_windows_style_options(false);
  GivenOptions given;
  app.add_flag("-h,--help", given.help);
  app.add_flag("--version", given.version);
  // Every value as given, once per time its option is given; an empty one too, so that
  // the program's checks can name it.
  std::vector<std::vector<std::string>> values(valued.size());
  for (std::size_t i = 0; i < valued.size(); ++i) {
    app.add_option(valued[i], values[i])
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(0, 1)
        ->allow_extra_args(false);
  }
  std::deque<bool> set(flags.size(), false);
  for (std::size_t i = 0; i < flags.size(); ++i) app.add_flag(flags[i], set[i]);
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    return error(std::string(failure.what()) + " (see --help)");
  }
  // Asked for help or the version, the rest is not looked at.
  if (given.help || given.version) return given;
  for (std::size_t i = 0; i < valued.size(); ++i) {
    if (values[i].size() > 1) return error(valued[i] + " is given twice");
    given.values.push_back(values[i].empty() ? std::nullopt
                                             : std::optional<std::string>(values[i].front()));
  }
  given.flags.assign(set.begin(), set.end());
  return given;
}

}  // namespace stream_hook_race
