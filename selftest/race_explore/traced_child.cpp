// A product for the tracer's tests: runs a script of steps given as arguments, each
// "VERB" or "VERB:OPERAND[:OPERAND]", through the system calls named here, so that the
// tracer's reports can be compared call by call. NAME is relative to $HOME (or absolute).
//   create:NAME       openat O_CREAT|O_EXCL|O_WRONLY        reopen:NAME  openat O_CREAT|O_WRONLY
//   append:NAME:TEXT  openat O_WRONLY|O_APPEND, then write TEXT
//   read:NAME         openat O_RDONLY                        folder:NAME  openat O_DIRECTORY
//   try:NAME          openat O_RDONLY, whether or not NAME is there
//   rename:FROM:TO    renameat                               unlink:NAME  unlinkat
//   link:FROM:TO      linkat                                 hardlink:FROM:TO  link
//   mkdir:NAME        mkdirat                                rmdir:NAME   rmdir
//   say:TEXT          write TEXT to stdout                   empty        write 0 bytes to it
//   gather:TEXT       writev TEXT to stdout in two pieces
//   fork:NAME         fork a child that does create:NAME, and wait for it
//   thread:NAME       do create:NAME on a new thread, and wait for it
//   uring             io_uring_setup; print "io_uring_setup errno N"
//   untraced          clone with CLONE_UNTRACED; print "clone errno N" (the child, if one
//                     starts, ends at once)
//   untraced3         the same through clone3; print "clone3 errno N"
//   exit:N            end with code N                        signal:N     raise signal N
//   clock:MS          read the clocks through the C library, sleep MS ms, read them again;
//                     print "vdso present|absent" and each clock's difference: "monotonic
//                     NS realtime NS gettimeofday US time S"
//   poll:MS           poll nothing for MS ms; print "polled"
//   stat:NAME         newfstatat                             lstat:NAME   newfstatat, no follow
//   access:NAME       faccessat                              readlink:NAME readlinkat
//   list:NAME         openat O_DIRECTORY, then getdents64 until its end
//   readall:NAME      openat O_RDONLY, then read until the end
//   chmod:NAME        fchmodat 0600                          xattr:NAME   setxattr user.race
//   punch:NAME        openat O_RDWR, fallocate a hole over its first byte
//   flock:NAME        openat O_RDWR, flock LOCK_EX, close     lockf:NAME   the same with F_SETLKW
//   procfd:DIR:NAME   open DIR, unlink /proc/self/fd/N/NAME
//   devfd:DIR:NAME    open DIR, then open /dev/fd/N/NAME for reading
//   bind:NAME         a datagram socket bound at NAME        sendto:NAME  a datagram to NAME
//   reply:NAME        a datagram socket bound at NAME, and one autobound to an abstract
//                     name: a datagram from the second to the first, taken without waiting,
//                     answered to the abstract name, the answer taken without waiting, and
//                     one more receive without waiting that finds nothing
//   inet              connect to 127.0.0.1 port 9
//   shared:NAME       openat O_RDWR, mmap MAP_SHARED          handle:NAME  name_to_handle_at
//   gate:NAME         unlink NAME through the 32-bit call gate (int 0x80)
//   ping              kill(getppid(), 0): a signal to a process outside the product
//   deadline:CLOCK:MS read CLOCK (monotonic or realtime), clock_nanosleep with TIMER_ABSTIME
//                     until it reads MS ms later, and read it again; print "slept NS"
//   onlooker:NAME:MS  a thread spins (under real time, with no system call) until this one
//                     has done create:NAME or MS ms have passed, then does create:NAME.seen
//                     or create:NAME.unseen; this one does create:NAME and waits for it
//   sleeper:MS        a thread sleeps MS ms while this one runs on: once the sleeper is on
//                     its way into its sleep, this one reads its processor time 100 times
//                     (calls that leave it running); print "moved NS", how far the monotonic
//                     clock moved meanwhile, then wait for the sleeper
//   hook-check        nothing (the command the tracer is started for)
//   input             print "ended " or "open " (whether standard input had ended by
//                     then), then read it to its end and print what it held and a line feed
// A step that fails where it should not ends the child with code 100 and a line on stderr.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/io_uring.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

int home_fd = -1;

[[noreturn]] void fail(const std::string& step) {
  std::fprintf(stderr, "traced_child: %s failed: %s\n", step.c_str(), std::strerror(errno));
  std::exit(100);
}

long open_at(const std::string& name, int flags) {
  return ::syscall(SYS_openat, home_fd, name.c_str(), flags | O_CLOEXEC, 0644);
}

