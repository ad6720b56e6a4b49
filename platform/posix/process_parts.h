// What the files of the POSIX process backend share: the children's groups not yet
// collected, the supervisor's messages, the start of a child on the starter thread, and
// the move of a descriptor above the standard streams. Not public.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"

namespace platform::posix {

// Children not yet collected, by process group, so that an interruption can end them all;
// never destroyed, since a signal may arrive while the process exits.
struct LiveGroups {
  std::mutex lock;
  std::vector<pid_t> groups;
  // This process's end of the supervisor's socket; -1 when there is no supervisor.
  int supervisor = -1;
  bool supervisor_tried = false;
};
LiveGroups& live();

// The supervisor's messages: a sign ('+' a new group, '-' a group collected) and the
// group's id, one message each, on a socket that keeps them apart.
struct GroupMessage {
  char sign;
  pid_t group;
};

// The supervisor's messages of a folder: a sign ('F' a folder to remove once this process
// has died, 'f' a folder no longer to remove) and the folder's path, its bytes to the
// message's end. Longer paths are not kept.
constexpr std::size_t longest_kept_folder = 4095;

// Removes the folder tree at `path` (a link is removed, never followed), with system calls
// only: safe in a child of a threaded process. What cannot be removed is left.
void remove_tree(const char* path) noexcept;

// Sends SIGKILL to every process but this one whose working folder is `folder` or inside
// it, or whose environment holds a value that is such a path; gives how many. `buffer`
// (of `size` bytes) holds what is read of each; an environment longer than it is looked
// at as far as it reaches. System calls only: safe in a child of a threaded process.
std::size_t kill_processes_naming(const char* folder, char* buffer, std::size_t size) noexcept;
// The same until none is left, 2 s at most.
void end_processes_naming(const char* folder, char* buffer, std::size_t size) noexcept;

// Starts the supervisor, once; without one (the fork failed) a child that outlives this
// process is left to the parent-death signal. Called with live().lock held.
void start_supervisor(LiveGroups& state);

// Collects an ended child and forgets its group. What is left of the group (a process the
// child started and left behind) is ended first, while the unreaped child still holds the
// group's number; the lock is held from that signal to the forgetting, so that no
// interruption signals the number after it was freed and before it was forgotten.
void reap_and_forget(pid_t group, int wait_options);

// Moves `end` above the standard streams, to a descriptor above 2 that is close-on-exec,
// unless it is there already; the descriptor it leaves is closed. Unchanged on failure.
std::error_code move_above_standard_streams(Pipe& end);

// What the child is started with.
struct ChildStart {
  const ProcessOptions* options;
  const Pipe (*theirs)[3];
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int error_pipe;
  // This process's end of the supervisor's socket, or -1.
  int supervisor;
};

// Starts the child on the starter thread (starting that thread first, the first time)
// and gives its id; -1 with errno set when the start or the thread's start failed. One
// start at a time, as the callers hold live().lock across it.
pid_t start_child(const ChildStart& start);

}  // namespace platform::posix
