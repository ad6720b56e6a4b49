// Finding the process that acts for each command of the run.
#include "race_explore/roles.h"

#include <optional>

namespace race_explore {
namespace {

// The order in which `process` was started among its command's: 0 for the command's own,
// n for "/n".
std::size_t start_order(std::string_view process) {
  const std::size_t slash = process.find('/');
  if (slash == std::string_view::npos) return 0;
  std::size_t order = 0;
  for (const char digit : process.substr(slash + 1)) {
    order = order * 10 + static_cast<std::size_t>(digit - '0');
  }
  return order;
}

}  // namespace

std::string command_key(std::string_view process) {
  return std::string(process.substr(0, process.find('/')));
}

std::string acting_process(const std::vector<Operation>& operations, const std::string& command) {
  std::optional<std::string> first;
  for (const Operation& operation : operations) {
    if (command_key(operation.process) != command) continue;
    if (!first || start_order(operation.process) < start_order(*first)) first = operation.process;
  }
  return first.value_or(command);
}

Operation as_command(const Operation& operation, const std::vector<Operation>& operations) {
  Operation named = operation;
  const std::string command = command_key(operation.process);
  if (acting_process(operations, command) == operation.process) named.process = command;
  return named;
}

}  // namespace race_explore
