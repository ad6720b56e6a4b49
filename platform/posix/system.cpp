// POSIX backend: process facts (ids, whether one has ended, processor count), the broken-
// pipe signal, the program's arguments.
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_has_ended(std::uint32_t id) {
  // Linux shows each process's state in /proc: 'Z' (ended, not yet reaped) or 'X' (dead).
  // Without /proc nothing can be told here.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* name_end = read ? std::strrchr(line, ')') : nullptr;
  if (name_end == nullptr || name_end[1] != ' ') return true;
  return name_end[2] == 'Z' || name_end[2] == 'X';
}

unsigned logical_processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

std::optional<std::array<double, 3>> load_average() {
  std::array<double, 3> averages{};
  if (::getloadavg(averages.data(), 3) != 3) return std::nullopt;
  return averages;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_streams() {}

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

NameComparison native_name_comparison() { return NameComparison::exact; }

std::optional<std::string> get_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
