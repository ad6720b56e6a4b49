// POSIX backend of the tests' OS helpers: only generic UNIX code (and glibc's thread
// attributes) belongs here.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

platform::Result<platform::Process> start_process(const platform::ProcessOptions& options) {
  return platform::Process::start(options);
}

bool shows_wine_start_failure(std::string_view) { return false; }

void end_outright(std::uint32_t id) { ::kill(static_cast<pid_t>(id), SIGKILL); }

void send_signal(std::uint32_t id, int signal) { ::kill(static_cast<pid_t>(id), signal); }

platform::PipePair make_inheritable_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) return {};
  return {platform::Pipe(fds[0]), platform::Pipe(fds[1])};
}

std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder) {
  return {{"TMPDIR", platform::path_to_utf8(folder)}};
}

}  // namespace selftest
