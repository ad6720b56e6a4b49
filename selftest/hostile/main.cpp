// A misbehaving product for the project's tests. It stands in front of the stand-in `jox`
// and passes every command on to it, except where HOSTILE_MODE makes it misbehave:
//
//   endless-line      poll: writes more zero bytes than a line keeps to stdout without a
//                     line end before it starts the listener, then goes on writing them for
//                     as long as the listener runs
//   endless-lines     poll: also writes "y" lines to stdout likewise
//   stdout-holder     poll: runs the listener as a child instead of becoming it, and leaves
//                     a sleeping descendant behind that holds stdout open
//   ignore-term       poll: ignores SIGTERM and, once the listener has stopped, sleeps
//   hung-send         send: sleeps without reading its input
//   hung-hook-check   hook-check: sleeps
//   hung-stop         stop: sleeps
//   flood-hook-check  hook-check: runs the real one, then writes HOSTILE_FLOOD_MIB MiB
//                     (default 256) to stdout and as much to stderr at the same time
//   bury-hook-check   hook-check: writes HOSTILE_FLOOD_MIB MiB of lines to stdout, runs the
//                     real one, then writes as much again: what it delivers lies deep
//                     inside a long output
//   wrapper           poll: runs the listener as a child, as a wrapper script would, and
//                     waits for it
//   daemon            poll: leaves a sleeping daemon behind (POSIX: forked twice, in a
//                     session of its own, with the home in its environment), then runs the
//                     listener as a child and waits for it
//   tty-listener      poll: sets the terminal's settings again when its stdin is one (POSIX),
//                     as a program that reads the terminal does, then becomes the listener
//   leave-sleeper     hook-check: runs the real one, then leaves a sleeping process behind,
//                     which records itself before it closes its standard streams (so the
//                     record is there by the time hook-check's output ends)
//   late-duplicate    every command: the stand-in with hook-first,check-then-act added to
//                     JOX_STANDIN_FAULT, so that hook-check prints the queued message
//                     without taking it and lets the listener print it too; poll: runs the
//                     listener with its stdout on a pipe and passes each line on 300 ms after
//                     it read it, as a listener that streams a message only after an
//                     acknowledgement delay; it ends with the listener, dropping what it
//                     still holds
//   exit-before-info  poll: exits with status 3 without starting the listener, leaving a
//                     process behind that writes an info.json 5 s later (so that a caller
//                     still waiting for it by then reads one)
//   killed-before-info  the same, except that poll ends itself by SIGKILL (on Windows it
//                     ends with status 9)
//   closed-streams    poll: closes its standard streams and sleeps: a listener that ignores
//                     the stop and holds none of the program's pipes
//   hook-check-stderr hook-check: writes "jox hook-check: database is locked" to stderr,
//                     then runs the real one
//   restart-streams   poll: the first listener of a name in a home holds back every message
//                     (the stand-in's hook-first, whose turn never comes), one started again
//                     with that name streams as usual; hook-check reads its input and
//                     delivers nothing: a message sent before a restart can only be streamed
//                     by the new listener
//   print-then-hang   hook-check: the first in a home runs the real one (which prints what it
//                     delivers), then sleeps; later ones run the real one
//   untraced-print    poll (POSIX): runs the listener with its stdout on a pipe and hands
//                     each line to a child started with CLONE_UNTRACED to print; where that
//                     start is refused, prints the line itself
//   second-runs-differ  hook-check: counts its runs in HOSTILE_COUNT_DIR (outside the home);
//                     every second one creates hostile-second-run in QEV_HOME first
//   later-runs-differ hook-check: counts its runs likewise; from the HOSTILE_DIFFER_FROM-th
//                     on, each creates hostile-second-run in QEV_HOME first
//
// It starts its children the way a plain wrapper script would: same process group, handles
// inherited, nothing to end them with it. Each process records its id in JOX_STANDIN_RECORD
// as the stand-in does, so a test can see whether one outlived a run. Sleeping lasts ten
// minutes at most, so a failed test leaves nothing behind for long.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "selftest/support/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void record(const std::vector<std::string>& args) {
  const std::string folder = environment("JOX_STANDIN_RECORD");
  if (folder.empty()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  std::string arguments = "[\"hostile\"";
  for (const std::string& arg : args) arguments += ",\"" + arg + "\"";  // plain words only
  arguments += "]";
  const std::string name = std::to_string(ns) + "-hostile-" + std::to_string(pid);
  const std::string draft = folder + "/." + name + ".part";
  if (std::FILE* file = std::fopen(draft.c_str(), "wb")) {
    std::fprintf(file, "{\"pid\":%lu,\"arguments\":%s}\n", pid, arguments.c_str());
    std::fclose(file);
    std::rename(draft.c_str(), (folder + "/" + name + ".json").c_str());
  }
}

