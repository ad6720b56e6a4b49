// POSIX backend: only generic UNIX code belongs here.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace platform {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// The parent's and the child's end of one standard stream.
struct StreamPlan {
  Pipe ours;
  Pipe theirs;
};

// Prepares stream `fd` of the child: a pipe end, /dev/null, or nothing for inherit.
std::error_code plan_stream(Stdio mode, int fd, SpawnSetup& setup, StreamPlan& plan) {
  switch (mode) {
    case Stdio::inherit:
      return {};
    case Stdio::null_device:
      return {::posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null",
                                                 fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0),
              std::system_category()};
    case Stdio::pipe: {
      Result<PipePair> pipe = make_pipe();
      if (!pipe) return pipe.error();
      const bool child_reads = fd == STDIN_FILENO;
      plan.ours = std::move(child_reads ? pipe->write_end : pipe->read_end);
      plan.theirs = std::move(child_reads ? pipe->read_end : pipe->write_end);
      // dup2 clears close-on-exec on the copy, so only the standard stream survives exec.
      return {::posix_spawn_file_actions_adddup2(&setup.actions_,
                                                 static_cast<int>(plan.theirs.get()), fd),
              std::system_category()};
    }
  }
  return {};
}

}  // namespace

Process::Process(std::uint32_t id, std::intptr_t handle) noexcept : id_(id), handle_(handle) {}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

// The child is not waited for here: releasing a child must never block or end it. An
// unwaited child stays a zombie until this process ends.
Process::~Process() = default;

Result<Process> Process::start(const ProcessOptions& options) {
  SpawnSetup setup;
  StreamPlan streams[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    if (std::error_code error = plan_stream(modes[fd], fd, setup, streams[fd])) return error;
  }

  // The child starts with default signal handling and nothing blocked, whatever this
  // process has set up for itself (it ignores SIGPIPE, for one).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t nothing_blocked;
  sigemptyset(&nothing_blocked);
  ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes_, &nothing_blocked);
  ::posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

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

  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec (missing file, no permission) as its result.
  const int failed = ::posix_spawn(&pid, options.program.c_str(), &setup.actions_,
                                   &setup.attributes_, argv.data(), envp.data());
  if (failed != 0) return std::error_code(failed, std::system_category());

  Process process(static_cast<std::uint32_t>(pid), -1);
  process.stdin_ = std::move(streams[0].ours);
  process.stdout_ = std::move(streams[1].ours);
  process.stderr_ = std::move(streams[2].ours);
  return process;  // the child's ends close with `streams`
}

namespace {

std::int32_t exit_code_from_status(int status) {
  return WIFEXITED(status) ? static_cast<std::int32_t>(WEXITSTATUS(status)) : no_exit_code;
}

}  // namespace

Result<std::optional<std::int32_t>> Process::try_wait() {
  if (exit_code_) return exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (done == 0) return std::optional<std::int32_t>{};
    if (done > 0) break;
    if (errno != EINTR) return last_system_error();
  }
  exit_code_ = exit_code_from_status(status);
  return exit_code_;
}

Result<std::int32_t> Process::wait() {
  if (exit_code_) return *exit_code_;
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0) {
    if (errno != EINTR) return last_system_error();
  }
  exit_code_ = exit_code_from_status(status);
  return *exit_code_;
}

std::error_code Process::terminate() {
  if (exit_code_) return {};  // reaped: the id may already name another process
  if (id_ == 0) return std::make_error_code(std::errc::no_child_process);
  if (::kill(static_cast<pid_t>(id_), SIGKILL) != 0) return last_system_error();
  return {};
}

}  // namespace platform
