// POSIX backend of the tests' OS helpers: only generic UNIX code (and glibc's thread
// attributes) belongs here; what Linux's /proc shows comes through the platform layer.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/system.h"
#include "selftest/support/os.h"

namespace selftest {

// Answers the tests' questions about threads and processes with plain POSIX calls, and takes
// process listings from the platform layer. Each function that looks at several processes filters
// one pass over platform::list_processes(), and describe_members turns what group_members gathered
// into text. Signals are sent without looking at kill's result, so a process that is already gone
// goes unnoticed. Nothing is kept between calls.
std::size_t stack_size_of_this_thread() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return size;
}

// The answer comes from the check made before the kill: true means the process was found running.
// Its end is not waited for.
bool end_if_still_running(std::uint32_t id, std::int64_t) {
  if (platform::process_has_ended(id)) return false;
  ::kill(static_cast<pid_t>(id), SIGKILL);
  return true;
}

std::string describe_processes_around(const std::vector<std::uint32_t>& ids) {
  std::string listing;
  const auto near = [&ids](std::uint32_t value) {
    return std::find(ids.begin(), ids.end(), value) != ids.end();
  };
  for (const platform::ProcessStatus& process : platform::list_processes()) {
    // A match in one role is enough: with ids {40}, process 57 of group 40 is listed, but one that
    // merely has 40 as its parent is not.
    if (!near(process.id) && !near(process.group) && !near(process.session)) continue;
    // Looked up after the listing was taken, so the process may have ended meanwhile; without an
    // answer its line still appears, with "?" in the last column.
    const auto waiting = platform::process_wait_channel(process.id);
    listing += std::to_string(process.id) + " " + std::to_string(process.parent) + " " +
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
  for (const platform::ProcessStatus& process : platform::list_processes()) {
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
  // Plain pipe() leaves close-on-exec unset, which is what lets a child keep both ends.
  if (::pipe(fds) != 0) return {};
  return {platform::Pipe(fds[0]), platform::Pipe(fds[1])};
}

std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder) {
  return {{"TMPDIR", platform::path_to_utf8(folder)}};
}

}  // namespace selftest
