// POSIX backend: starting a child by fork and exec in a session and process group of its
// own, with its standard streams and the pipe that tells a failed exec.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/backend.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/posix/process_parts.h"
#include "platform/process.h"

namespace platform {
namespace {

// The child's end of one standard stream, kept above 2 and close-on-exec until the child
// moves it into place, so that no end can be overwritten by another stream's move and
// none reaches a child started by another thread at the same moment. Not open: inherit.
// (A Pipe is just an owned descriptor, closed on every path.)
Result<Pipe> plan_stream(Stdio mode, int fd, Pipe& ours) {
  int theirs = -1;
  switch (mode) {
    case Stdio::inherit: return Pipe();
    case Stdio::null_device: {
      const int device =
          ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (device < 0) return last_system_error();
      theirs = device;
      break;
    }
    case Stdio::pipe: {
      Result<PipePair> pipe = make_pipe();
      if (!pipe) return pipe.error();
      const bool child_reads = fd == STDIN_FILENO;
      ours = std::move(child_reads ? pipe->write_end : pipe->read_end);
      Pipe end = std::move(child_reads ? pipe->read_end : pipe->write_end);
      theirs = static_cast<int>(end.release());
      break;
    }
  }
  Pipe opened(theirs);
  if (std::error_code error = posix::move_above_standard_streams(opened)) return error;
  return opened;
}

}  // namespace

std::error_code posix::move_above_standard_streams(Pipe& end) {
  if (end.get() > STDERR_FILENO) return {};
  const int moved = ::fcntl(static_cast<int>(end.get()), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return last_system_error();
  end = Pipe(moved);
  return {};
}

Result<Process> Process::start(const ProcessOptions& options) {
  backend::watch_interruptions();
  Pipe ours[3];
  Pipe theirs[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    Result<Pipe> end = plan_stream(modes[fd], fd, ours[fd]);
    if (!end) return end.error();
    theirs[fd] = std::move(*end);
  }
  Result<PipePair> error_pipe = make_pipe();
  if (!error_pipe) return error_pipe.error();
  // Above the standard streams, which the child fills with its own ends: with this
  // process started without them, the pipe could land there and be overwritten, and a
  // failed exec would read as a start.
  for (Pipe* end : {&error_pipe->read_end, &error_pipe->write_end}) {
    if (std::error_code error = posix::move_above_standard_streams(*end)) return error;
  }

  // Everything the child needs is built here: after fork it may not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> entries =
      merge_environment(current_environment(), options.environment, NameComparison::exact);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  if (std::error_code error = injected_failure(FaultPoint::process_start)) return error;
  const pid_t parent = ::getpid();
  // Registered under the lock taken before the fork, so an interruption never misses a
  // child that runs. (The child makes its group itself: setsid fails for a process that
  // leads a group already. Until it has, ending the group ends the child by its id.)
  posix::LiveGroups& state = posix::live();
  std::unique_lock<std::mutex> registering(state.lock);
  posix::start_supervisor(state);
  const pid_t pid = posix::start_child({.options = &options,
                                        .theirs = &theirs,
                                        .argv = argv.data(),
                                        .envp = envp.data(),
                                        .parent = parent,
                                        .error_pipe = static_cast<int>(error_pipe->write_end.get()),
                                        .supervisor = state.supervisor});
  if (pid < 0) return last_system_error();
  held_after_start();
  state.groups.push_back(pid);
  registering.unlock();

  error_pipe->write_end.close();
  int child_error = 0;
  Result<std::size_t> got =
      error_pipe->read_end.read_some(reinterpret_cast<char*>(&child_error), sizeof child_error);
  if (got && *got == 0) {
    Process process(static_cast<std::uint32_t>(pid), OwnedHandle(), OwnedHandle());
    process.stdin_ = std::move(ours[0]);
    process.stdout_ = std::move(ours[1]);
    process.stderr_ = std::move(ours[2]);
    return process;  // the child's ends close with `theirs`
  }
  // The child could not become the program (a missing file, no permission): it has ended,
  // or is about to.
  posix::reap_and_forget(pid, 0);
  if (!got) return got.error();
  return std::error_code(child_error != 0 ? child_error : EIO, std::system_category());
}

}  // namespace platform