[[noreturn]] void sleep_long() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
  std::exit(0);
}

// Writes some of `bytes` to stdout or stderr; how many, 0 when the write failed.
std::size_t write_some(bool to_stderr, std::string_view bytes) {
#ifdef _WIN32
  DWORD done = 0;
  if (!::WriteFile(::GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &done, nullptr)) {
    return 0;
  }
#else
  const ssize_t done = ::write(to_stderr ? 2 : 1, bytes.data(), bytes.size());
  if (done <= 0) return 0;
#endif
  return static_cast<std::size_t>(done);
}

// Writes `bytes` to stdout or stderr until `total` bytes are out (0: forever) or a write
// fails.
void flood(bool to_stderr, const std::string& bytes, unsigned long long total) {
  unsigned long long written = 0;
  while (total == 0 || written < total) {
    const std::size_t done = write_some(to_stderr, bytes);
    if (done == 0) return;
    written += done;
  }
}

// Writes all of `bytes` to stdout, or as much as it can.
void write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t done = write_some(false, bytes);
    if (done == 0) return;
    bytes.remove_prefix(done);
  }
}

#ifdef _WIN32
using Child = HANDLE;

std::wstring widen(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return wide;
}

// Starts `program` with `args`, inheriting this process's handles.
Child start(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const std::string& arg : args) line += L" \"" + widen(arg) + L"\"";  // plain words only
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Wine's failure to start a program at all, and only that, is tried again.
  for (int attempt = 0; !::CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr,
                                          TRUE, 0, nullptr, nullptr, &startup, &started);
       ++attempt) {
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2) {
      std::fprintf(stderr, "hostile: cannot start %s\n", program.c_str());
      std::exit(1);
    }
    std::fprintf(stderr, "%s%s (os error 1359); trying again\n", selftest::wine_start_retry_notice,
                 program.c_str());
  }
  ::CloseHandle(started.hThread);
  return started.hProcess;
}

int wait(Child child) {
  ::WaitForSingleObject(child, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(child, &code);
  return static_cast<int>(code);
}

// Starts `program` as start() does, with its stdout on a new pipe whose read end it gives.
Child start_piped(const std::string& program, const std::vector<std::string>& args, HANDLE& out) {
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&out, &write_end, &inheritable, 0)) std::exit(1);
  // Only the child's end is inherited.
  ::SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const std::string& arg : args) line += L" \"" + widen(arg) + L"\"";  // plain words only
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    std::fprintf(stderr, "hostile: cannot start %s\n", program.c_str());
    std::exit(1);
  }
  ::CloseHandle(write_end);
  ::CloseHandle(started.hThread);
  return started.hProcess;
}

// Reads some bytes of `from`; 0 at its end or on an error.
std::size_t read_some(HANDLE from, char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(from, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
  return got;
}

void set_environment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

[[noreturn]] void end_by_signal() {
  ::TerminateProcess(::GetCurrentProcess(), 9);
  std::_Exit(9);
}

void ignore_terminate_signal() {}

void close_standard_streams() {
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::CloseHandle(::GetStdHandle(stream));
  }
}

