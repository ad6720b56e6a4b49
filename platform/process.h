// Child processes: start by path with an argument list, never through a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/result.h"

namespace platform {

// Where one standard stream of a child goes.
enum class Stdio {
  inherit,      // the same stream as this process
  null_device,  // /dev/null or NUL
  pipe,         // a new pipe whose other end the Process holds
};

// What to start. The environment is this process's own at the moment of the start, with
// `environment` applied in order (see merge_environment).
struct ProcessOptions {
  // Path of the executable, UTF-8. It is run as given; no search along PATH. On Windows a
  // file that is no Windows executable (no PE image) is refused before anything is made,
  // with ERROR_BAD_EXE_FORMAT as the system refuses it: wine would start a host script or
  // ELF file as a host process, out of reach of the child's job.
  std::string program;
  // Arguments after the program name, each arriving in the child unchanged.
  std::vector<std::string> arguments;
  // Settings applied on top of the inherited environment, in order.
  std::vector<EnvSetting> environment;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
};

// A started child. Move-only. Releasing it closes its handles and pipe ends but never ends
// the process; ending it is terminate()'s job.
//
// The child and every process it starts form one group that terminate() ends as a whole:
// on POSIX a session and process group of the child's own (so neither the terminal's
// Ctrl-C nor its job control reaches the child), a job object on Windows. No child, nor
// anything it started, outlives this process, however this process ends: Windows ends the
// program's job when its last handle closes; on POSIX a supervisor process ends every group
// not yet collected when this process dies, and on Linux the child also gets SIGKILL then
// (the parent-death signal). No child's life depends on the thread that called start():
// since that signal follows the thread that started a child, every child is started from
// one thread of the platform's that lives as long as the process.
class Process {
 public:
  // Starts a child. On failure nothing is left running and every pipe made for it is closed.
  static Result<Process> start(const ProcessOptions& options);

  // A moved-from Process names no child.
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  // Collects a child that has ended (POSIX: after ending what is left of its group; on
  // Windows what is left of its job ends with the program's job); one that still runs is
  // left running.
  ~Process();

  // The pipe ends this process holds for the child's streams (empty unless Stdio::pipe).
  // A caller may move them out; the Process then no longer refers to them.
  Pipe& stdin_pipe() noexcept { return stdin_; }
  Pipe& stdout_pipe() noexcept { return stdout_; }
  Pipe& stderr_pipe() noexcept { return stderr_; }

  // The child's exit code if it has ended, nothing if it still runs; never blocks.
  Result<std::optional<std::int32_t>> try_wait();

  // Blocks until the child has ended and gives its exit code.
  Result<std::int32_t> wait();

  // Waits up to `timeout` for the child to end: its exit code, or nothing if it still runs.
  Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds timeout);

  // Ends the child and whatever of its group still runs, forcibly; also after a wait saw
  // the child end, since on POSIX the waits do not collect it: until terminate() or the
  // release collects it, the ended child keeps its id and its group's number, so the
  // signal can reach no other group. Once collected, terminate() does nothing.
  std::error_code terminate();

  // Stops every process of the child's group where it stands until resume(), as a stalled
  // machine would: on POSIX the group gets SIGSTOP, then SIGCONT; on Windows every thread of
  // every process in the child's job is suspended, then resumed (a process that joins the
  // job between the two calls is left running). suspend() returns once the suspension has
  // taken effect, so that nothing of the group runs after it: on Linux once /proc shows
  // each process stopped, a vfork parent whose child is stopped counting as stopped
  // (std::errc::timed_out after 10 s of a process that does not stop, the group then
  // resumed); on Windows once each thread's context can be read.
  // Nothing to do once the child is collected.
  std::error_code suspend();
  std::error_code resume();

  // The child's process id.
  std::uint32_t id() const noexcept { return id_; }

  // The signal that ended the child, once a wait has seen it end by one (POSIX); nothing
  // for a child that exited, one not seen ended yet, and on Windows.
  std::optional<int> end_signal() const noexcept { return end_signal_; }

 private:
  Process(std::uint32_t id, OwnedHandle handle, OwnedHandle group) noexcept;

  // Process id of the child.
  std::uint32_t id_ = 0;
  // The process handle on Windows; empty on POSIX, where the id names the child.
  OwnedHandle handle_;
  // The child's own job object on Windows; empty on POSIX, where the process group has
  // the child's id.
  OwnedHandle group_;
  // Collects the child if it has ended (POSIX: ends what is left of its group, then reaps
  // it, after which its id is no longer ours); nothing on Windows.
  void collect() noexcept;

  // Exit code once a wait has seen the child end.
  std::optional<std::int32_t> exit_code_;
  // The signal that ended it, when one did (POSIX).
  std::optional<int> end_signal_;
  // Whether the ended child has been collected (POSIX).
  bool collected_ = false;
  // Our ends of the child's standard streams.
  Pipe stdin_;
  Pipe stdout_;
  Pipe stderr_;
};

// Exit codes: the child's code as a signed 32-bit number (a Windows code of 2^31 or more
// reads as the code minus 2^32), or -1 where the platform reports none, as for a POSIX
// child ended by a signal.
inline constexpr std::int32_t no_exit_code = -1;

// Ends every process of this user, at any depth and in any session, whose working folder
// is `folder` or inside it, or whose environment names such a path (Linux): what a child
// started with a home there left behind outside its group, such as a daemon that forked
// twice into a session of its own. Returns once none is left, 2 s at most. The supervisor
// does the same for each folder it removes after this process died. Nothing elsewhere: on
// Windows every process a child starts stays in the program's job.
void end_processes_of_folder(const std::filesystem::path& folder);

}  // namespace platform
