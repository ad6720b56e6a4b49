// Drains the flood child (N MiB on stdout and as much on stderr, at once), keeping both in
// memory: through the platform layer's read_both_to_end, or through the floor, a plain
// poll loop.
//   drain platform|floor FLOOD N
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/pipe.h"
#include "platform/process.h"

// Runs the flood program and collects its two output streams in memory, through the platform layer
// when the first argument is "platform" and through the poll loop for any other word. Both routes
// read the two pipes together, because a child that fills one pipe blocks until it is emptied, and
// draining them one after the other could hang. Each reads both streams to their end before
// waiting for the child, and gives 0 only when the two byte counts match.
extern char** environ;

namespace {

int through_platform(const std::string& flood, const std::string& mebibytes) {
  auto child = platform::Process::start({.program = flood,
                                         .arguments = {mebibytes},
                                         .stdin_mode = platform::Stdio::null_device,
                                         .stdout_mode = platform::Stdio::pipe,
                                         .stderr_mode = platform::Stdio::pipe});
  if (!child) return 1;
  auto output = platform::read_both_to_end(child->stdout_pipe(), child->stderr_pipe());
  if (!output || output->first.size() != output->second.size()) return 1;
  return child->wait().value_or(1);
}

int through_poll_loop(const std::string& flood, const std::string& mebibytes) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  char* argv[] = {const_cast<char*>(flood.c_str()), const_cast<char*>(mebibytes.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, flood.c_str(), &actions, nullptr, argv, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end open, read cannot report the end of the stream and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  std::string kept[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  static char buffer[64 * 1024];
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) return 1;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is handled by reading too: bytes may still be in the pipe after the writer has
      // gone, and the end shows only as a read of 0.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        kept[i].append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the finished stream can keep its
        // place in the array.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return kept[0].size() == kept[1].size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "platform") == 0) return through_platform(argv[2], argv[3]);
  return through_poll_loop(argv[2], argv[3]);
}