void touch_terminal() {}

std::string own_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string narrow(length * 3 + 1, '\0');
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), narrow.data(),
                                         static_cast<int>(narrow.size()), nullptr, nullptr);
  narrow.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return narrow;
}

// A sleeper left behind; Windows keeps it in the program's job all the same.
void start_daemon() { start(own_path(), {"--sleep-detached"}); }
#else
using Child = pid_t;

Child start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "hostile: cannot start %s\n", program.c_str());
    std::exit(1);
  }
  return pid;
}

int wait(Child child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Starts `program` as start() does, with its stdout on a new pipe whose read end it gives.
Child start_piped(const std::string& program, const std::vector<std::string>& args, int& out) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, ends[0]);
  ::posix_spawn_file_actions_addclose(&actions, ends[1]);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "hostile: cannot start %s\n", program.c_str());
    std::exit(1);
  }
  ::close(ends[1]);
  out = ends[0];
  return pid;
}

// Reads some bytes of `from`; 0 at its end or on an error.
std::size_t read_some(int from, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(from, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;  // interrupted reads are tried again
  }
}

void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

[[noreturn]] void end_by_signal() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(9);
}

void ignore_terminate_signal() { ::signal(SIGTERM, SIG_IGN); }

void close_standard_streams() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stream);
}

// Sets the terminal's settings to what they are: for a process in the background of the
// terminal's session, job control stops it here (SIGTTOU).
void touch_terminal() {
  termios settings{};
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &settings) == 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }
}

std::string own_path() { return "/proc/self/exe"; }

// Starts a sleeper (`--sleep-detached`) as a daemon is started: forked twice, the process
// between in a session of its own and ended at once, so that the sleeper is in no group
// nor session of this process's, and no longer its descendant.
void start_daemon() {
  const pid_t between = ::fork();
  if (between < 0) std::exit(1);
  if (between == 0) {
    ::setsid();
    if (::fork() == 0) {
      char* const argv[] = {const_cast<char*>("/proc/self/exe"),
                            const_cast<char*>("--sleep-detached"), nullptr};
      ::execv(argv[0], argv);
    }
    std::_Exit(0);
  }
  (void)wait(between);
}

// The untraced-print listener: the real one with its stdout on a pipe, each line printed
// by a child that no tracer follows (or by this process, where that child is refused).
[[noreturn]] void relay_untraced(const std::string& real, const std::vector<std::string>& args) {
  int out = -1;
  const Child listener = start_piped(real, args, out);
  std::string pending;
  char buffer[4096];
  for (std::size_t got; (got = read_some(out, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, got);
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      const long printer = ::syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0);
      if (printer == 0) {
        write_stdout(line);
        std::_Exit(0);
      }
      if (printer < 0) {
        write_stdout(line);
      } else {
        ::waitpid(static_cast<pid_t>(printer), nullptr, 0);
      }
    }
  }
  std::_Exit(wait(listener));
}
#endif

#ifdef _WIN32
using Stream = HANDLE;
#else
using Stream = int;
#endif

// How long the late-duplicate listener holds each line before it passes it on.
constexpr auto late_line_delay = std::chrono::milliseconds(300);

