// Placeholders for the run's generated names.
#include "race_explore/names.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace race_explore {
namespace {

// Whether `component` holds a run of four digits or more, or a run that is one of `ids`.
bool is_generated(const std::string& component, const std::vector<long>& ids) {
  // Looks at each whole run of digits once, so a run is never matched by a piece of itself: with
  // 65 among the ids, "listener-659" does not match.
  for (std::size_t at = 0; at < component.size();) {
    if (!std::isdigit(static_cast<unsigned char>(component[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < component.size() && std::isdigit(static_cast<unsigned char>(component[end]))) {
      ++end;
    }
    // Returning here also keeps the conversion below to three digits at most, which cannot
    // overflow a long.
    if (end - at >= 4) return true;
    const long number = std::stol(component.substr(at, end - at));
    if (std::find(ids.begin(), ids.end(), number) != ids.end()) return true;
    at = end;
  }
  return false;
}

bool has_digit(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The placeholder of one generated component, made the first time it is seen.
std::string generic_name(const std::string& component, std::map<std::string, std::string>& seen) {
  // A component seen before gets the same placeholder again, so a file can be followed from one
  // operation to the next.
  const auto known = seen.find(component);
  if (known != seen.end()) return known->second;
  // "17342_5.msg" keeps ".msg". In "17342_5.msg.listener-659" the last dot starts ".listener-659",
  // whose digits would differ between runs, so no suffix is kept.
  const std::size_t dot = component.rfind('.');
  const std::string suffix =
      dot != std::string::npos && dot > 0 && !has_digit(component.substr(dot))
          ? component.substr(dot)
          : "";
  std::string placeholder = "<id-" + std::to_string(seen.size() + 1) + ">" + suffix;
  seen.emplace(component, placeholder);
  return placeholder;
}

std::string written(std::string path, const std::vector<std::pair<std::string, std::string>>& names,
                    const std::vector<long>& ids, std::map<std::string, std::string>& seen) {
  // The names are applied in the order given, so a value that contains another must come before
  // it.
  for (const auto& [value, placeholder] : names) {
    // An empty value is found at every position, and the loop below would never end.
    if (value.empty()) continue;
    // The search goes on after the placeholder, so a value that occurs inside its own placeholder
    // is not replaced again.
    for (std::size_t at = path.find(value); at != std::string::npos;
         at = path.find(value, at + placeholder.size())) {
      path.replace(at, value.size(), placeholder);
    }
  }
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A component starting with '<' already opens with a placeholder and is kept. An empty
    // component, as in "a//b", is never generated, so front() is not reached for it.
    result += is_generated(component, ids) && component.front() != '<'
                  ? generic_name(component, seen)
                  : component;
    if (slash == std::string::npos) break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

}  // namespace

void write_names(std::vector<Operation>& operations,
                 const std::vector<std::pair<std::string, std::string>>& names,
                 const std::vector<long>& ids) {
  // One map for all the operations, so the numbering runs on across them.
  std::map<std::string, std::string> seen;
  for (Operation& operation : operations) {
    operation.object = written(operation.object, names, ids, seen);
    // The prefix test also takes in calls such as renameat and linkat. The detail of other calls
    // is left as it is.
    if (operation.call.rfind("rename", 0) == 0 || operation.call.rfind("link", 0) == 0) {
      operation.detail = written(operation.detail, names, ids, seen);
    }
  }
}

}  // namespace race_explore
