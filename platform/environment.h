// The process environment and the environment handed to a child.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One variable to set in a child's environment.
struct EnvSetting {
  std::string name;
  std::string value;
};

// How variable names compare: exactly on POSIX, without regard to case on Windows.
enum class NameComparison { exact, ignore_case };

// The comparison this platform's environment uses.
NameComparison native_name_comparison();

// The value of a variable of this process, UTF-8; nothing when it is unset.
std::optional<std::string> get_environment_variable(std::string_view name);

// This process's whole environment as "NAME=value" entries, UTF-8, in the order the
// system keeps them.
std::vector<std::string> current_environment();

// `inherited` with each setting applied in order: a setting replaces the entry whose name
// equals its own (under `comparison`) in place, or is appended; so a later setting of a
// name replaces an earlier one. Entries that start with '=' (Windows keeps per-drive
// directories so) are names of their own and match only a setting with the same name.
//   {"A=1","B=2"} + {B=3, C=4, b=5 (ignore_case)} -> {"A=1","b=5","C=4"}
std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<EnvSetting>& settings,
                                           NameComparison comparison);

}  // namespace platform
