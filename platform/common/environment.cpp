// Environment merging; portable.
#include "platform/environment.h"

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

// The name part of a "NAME=value" entry. A leading '=' belongs to the name, so Windows'
// "=C:=C:\dir" entries are named "=C:".
std::string_view entry_name(std::string_view entry) {
  const std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

char fold_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool names_equal(std::string_view a, std::string_view b, NameComparison comparison) {
  if (comparison == NameComparison::exact) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return fold_ascii(x) == fold_ascii(y);
         });
}

}  // namespace

std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<EnvSetting>& settings,
                                           NameComparison comparison) {
  for (const EnvSetting& setting : settings) {
    std::string entry = setting.name + "=" + setting.value;
    auto matches = [&](const std::string& existing) {
      return names_equal(entry_name(existing), setting.name, comparison);
    };
    const auto first = std::find_if(inherited.begin(), inherited.end(), matches);
    if (first == inherited.end()) {
      inherited.push_back(std::move(entry));
      continue;
    }
    *first = std::move(entry);
    // Any further entry of the same name would shadow or contradict the new value.
    inherited.erase(std::remove_if(std::next(first), inherited.end(), matches), inherited.end());
  }
  return inherited;
}

}  // namespace platform