// The late-duplicate listener: the real one with its stdout on a pipe, each line of it
// written out late_line_delay after it was read. Ends as soon as the listener's output
// ends, with the listener's exit code: a line still held then is never written, as a
// listener stopped before its acknowledgement delay never streams the message.
[[noreturn]] void relay_late(const std::string& real, const std::vector<std::string>& args) {
  struct Held {
    std::chrono::steady_clock::time_point due;
    std::string line;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Held> held;
  Stream out{};
  const Child listener = start_piped(real, args, out);
  // Lines are due in the order they were read, so the writer waits for the first only.
  auto writer = platform::Thread::start({}, [&] {
    for (;;) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&held] { return !held.empty(); });
      const auto due = held.front().due;
      guard.unlock();
      std::this_thread::sleep_until(due);
      guard.lock();
      const std::string line = std::move(held.front().line);
      held.pop_front();
      guard.unlock();
      write_stdout(line);
    }
  });
  if (!writer) std::_Exit(1);
  writer->detach();
  std::string pending;
  char buffer[4096];
  for (std::size_t got; (got = read_some(out, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, got);
    const auto read_at = std::chrono::steady_clock::now();
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::lock_guard<std::mutex> guard(lock);
      held.push_back({read_at + late_line_delay, pending.substr(0, end + 1)});
      pending.erase(0, end + 1);
      changed.notify_one();
    }
  }
  std::_Exit(wait(listener));
}

// What the exit-before-info modes leave behind: writes a valid info.json for the listener
// `name` 5 s after its start, having closed its standard streams first. (Given the name,
// not the folder: a record holds plain words only.)
[[noreturn]] void write_info_later(const std::string& name) {
  const std::string folder = environment("QEV_HOME") + "/joxery/" + name;
  close_standard_streams();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (std::FILE* file = std::fopen((folder + "/info.json").c_str(), "wb")) {
    std::fputs("{\"session_id\":\"sess_written_late\"}\n", file);
    std::fclose(file);
  }
  sleep_long();
}

// Whether this is the first time `what` happens in the run's home: leaves a mark in
// QEV_HOME that later calls see.
bool first_in_home(const std::string& what) {
  const std::filesystem::path folder = environment("QEV_HOME");
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path mark = folder / ("hostile-" + what);
  if (std::filesystem::exists(mark, ignored)) return false;
  if (std::FILE* file = std::fopen(mark.string().c_str(), "wb")) std::fclose(file);
  return true;
}

// The number of this call of this function across runs, from 1: counts them in a file in
// HOSTILE_COUNT_DIR, which outlives each run's home.
unsigned long run_number() {
  const std::filesystem::path counter =
      std::filesystem::path(environment("HOSTILE_COUNT_DIR")) / "runs";
  unsigned long runs = 0;
  if (std::FILE* file = std::fopen(counter.string().c_str(), "rb")) {
    if (std::fscanf(file, "%lu", &runs) != 1) runs = 0;
    std::fclose(file);
  }
  ++runs;
  if (std::FILE* file = std::fopen(counter.string().c_str(), "wb")) {
    std::fprintf(file, "%lu\n", runs);
    std::fclose(file);
  }
  return runs;
}

