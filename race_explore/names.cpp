// Placeholders for the run's generated names.
#include "race_explore/names.h"

#include <cctype>
#include <map>

namespace race_explore {
namespace {

bool has_digit_run(const std::string& component) {
  std::size_t run = 0;
  for (const char c : component) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

// The placeholder of one generated component, made the first time it is seen.
std::string generic_name(const std::string& component, std::map<std::string, std::string>& seen) {
  const auto known = seen.find(component);
  if (known != seen.end()) return known->second;
  const std::size_t dot = component.rfind('.');
  const std::string suffix =
      dot != std::string::npos && dot > 0 && !has_digit_run(component.substr(dot))
          ? component.substr(dot)
          : "";
  std::string placeholder = "<id-" + std::to_string(seen.size() + 1) + ">" + suffix;
  seen.emplace(component, placeholder);
  return placeholder;
}

std::string written(std::string path, const std::vector<std::pair<std::string, std::string>>& names,
                    std::map<std::string, std::string>& seen) {
  for (const auto& [value, placeholder] : names) {
    if (value.empty()) continue;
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
    result += has_digit_run(component) && component.front() != '<' ? generic_name(component, seen)
                                                                   : component;
    if (slash == std::string::npos) break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

}  // namespace

void write_names(std::vector<Operation>& operations,
                 const std::vector<std::pair<std::string, std::string>>& names) {
  std::map<std::string, std::string> seen;
  for (Operation& operation : operations) {
    operation.object = written(operation.object, names, seen);
    if (operation.call.rfind("rename", 0) == 0 || operation.call.rfind("link", 0) == 0) {
      operation.detail = written(operation.detail, names, seen);
    }
  }
}

}  // namespace race_explore
