// Running the stand-in under a shell, for JOX_STANDIN_WRAPPED.
#include "standin/wrapped.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"

#if defined(__linux__)
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace standin {

// Replaces this process by a shell that starts the same program again, and returns only when no
// wrapping is asked for or it failed. It runs before main reads input or writes a record, so the
// child alone does both.
std::optional<int> run_wrapped_if_asked(int argc, char** argv) {
  const auto wrapped = platform::get_environment_variable("JOX_STANDIN_WRAPPED");
  if (!wrapped || wrapped->empty()) return std::nullopt;
#if defined(__linux__)
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) {
    std::fprintf(stderr, "jox: cannot find its own program for JOX_STANDIN_WRAPPED: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // readlink adds no terminator, so its count sets the length.
  self.resize(static_cast<std::size_t>(length));
  // The child is the stand-in itself, not wrapped again.
  ::unsetenv("JOX_STANDIN_WRAPPED");
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string script = "\"$0\" \"$@\"; exit $?";
  // The shell takes the word after the script as $0 and the rest as "$@"; the quotes keep
  // arguments with spaces whole.
  std::vector<char*> arguments{shell.data(), option.data(), script.data(), self.data()};
  for (int at = 1; at < argc; ++at) arguments.push_back(argv[at]);
  arguments.push_back(nullptr);
  ::execv(shell.c_str(), arguments.data());
  // Reached only on failure, as a successful execv does not return.
  std::fprintf(stderr, "jox: cannot run %s for JOX_STANDIN_WRAPPED: %s\n", shell.c_str(),
               std::strerror(errno));
  return 1;
#else
  (void)argc;
  (void)argv;
  std::fputs("jox: JOX_STANDIN_WRAPPED is for Linux only\n", stderr);
  return 2;
#endif
}

}  // namespace standin