void write_out(const std::string& text) {
  if (::syscall(SYS_write, STDOUT_FILENO, text.data(), text.size()) < 0) fail("write");
}

void create(const std::string& name) {
  const long fd = open_at(name, O_CREAT | O_EXCL | O_WRONLY);
  if (fd < 0) fail("create " + name);
  ::close(static_cast<int>(fd));
}

// The four readings the clock step compares: two clocks in ns, gettimeofday in us, time in s.
struct Readings {
  long long monotonic = 0;
  long long realtime = 0;
  long long microseconds = 0;
  long long seconds = 0;
};

Readings read_clocks() {
  Readings readings;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  readings.monotonic = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
  ::clock_gettime(CLOCK_REALTIME, &now);
  readings.realtime = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
  timeval micro{};
  ::gettimeofday(&micro, nullptr);
  readings.microseconds = micro.tv_sec * 1'000'000LL + micro.tv_usec;
  readings.seconds = ::time(nullptr);
  return readings;
}

long long read_clock(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Through the system call itself, so that the C library cannot turn the deadline into a
// length before the tracer sees it.
void deadline_step(const std::string& clock_name, const std::string& milliseconds) {
  const clockid_t clock = clock_name == "realtime" ? CLOCK_REALTIME : CLOCK_MONOTONIC;
  const long long before = read_clock(clock);
  const long long until = before + std::atoll(milliseconds.c_str()) * 1'000'000LL;
  const timespec deadline{static_cast<time_t>(until / 1'000'000'000LL),
                          static_cast<long>(until % 1'000'000'000LL)};
  if (::syscall(SYS_clock_nanosleep, clock, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    fail("deadline");
  }
  write_out("slept " + std::to_string(read_clock(clock) - before) + "\n");
}

void onlooker_step(const std::string& name, const std::string& milliseconds) {
  std::atomic<bool> created{false};
  std::thread onlooker([&] {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::atoi(milliseconds.c_str()));
    while (!created && std::chrono::steady_clock::now() < until) {
    }
    create(name + (created ? ".seen" : ".unseen"));
  });
  create(name);
  created = true;
  onlooker.join();
}

void sleeper_step(const std::string& milliseconds) {
  std::atomic<bool> going_to_sleep{false};
  const long long before = read_clock(CLOCK_MONOTONIC);
  std::thread sleeper([&] {
    going_to_sleep = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(milliseconds.c_str())));
  });
  while (!going_to_sleep) {
  }
  // Each read stops for the tracer, which by the last has long seen the sleeper stop too.
  for (int read = 0; read < 100; ++read) (void)read_clock(CLOCK_THREAD_CPUTIME_ID);
  write_out("moved " + std::to_string(read_clock(CLOCK_MONOTONIC) - before) + "\n");
  sleeper.join();
}

void clock_step(const std::string& milliseconds) {
  const Readings before = read_clocks();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(milliseconds.c_str())));
  const Readings after = read_clocks();
  write_out(std::string("vdso ") + (::getauxval(AT_SYSINFO_EHDR) != 0 ? "present" : "absent") +
            " monotonic " + std::to_string(after.monotonic - before.monotonic) + " realtime " +
            std::to_string(after.realtime - before.realtime) + " gettimeofday " +
            std::to_string(after.microseconds - before.microseconds) + " time " +
            std::to_string(after.seconds - before.seconds) + "\n");
}