// Reads standard input to its end and drops it.
void drain_stdin() {
  char sink[4096];
  while (std::fread(sink, 1, sizeof sink, stdin) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  record(args);
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--sleep") sleep_long();
  if (command == "--sleep-detached") {
    close_standard_streams();
    sleep_long();
  }
  if (command == "--write-info-later" && args.size() == 2) write_info_later(args[1]);
  const std::string mode = environment("HOSTILE_MODE");
  const std::string real = JOX_STANDIN_PATH;
  if (mode == "late-duplicate") {
    const std::string faults = environment("JOX_STANDIN_FAULT");
    set_environment("JOX_STANDIN_FAULT",
                    faults + (faults.empty() ? "" : ",") + "hook-first,check-then-act");
    if (command == "poll") relay_late(real, args);
  }
  if (mode == "restart-streams") {
    if (command == "hook-check") {
      drain_stdin();
      return 0;
    }
    if (command == "poll" && args.size() > 1 && first_in_home("poll-" + args[1])) {
      const std::string faults = environment("JOX_STANDIN_FAULT");
      set_environment("JOX_STANDIN_FAULT", faults + (faults.empty() ? "" : ",") + "hook-first");
    }
  }
#ifndef _WIN32
  if (mode == "untraced-print" && command == "poll") relay_untraced(real, args);
#endif
  const bool differs =
      command == "hook-check" &&
      ((mode == "second-runs-differ" && run_number() % 2 == 0) ||
       (mode == "later-runs-differ" &&
        run_number() >= std::strtoul(environment("HOSTILE_DIFFER_FROM").c_str(), nullptr, 10)));
  if (differs) {
    const std::filesystem::path mark =
        std::filesystem::path(environment("QEV_HOME")) / "hostile-second-run";
    if (std::FILE* file = std::fopen(mark.string().c_str(), "wb")) std::fclose(file);
  }
  if (mode == "print-then-hang" && command == "hook-check" && first_in_home("hook-check")) {
    wait(start(real, args));
    std::fflush(stdout);
    sleep_long();
  }
  const std::string flood_mib = environment("HOSTILE_FLOOD_MIB");
  const unsigned long long flood_size =
      (flood_mib.empty() ? 256ull : std::strtoull(flood_mib.c_str(), nullptr, 10)) * 1024 * 1024;

  if (command == "poll") {
    if (mode == "endless-line" || mode == "endless-lines") {
      std::string chunk(64 * 1024, '\0');
      if (mode == "endless-lines") {
        for (std::size_t i = 0; i < chunk.size(); i += 2) chunk.replace(i, 2, "y\n");
      } else {
        // The line is past what the reader keeps before the listener can write the token,
        // whatever the timing: the token falls into the part that is cut.
        flood(false, chunk, 1024 * 1024 + chunk.size());
      }
      const Child listener = start(real, args);
      auto writer = platform::Thread::start({}, [chunk] { flood(false, chunk, 0); });
      if (!writer) std::_Exit(1);
      writer->detach();
      std::_Exit(wait(listener));
    }
    if (mode == "stdout-holder") {
      const Child listener = start(real, args);
      start(own_path(), {"--sleep"});
      return wait(listener);
    }
    if (mode == "wrapper") return wait(start(real, args));
    if (mode == "daemon") {
      start_daemon();
      return wait(start(real, args));
    }
    if (mode == "tty-listener") {
      touch_terminal();
      return wait(start(real, args));
    }
    if ((mode == "exit-before-info" || mode == "killed-before-info") && args.size() > 1) {
      start(own_path(), {"--write-info-later", args[1]});
      if (mode == "killed-before-info") end_by_signal();
      return 3;
    }
    if (mode == "closed-streams") {
      close_standard_streams();
      sleep_long();
    }
    if (mode == "ignore-term") {
      ignore_terminate_signal();
      wait(start(real, args));
      sleep_long();
    }
  }
  if ((mode == "hung-send" && command == "send") ||
      (mode == "hung-hook-check" && command == "hook-check") ||
      (mode == "hung-stop" && command == "stop")) {
    sleep_long();
  }
  if (mode == "leave-sleeper" && command == "hook-check") {
    const int code = wait(start(real, args));
    start(own_path(), {"--sleep-detached"});
    return code;
  }
  if (mode == "hook-check-stderr" && command == "hook-check") {
    write_some(true, "jox hook-check: database is locked\n");
    return wait(start(real, args));
  }
  if (mode == "bury-hook-check" && command == "hook-check") {
    std::string lines(64 * 1024, 'b');
    for (std::size_t i = 63; i < lines.size(); i += 64) lines[i] = '\n';
    flood(false, lines, flood_size);
    const int code = wait(start(real, args));
    flood(false, lines, flood_size);
    return code;
  }
  if (mode == "flood-hook-check" && command == "hook-check") {
    std::fflush(stdout);
    const int code = wait(start(real, args));
    auto other = platform::Thread::start(
        {}, [flood_size] { flood(true, std::string(64 * 1024, 'e'), flood_size); });
    if (!other) return 1;
    flood(false, std::string(64 * 1024, 'o'), flood_size);
    (void)other->join();
    return code;
  }
  return wait(start(real, args));
}
