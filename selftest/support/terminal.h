// Running a program as the foreground job of a pseudo-terminal, to see what it draws there.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace selftest {

// What the program wrote on the terminal, and how it ended.
struct TerminalRun {
  std::int32_t exit_code = -1;
  std::string out;
  std::uint32_t pid = 0;
};

// Runs `program` with `arguments` as the foreground job of a new pseudo-terminal of
// `columns` columns, as a shell in a terminal window would, with `settings` added to the
// environment; what it writes is read from the terminal (two minutes at most).
inline TerminalRun run_on_terminal(const char* program,
                                   const std::vector<platform::EnvSetting>& settings,
                                   std::vector<std::string> arguments = {},
                                   unsigned short columns = 80) {
  TerminalRun result;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  ::ioctl(terminal, TIOCSWINSZ, &size);
  const std::string side = ::ptsname(terminal);
  std::vector<std::string> entries = platform::merge_environment(
      platform::current_environment(), settings, platform::NameComparison::exact);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session whose controlling terminal is the new one, with this child in front.
    ::setsid();
    const int slave = ::open(side.c_str(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(terminal);
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  result.pid = static_cast<std::uint32_t>(pid);
  const auto deadline = platform::monotonic_now() + std::chrono::minutes(2);
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::monotonic_now());
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the program on the terminal did not end";
      ::kill(-pid, SIGKILL);
      break;
    }
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // every process has closed the terminal
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : platform::no_exit_code;
  return result;
}

// The widest of the pieces of `drawn` between carriage returns and line ends: what a
// line redrawn in place took of the terminal's width at most.
inline std::size_t widest_redraw(const std::string& drawn) {
  std::size_t widest = 0;
  std::size_t start = 0;
  while (start < drawn.size()) {
    std::size_t end = drawn.find_first_of("\r\n", start);
    if (end == std::string::npos) end = drawn.size();
    widest = std::max(widest, end - start);
    start = end + 1;
  }
  return widest;
}

}  // namespace selftest
#endif
