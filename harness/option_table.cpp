// Reading an argument list against the option table.
#include "harness/option_table.h"

#include <optional>

namespace harness {
namespace {

// Sorts a command line into option values and free arguments. The two find functions turn a name
// into a row of option_table, and the same row number indexes the values in the Reading.
// read_arguments stops at the first error and returns its text instead of a Reading; repeated
// options are checked only after all arguments are read.
std::optional<std::size_t> find_long(std::string_view name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (!option_table[i].long_name.empty() && option_table[i].long_name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_short(char name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (option_table[i].short_name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Reading, std::string> read_arguments(const std::vector<std::string>& arguments) {
  Reading reading;
  // Starts at 1 because the first argument is the program path.
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // Everything after the separator is free, even arguments that begin with a dash.
    if (argument == "--") {
      reading.free.insert(reading.free.end(),
                          arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
      break;
    }
    // An empty argument and a lone "-" count as free arguments too.
    if (argument.size() < 2 || argument[0] != '-') {
      reading.free.push_back(argument);
      continue;
    }
    // Takes the value of option `index` written as `name`: attached, or the next argument.
    auto take_value = [&](std::size_t index, std::string_view name,
                          std::optional<std::string> attached) -> std::optional<std::string> {
      // A flag stores an empty string per occurrence, so the size of its list tells whether and
      // how often it was given.
      if (option_table[index].kind == Kind::flag) {
        if (attached) return "Option '" + std::string(name) + "' does not take an argument";
        reading.values[index].emplace_back();
        return std::nullopt;
      }
      if (!attached) {
        if (at + 1 >= arguments.size()) {
          return "Argument to option '" + std::string(name) + "' missing";
        }
        // Advances the outer loop's index, so the value is not read again as an argument of its
        // own. It is taken even when it begins with a dash.
        attached = arguments[++at];
      }
      reading.values[index].push_back(std::move(*attached));
      return std::nullopt;
    };
    if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      // Only the first equals sign splits: `--name=a=b` gives the value "a=b". An empty value, as
      // in `--name=`, still counts as attached.
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string> attached;
      if (equals != std::string_view::npos) attached = std::string(body.substr(equals + 1));
      // A single letter after two dashes is looked up as a short name, so `--x` means the same as
      // `-x`.
      const auto index = name.size() == 1 ? find_short(name[0]) : find_long(name);
      if (!index) return "Unrecognized option: '" + std::string(name) + "'";
      if (auto error = take_value(*index, name, std::move(attached))) return *error;
      continue;
    }
    // Short options can be bundled until one takes a value, which claims the rest of the argument.
    // With flags a and b and a value option c, `-abc5` sets a and b and gives c "5"; `-abc` takes
    // the next argument for c. An equals sign is not removed here: `-c=5` gives "=5".
    for (std::size_t k = 1; k < argument.size(); ++k) {
      const std::string_view name = std::string_view(argument).substr(k, 1);
      const auto index = find_short(argument[k]);
      if (!index) return "Unrecognized option: '" + std::string(name) + "'";
      std::optional<std::string> attached;
      const bool takes_value = option_table[*index].kind != Kind::flag;
      if (takes_value && k + 1 < argument.size()) attached = argument.substr(k + 1);
      if (auto error = take_value(*index, name, std::move(attached))) return *error;
      if (takes_value) break;
    }
  }
  // Runs after the whole line is read, so an unknown option or a missing value is reported ahead
  // of a repeated one.
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (option_table[i].kind != Kind::repeatable && reading.values[i].size() > 1) {
      return "Option '" + option_name(i) + "' given more than once";
    }
  }
  return reading;
}

// Gives the name without dashes, falling back to the short one for rows that have no long name.
std::string option_name(std::size_t row) {
  const OptionSpec& entry = option_table[row];
  return entry.long_name.empty() ? std::string(1, entry.short_name) : std::string(entry.long_name);
}

}  // namespace harness
