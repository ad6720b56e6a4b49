// A purpose-built child for the process tests. The first argument picks what it does:
//   args              print each further argument as "<length>:<bytes>\n"
//   env NAME...       print "NAME=value\n" or "NAME unset\n" for each name
//   cat               copy standard input to standard output
//   echo              copy standard input to standard output chunk by chunk, as it comes
//   read-chunk-then-sleep N
//                     read N bytes of standard input, print "read N", then sleep
//   flood N           write N bytes to stdout and N to stderr, alternating 4 KiB chunks
//   exit N            exit with code N
//   sleep             sleep until killed (ten minutes at most, so a failed test leaves no
//                     process behind for long)
//   sleep-with-child  start a sleeping copy of itself that shares its standard streams, as
//                     a plain wrapper would, then sleep
//   beside MODE...    start a copy of itself running MODE... that shares its standard
//                     streams and, on POSIX, its process group, then sleep
//   start-on-ended-thread
//                     start an echoing copy of itself from a thread that then ends; once the
//                     thread is gone, send the copy a line and print "<copy's id> answered" if
//                     it comes back ("<id> silent" if not), then end as kill-self does
//   tick FILE [FILE2] append a byte to FILE every millisecond (ten minutes at most); with
//                     FILE2, first start a copy of itself ticking FILE2, in its group
//   kill-self         end by a signal (POSIX) or by TerminateProcess with code 9 (Windows)
//   code-page         print "output code page N" for the console's (Windows only)
//   interrupt HOW     handle interruptions, then raise SIGTERM at itself (POSIX only); HOW
//                     is "plain" (nothing to clean up), "cleanup" (a clean-up that prints
//                     "cleaned" is registered) or "ignored" (SIGTERM ignored from the
//                     start); prints "survived" if it lives on
//   interrupt-at-exit handle interruptions with a clean-up that prints "cleaned"
//                     registered, return from main, and raise SIGTERM at itself once the
//                     program's static objects are gone (POSIX only)
//   start-without-std-streams
//                     close the standard streams, then start a program that does not exist
//                     with its stdout on the null device; exit 0 if the start failed, 1 if
//                     it was taken for a start (POSIX only)
//   open-files        print what each open descriptor names, one per line (Linux only)
//   vfork-held [outside]
//                     vfork a helper that prints "held", then waits for a byte (or the end)
//                     on standard input and exits, so that this process waits inside vfork
//                     meanwhile; prints "released" once the helper has ended. With "outside"
//                     the helper first leaves the group and session (POSIX only)
//   spawn-loop FILE   append a byte to FILE, start "exit 0" by posix_spawn (a vfork on
//                     Linux) and wait for it, over and over (ten minutes at most; POSIX only)
//   temp-tree LINKED  make a temporary directory holding a file, a folder with files and a
//                     link to LINKED; print its path, then sleep
//   write-to-gone-reader [quiet]
//                     write to a pipe whose read end is closed, after turning the broken-pipe
//                     signal off when "quiet" is given; prints "write failed" if the write
//                     fails
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "platform/thread.h"
#include "selftest/support/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
extern char** environ;
#endif

namespace {

unsigned long long number(const std::string& text) {
  unsigned long long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void kill_self() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 9);
#else
  ::raise(SIGKILL);
#endif
}

// Starts this program again with `arguments` (none with a quote or a line break), sharing
// every inheritable handle and, on POSIX, the process group.
bool start_copy(std::vector<std::string> arguments) {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  std::string narrow = "child";
  for (const std::string& argument : arguments) narrow += " \"" + argument + "\"";
  std::wstring line(narrow.size() + 1, L'\0');
  line.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, narrow.c_str(), -1, line.data(), static_cast<int>(line.size()))));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Wine's failure to start a program at all, and only that, is tried again.
  for (int attempt = 0; !::CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &started);
       ++attempt) {
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2) return false;
    std::fprintf(stderr, "%sa copy of itself (os error 1359); trying again\n",
                 selftest::wine_start_retry_notice);
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
#else
  arguments.insert(arguments.begin(), "child");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0;
#endif
}

// The path of this program, to start it again by Process::start.
std::string own_path() {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string narrow(static_cast<std::size_t>(length) * 3 + 1, '\0');
  narrow.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), narrow.data(),
                            static_cast<int>(narrow.size()), nullptr, nullptr)));
  return narrow;
#else
  return "/proc/self/exe";
#endif
}

