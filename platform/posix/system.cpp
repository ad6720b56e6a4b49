// POSIX backend: process facts (ids, a process's status and whether it has ended,
// processor count), the broken-pipe signal, the program's arguments; the Linux-only parts
// are marked.
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

#ifdef __linux__
namespace {

// The whole of /proc/<id>/<name>, read through a descriptor no child inherits; nothing
// when it cannot be read.
std::optional<std::string> read_process_file(std::uint32_t id, const char* name) {
  Result<std::string> text = read_file(std::filesystem::path("/proc") / std::to_string(id) / name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace
#endif

std::optional<ProcessStatus> process_status([[maybe_unused]] std::uint32_t id) {
#ifdef __linux__
  if (const std::optional<std::string> stat = read_process_file(id, "stat")) {
    return parse_process_status(*stat);
  }
#endif
  return std::nullopt;
}

std::vector<ProcessStatus> list_processes() {
  std::vector<ProcessStatus> found;
#ifdef __linux__
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    // Each process is a folder named by its id; "self" and the rest are not processes.
    const std::string name = entry->path().filename().string();
    std::uint32_t id = 0;
    const auto [after, wrong] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (wrong != std::errc() || after != name.data() + name.size() || id == 0) continue;
    if (const std::optional<ProcessStatus> status = process_status(id)) {
      found.push_back(*status);
    }
  }
#endif
  return found;
}

std::optional<std::string> process_wait_channel([[maybe_unused]] std::uint32_t id) {
#ifdef __linux__
  return read_process_file(id, "wchan");
#else
  return std::nullopt;
#endif
}

bool process_has_ended(std::uint32_t id) {
  // Linux shows each process's state in /proc: 'Z' (ended, not yet reaped) or 'X' (dead).
  // Without /proc nothing can be told here.
  const std::optional<ProcessStatus> status = process_status(id);
  return !status || status->state == 'Z' || status->state == 'X';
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