// What to do with a step's operands, `a` and `b` (empty when not given).
void run_step(const std::string& verb, const std::string& a, const std::string& b) {
  const std::string step = verb + " " + a;
  if (verb == "create") return create(a);
  if (verb == "try") {
    const long fd = open_at(a, O_RDONLY);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return;
  }
  if (verb == "reopen" || verb == "read" || verb == "folder" || verb == "append") {
    const int flags = verb == "reopen"   ? O_CREAT | O_WRONLY
                      : verb == "folder" ? O_RDONLY | O_DIRECTORY
                      : verb == "append" ? O_WRONLY | O_APPEND
                                         : O_RDONLY;
    const long fd = open_at(a, flags);
    if (fd < 0) fail(step);
    if (verb == "append" && ::syscall(SYS_write, fd, b.data(), b.size()) < 0) fail(step);
    ::close(static_cast<int>(fd));
    return;
  }
  if (verb == "rename") {
    if (::syscall(SYS_renameat, home_fd, a.c_str(), home_fd, b.c_str()) != 0) fail(step);
    return;
  }
  // Linking, removing or making what may or may not be there: the result is not the test's
  // concern.
  if (verb == "link") {
    return (void)::syscall(SYS_linkat, home_fd, a.c_str(), home_fd, b.c_str(), 0);
  }
  if (verb == "hardlink") {
    const std::string home = std::getenv("HOME");
    return (void)::syscall(SYS_link, (home + "/" + a).c_str(), (home + "/" + b).c_str());
  }
  if (verb == "unlink") return (void)::syscall(SYS_unlinkat, home_fd, a.c_str(), 0);
  if (verb == "mkdir") return (void)::syscall(SYS_mkdirat, home_fd, a.c_str(), 0755);
  if (verb == "rmdir") {
    const std::string path = a.starts_with('/') ? a : std::getenv("HOME") + ("/" + a);
    return (void)::syscall(SYS_rmdir, path.c_str());
  }
  if (verb == "say") return write_out(a);
  if (verb == "empty") return write_out("");
  if (verb == "gather") {
    const std::size_t half = a.size() / 2;
    iovec pieces[2] = {{const_cast<char*>(a.data()), half},
                       {const_cast<char*>(a.data()) + half, a.size() - half}};
    if (::syscall(SYS_writev, STDOUT_FILENO, pieces, 2) < 0) fail(step);
    return;
  }
  if (verb == "fork") {
    const pid_t child = ::fork();
    if (child < 0) fail(step);
    if (child == 0) {
      create(a);
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || status != 0) fail(step);
    return;
  }
  if (verb == "thread") return std::thread([&] { create(a); }).join();
  if (verb == "uring") {
    io_uring_params params{};
    const long result = ::syscall(SYS_io_uring_setup, 1, &params);
    write_out("io_uring_setup errno " + std::to_string(result < 0 ? errno : 0) + "\n");
    return;
  }
  if (verb == "untraced" || verb == "untraced3") {
    clone_args args{};
    args.flags = CLONE_UNTRACED;
    args.exit_signal = SIGCHLD;
    const long child = verb == "untraced"
                           ? ::syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0)
                           : ::syscall(SYS_clone3, &args, sizeof(args));
    if (child == 0) ::_exit(0);
    const int error = child < 0 ? errno : 0;
    if (child > 0) ::waitpid(static_cast<pid_t>(child), nullptr, 0);
    write_out(std::string(verb == "untraced" ? "clone" : "clone3") + " errno " +
              std::to_string(error) + "\n");
    return;
  }
  if (verb == "clock") return clock_step(a);
  if (verb == "deadline") return deadline_step(a, b);
  if (verb == "sleeper") return sleeper_step(a);
  if (verb == "onlooker") return onlooker_step(a, b);
  if (verb == "poll") {
    if (::poll(nullptr, 0, std::atoi(a.c_str())) < 0) fail(step);
    return write_out("polled\n");
  }
  const std::string path = a.starts_with('/') ? a : std::getenv("HOME") + ("/" + a);
  if (verb == "stat" || verb == "lstat") {
    struct stat info {};
    (void)::syscall(SYS_newfstatat, home_fd, a.c_str(), &info,
                    verb == "lstat" ? AT_SYMLINK_NOFOLLOW : 0);
    return;
  }
  if (verb == "access") return (void)::syscall(SYS_faccessat, home_fd, a.c_str(), R_OK);
  if (verb == "readlink") {
    char target[256];
    return (void)::syscall(SYS_readlinkat, home_fd, a.c_str(), target, sizeof target);
  }
  if (verb == "list" || verb == "readall") {
    const long fd = open_at(a, verb == "list" ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) fail(step);
    char buffer[64];
    while (::syscall(verb == "list" ? SYS_getdents64 : SYS_read, fd, buffer, sizeof buffer) > 0) {
    }
    ::close(static_cast<int>(fd));
    return;
  }
  if (verb == "chmod") return (void)::syscall(SYS_fchmodat, home_fd, a.c_str(), 0600);
  if (verb == "xattr") return (void)::syscall(SYS_setxattr, path.c_str(), "user.race", "1", 1, 0);
  if (verb == "punch" || verb == "flock" || verb == "lockf" || verb == "shared") {
    const long fd = open_at(a, O_RDWR);
    if (fd < 0) fail(step);
    if (verb == "punch") {
      (void)::syscall(SYS_fallocate, fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1);
    } else if (verb == "flock") {
      if (::syscall(SYS_flock, fd, LOCK_EX) != 0) fail(step);
    } else if (verb == "lockf") {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::syscall(SYS_fcntl, fd, F_SETLKW, &lock) != 0) fail(step);
    } else {
      (void)::syscall(SYS_mmap, nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(static_cast<int>(fd));
    return;
  }
  if (verb == "procfd") {
    const long folder = open_at(a, O_RDONLY | O_DIRECTORY);
    if (folder < 0) fail(step);
    const std::string spelled = "/proc/self/fd/" + std::to_string(folder) + "/" + b;
    (void)::syscall(SYS_unlinkat, AT_FDCWD, spelled.c_str(), 0);
    ::close(static_cast<int>(folder));
    return;
  }
  if (verb == "devfd") {
    // The descriptor's folder through /dev/fd, a link to the process's own /proc/self/fd.
    const long folder = open_at(a, O_RDONLY | O_DIRECTORY);
    if (folder < 0) fail(step);
    const std::string spelled = "/dev/fd/" + std::to_string(folder) + "/" + b;
    const long opened = ::syscall(SYS_openat, AT_FDCWD, spelled.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) fail(step);
    ::close(static_cast<int>(opened));
    ::close(static_cast<int>(folder));
    return;
  }
  if (verb == "bind" || verb == "sendto") {
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (verb == "bind") {
      (void)::syscall(SYS_bind, socket, &address, sizeof address);
    } else {
      (void)::syscall(SYS_sendto, socket, "m", 1, 0, &address, sizeof address);
    }
    ::close(socket);
    return;
  }
  if (verb == "reply") {
    const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const sockaddr_un unnamed{.sun_family = AF_UNIX, .sun_path = {}};
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::bind(client, reinterpret_cast<const sockaddr*>(&unnamed), sizeof(sa_family_t)) != 0 ||
        ::syscall(SYS_sendto, client, "m", 1, 0, &address, sizeof address) != 1) {
      fail(step);
    }
    sockaddr_un sender{};
    socklen_t sender_size = sizeof sender;
    char byte = 0;
    if (::syscall(SYS_recvfrom, server, &byte, 1, MSG_DONTWAIT, &sender, &sender_size) != 1 ||
        ::syscall(SYS_sendto, server, "a", 1, 0, &sender, sender_size) != 1 ||
        ::syscall(SYS_recvfrom, client, &byte, 1, MSG_DONTWAIT, nullptr, nullptr) != 1 ||
        ::syscall(SYS_recvfrom, client, &byte, 1, MSG_DONTWAIT, nullptr, nullptr) != -1) {
      fail(step);
    }
    ::close(server);
    ::close(client);
    return;
  }
  if (verb == "inet") {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::syscall(SYS_connect, socket, &address, sizeof address);
    ::close(socket);
    return;
  }
  if (verb == "handle") {
    alignas(file_handle) unsigned char handle[sizeof(file_handle) + 128] = {};
    reinterpret_cast<file_handle*>(handle)->handle_bytes = 128;
    int mount = 0;
    return (void)::syscall(SYS_name_to_handle_at, home_fd, a.c_str(), handle, &mount, 0);
  }
  if (verb == "gate") {
    // The path where a 32-bit call can reach it: below 4 GiB.
    void* const low = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED) fail(step);
    std::snprintf(static_cast<char*>(low), 4096, "%s", path.c_str());
    long result = 0;
    asm volatile("int $0x80" : "=a"(result) : "a"(10), "b"(low) : "memory");
    return;
  }
  // The product command the tracer is told of; nothing to do here.
  if (verb == "hook-check") return;
  // Standard input as it is at this step: whether it has ended already, and what it holds.
  if (verb == "input") {
    pollfd polled{STDIN_FILENO, POLLIN, 0};
    const bool ended = ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLHUP) != 0;
    write_out(ended ? "ended " : "open ");
    std::string input;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
      input.append(buffer, static_cast<std::size_t>(got));
    }
    return write_out(input + "\n");
  }
  if (verb == "ping") return (void)::syscall(SYS_kill, ::getppid(), 0);
  if (verb == "exit") std::_Exit(std::atoi(a.c_str()));
  if (verb == "signal") {
    ::signal(std::atoi(a.c_str()), SIG_DFL);
    ::raise(std::atoi(a.c_str()));
    fail(step);
  }
  errno = EINVAL;
  fail(step);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) fail("HOME");
  home_fd = ::open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_fd < 0) fail("open HOME");
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const std::size_t first = step.find(':');
    const std::size_t second = first == std::string::npos ? first : step.find(':', first + 1);
    const std::string verb = step.substr(0, first);
    const std::string a =
        first == std::string::npos ? "" : step.substr(first + 1, second - first - 1);
    const std::string b = second == std::string::npos ? "" : step.substr(second + 1);
    run_step(verb, a, b);
  }
  return 0;
}
