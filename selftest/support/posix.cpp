// POSIX backend of the tests' OS helpers: only generic UNIX code (and glibc's thread
// attributes, and Linux's /proc where marked) belongs here.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/file.h"
#include "platform/system.h"
#include "selftest/support/os.h"

namespace selftest {

std::size_t stack_size_of_this_thread() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return size;
}

bool end_if_still_running(std::uint32_t id, std::int64_t) {
  if (platform::process_has_ended(id)) return false;
  ::kill(static_cast<pid_t>(id), SIGKILL);
  return true;
}

namespace {

// One process as its /proc/<id>/stat shows it, with its wait channel.
struct ProcEntry {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::uint32_t group = 0;
  std::uint32_t session = 0;
  char state = '?';
  std::string name;
};

// Every process /proc lists (Linux); elsewhere none. One that ends meanwhile is left out.
std::vector<ProcEntry> all_processes() {
  std::vector<ProcEntry> entries;
#ifdef __linux__
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto stat = platform::read_file(entry.path() / "stat");
    if (!stat) continue;  // not a process, or ended meanwhile
    // After the name in parentheses: state, parent, group, session.
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat->substr(name_end + 1));
    ProcEntry process;
    if (!(fields >> process.state >> process.parent >> process.group >> process.session)) {
      continue;
    }
    process.name = entry.path().filename().string();
    process.id = static_cast<std::uint32_t>(std::strtoul(process.name.c_str(), nullptr, 10));
    entries.push_back(std::move(process));
  }
#endif
  return entries;
}

}  // namespace

std::string describe_processes_around(const std::vector<std::uint32_t>& ids) {
  std::string listing;
  const auto near = [&ids](std::uint32_t value) {
    return std::find(ids.begin(), ids.end(), value) != ids.end();
  };
  for (const ProcEntry& process : all_processes()) {
    if (!near(process.id) && !near(process.group) && !near(process.session)) continue;
    const auto waiting =
        platform::read_file(std::filesystem::path("/proc") / process.name / "wchan");
    listing += process.name + " " + std::to_string(process.parent) + " " +
               std::to_string(process.group) + " " + std::to_string(process.session) + " " +
               process.state + " " + (waiting ? *waiting : "?") + "\n";
  }
  return listing;
}

platform::Result<platform::Process> start_process(const platform::ProcessOptions& options) {
  return platform::Process::start(options);
}

bool shows_wine_start_failure(std::string_view) { return false; }

void end_outright(std::uint32_t id) { ::kill(static_cast<pid_t>(id), SIGKILL); }

void send_signal(std::uint32_t id, int signal) { ::kill(static_cast<pid_t>(id), signal); }

std::vector<GroupMember> group_members(std::uint32_t group) {
  std::vector<GroupMember> members;
  for (const ProcEntry& process : all_processes()) {
    if (process.group == group) members.push_back({process.id, process.parent, process.state});
  }
  return members;
}

std::string describe_members(const std::vector<GroupMember>& members) {
  std::string listing;
  for (const GroupMember& member : members) {
    listing += std::to_string(member.id) + " (" + std::to_string(member.parent) + ") " +
               member.state + "\n";
  }
  return listing;
}

platform::PipePair make_inheritable_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) return {};
  return {platform::Pipe(fds[0]), platform::Pipe(fds[1])};
}

std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder) {
  return {{"TMPDIR", platform::path_to_utf8(folder)}};
}

}  // namespace selftest