void sleep_long() { std::this_thread::sleep_for(std::chrono::minutes(10)); }

// Reads what standard input has, up to `size` bytes, with no buffering between: 0 at its end
// (or on an error).
std::size_t read_input_some(char* buffer, std::size_t size) {
#ifdef _WIN32
  DWORD got = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &got,
                  nullptr)) {
    return 0;
  }
  return got;
#else
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
#endif
}

// Starts an echoing copy of this program from a thread that then ends, and asks the copy
// for an answer once the thread is gone: a child that dies with the thread that started
// it answers nothing. Prints what it found, then this program ends as a killed one.
int start_on_ended_thread() {
  platform::ignore_broken_pipe_signal();  // an echo that has gone fails the write instead
  std::optional<platform::Process> echo;
  std::uint64_t starter = 0;
  auto thread = platform::Thread::start({.name = "starter"}, [&] {
    starter = platform::current_thread_id();
    auto started = platform::Process::start({.program = own_path(),
                                             .arguments = {"echo"},
                                             .stdin_mode = platform::Stdio::pipe,
                                             .stdout_mode = platform::Stdio::pipe,
                                             .stderr_mode = platform::Stdio::null_device});
    if (started) echo.emplace(std::move(*started));
  });
  if (!thread || thread->join() || !echo) return 101;
#ifdef __linux__
  // The join returns as the thread leaves, a moment before the kernel has let go of it and
  // given its children to another thread: once it is gone from /proc, whatever its end does
  // to its children has been done.
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(starter);
  for (int waited = 0; std::filesystem::exists(task); ++waited) {
    if (waited == 60'000) return 102;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#endif
  (void)starter;
  const std::string line = "are you there\n";
  std::string answer;
  if (!echo->stdin_pipe().write_all(line)) {
    char buffer[64];
    while (answer.size() < line.size()) {
      auto got = echo->stdout_pipe().read_some(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      answer.append(buffer, *got);
    }
  }
  std::printf("%u %s\n", echo->id(), answer == line ? "answered" : "silent");
  std::fflush(stdout);
  kill_self();
  return 103;
}

#ifndef _WIN32
// Made before every ordinary static object of this program, so released after all of them:
// its release is about the latest moment of a normal end at which a signal can still come.
// The signal is handled on another thread, while the normal end goes on from here.
struct LateSignal {
  bool armed = false;
  ~LateSignal() {
    if (armed) ::raise(SIGTERM);
  }
};
__attribute__((init_priority(102))) LateSignal late_signal;
#endif

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      std::printf("%zu:%s\n", args[i].size(), args[i].c_str());
    }
  } else if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto value = platform::get_environment_variable(args[i]);
      if (value) {
        std::printf("%s=%s\n", args[i].c_str(), value->c_str());
      } else {
        std::printf("%s unset\n", args[i].c_str());
      }
    }
  } else if (mode == "cat") {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      std::fwrite(buffer, 1, got, stdout);
    }
  } else if (mode == "echo") {
    char buffer[4096];
    for (std::size_t got; (got = read_input_some(buffer, sizeof buffer)) > 0;) {
      std::fwrite(buffer, 1, got, stdout);
      std::fflush(stdout);
    }
  } else if (mode == "read-chunk-then-sleep" && args.size() == 3) {
    std::vector<char> chunk(static_cast<std::size_t>(number(args[2])));
    std::size_t have = 0;
    for (std::size_t got = 1; have < chunk.size() && got > 0; have += got) {
      got = read_input_some(chunk.data() + have, chunk.size() - have);
    }
    std::printf("read %zu\n", have);
    std::fflush(stdout);
    sleep_long();
  } else if (mode == "flood" && args.size() == 3) {
    const std::string chunk(4096, 'x');
    for (unsigned long long left = number(args[2]); left > 0;) {
      const std::size_t size = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      std::fwrite(chunk.data(), 1, size, stdout);
      std::fflush(stdout);
      std::fwrite(chunk.data(), 1, size, stderr);
      std::fflush(stderr);
      left -= size;
    }
  } else if (mode == "exit" && args.size() == 3) {
    return static_cast<int>(number(args[2]));
  } else if (mode == "sleep") {
    sleep_long();
  } else if (mode == "temp-tree" && args.size() == 3) {
    auto dir = platform::TempDir::create();
    if (!dir) return 101;
    const std::filesystem::path& root = dir->path();
    std::error_code error;
    std::filesystem::create_directories(root / "queue" / "deeper", error);
    for (const auto& file :
         {root / "info.json", root / "queue" / "a.msg", root / "queue" / "deeper" / "b"}) {
      if (error || platform::write_file(file, "x")) return 101;
    }
    std::filesystem::create_symlink(args[2], root / "queue" / "link", error);
    if (error) return 101;
    std::printf("%s\n", root.string().c_str());
    std::fflush(stdout);
    sleep_long();
  } else if (mode == "sleep-with-child") {
    if (!start_copy({"sleep"})) return 101;
    sleep_long();
  } else if (mode == "beside" && args.size() >= 3) {
    if (!start_copy({args.begin() + 2, args.end()})) return 101;
    sleep_long();
  } else if (mode == "start-on-ended-thread") {
    return start_on_ended_thread();
  } else if (mode == "tick" && (args.size() == 3 || args.size() == 4)) {
    if (args.size() == 4 && !start_copy({"tick", args[3]})) return 101;
    std::FILE* file = std::fopen(args[2].c_str(), "ab");
    if (file == nullptr) return 102;
    for (int tick = 0; tick < 600'000; ++tick) {
      std::fputc('.', file);
      std::fflush(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (mode == "kill-self") {
    kill_self();
  } else if (mode == "write-to-gone-reader") {
    if (args.size() == 3 && args[2] == "quiet") platform::ignore_broken_pipe_signal();
    auto pipe = platform::make_pipe();
    if (!pipe) return 101;
    pipe->read_end.close();
    if (pipe->write_end.write_all("lost\n")) std::printf("write failed\n");
#ifdef _WIN32
  } else if (mode == "code-page") {
    std::printf("output code page %u\n", ::GetConsoleOutputCP());
#else
  } else if (mode == "interrupt" && args.size() == 3) {
    if (args[2] == "ignored") ::signal(SIGTERM, SIG_IGN);
    if (platform::handle_interruptions()) return 102;
    std::optional<platform::InterruptCleanup> cleanup;
    if (args[2] != "plain") cleanup.emplace([] { (void)!::write(1, "cleaned\n", 8); });
    ::raise(SIGTERM);
    // With a clean-up the signal is handled on another thread, which ends the process.
    if (args[2] == "cleanup") sleep_long();
    std::printf("survived\n");
  } else if (mode == "interrupt-at-exit") {
    if (platform::handle_interruptions()) return 102;
    // Registered for good: the end of the program finds it still registered.
    static const platform::InterruptCleanup* const kept =
        new platform::InterruptCleanup([] { (void)!::write(1, "cleaned\n", 8); });
    (void)kept;
    late_signal.armed = true;
    return 0;
  } else if (mode == "start-without-std-streams") {
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    auto started = platform::Process::start(
        {.program = "/nonexistent/program", .stdout_mode = platform::Stdio::null_device});
    return started ? 1 : 0;
  } else if (mode == "vfork-held" && (args.size() == 2 || args.size() == 3)) {
    // The helper shares this process's memory until it exits: it makes system calls only,
    // and what it reads is kept off the stack.
    static bool outside = false;
    static char byte = 0;
    outside = args.size() == 3 && args[2] == "outside";
    const pid_t helper = ::vfork();
    if (helper == 0) {
      if (outside) ::setsid();
      (void)!::write(STDOUT_FILENO, "held\n", 5);
      while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    if (helper < 0) return 101;
    ::waitpid(helper, nullptr, 0);
    std::printf("released\n");
  } else if (mode == "spawn-loop" && args.size() == 3) {
    std::FILE* file = std::fopen(args[2].c_str(), "ab");
    if (file == nullptr) return 102;
    std::string self = own_path();
    std::string name = "child", exit = "exit", zero = "0";
    char* helper_argv[] = {name.data(), exit.data(), zero.data(), nullptr};
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < end) {
      std::fputc('.', file);
      std::fflush(file);
      pid_t helper = 0;
      if (::posix_spawn(&helper, self.c_str(), nullptr, nullptr, helper_argv, environ) != 0) {
        return 101;
      }
      ::waitpid(helper, nullptr, 0);
    }
#ifdef __linux__
  } else if (mode == "open-files") {
    for (int fd = 0; fd < 1024; ++fd) {
      char target[4096];
      const ssize_t length =
          ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
      if (length > 0) std::printf("%.*s\n", static_cast<int>(length), target);
    }
#endif
#endif
  } else {
    return 100;
  }
  return 0;
}
