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

std::string describe_processes_around(const std::vector<std::uint32_t>& ids) {
  std::string listing;
#ifdef __linux__
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto stat = platform::read_file(entry.path() / "stat");
    if (!stat) continue;  // not a process, or ended meanwhile
    // After the name in parentheses: state, parent, group, session.
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat->substr(name_end + 1));
    char state = '?';
    std::uint32_t parent = 0;
    std::uint32_t group = 0;
    std::uint32_t session = 0;
    if (!(fields >> state >> parent >> group >> session)) continue;
    const std::string name = entry.path().filename().string();
    const auto id = static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    const auto near = [&ids](std::uint32_t value) {
      return std::find(ids.begin(), ids.end(), value) != ids.end();
    };
    if (!near(id) && !near(group) && !near(session)) continue;
    const auto waiting = platform::read_file(entry.path() / "wchan");
    listing += name + " " + std::to_string(parent) + " " + std::to_string(group) + " " +
               std::to_string(session) + " " + state + " " + (waiting ? *waiting : "?") + "\n";
  }
#else
  (void)ids;
#endif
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
#ifdef __linux__
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto stat = platform::read_file(entry.path() / "stat");
    if (!stat) continue;  // not a process, or ended meanwhile
    // After the name in parentheses: state, parent, group.
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat->substr(name_end + 1));
    GroupMember member{0, 0, '?'};
    std::uint32_t its_group = 0;
    if (!(fields >> member.state >> member.parent >> its_group) || its_group != group) continue;
    member.id = static_cast<std::uint32_t>(
        std::strtoul(entry.path().filename().string().c_str(), nullptr, 10));
    members.push_back(member);
  }
#else
  (void)group;
#endif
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
