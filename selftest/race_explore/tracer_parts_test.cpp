// The tracer's parts: which calls its filter stops, how fields are escaped, how a release
// is read, and how paths and opens are named to the scheduler.
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "race_explore/tracer/filter.h"
#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/watch.h"

namespace race_explore_tests {
namespace {

using race_explore::Watch;

// In a child with no tracer, a call the filter hands to the tracer fails with ENOSYS; the
// child's exit code says which check failed, 0 when none did. Every call stops but the
// listed ones, and those run only on the terms the filter sets.
TEST(TracerFilter, StopsEveryCallButTheListedOnes) {
  ASSERT_EQ(race_explore::prepare_product_filter(false), "");
  // The child's end stops too (it may let a lock go), and with no tracer it cannot exit:
  // it leaves the number of the check that failed (0 when none did), and its own child's
  // id, in memory it shares, and pauses until the test ends it.
  struct Shared {
    std::atomic<int> verdict{-1};
    std::atomic<pid_t> grandchild{0};
  };
  void* const memory =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* const shared = new (memory) Shared;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto leave = [shared](int code) {
      shared->verdict = code;
      for (;;) ::pause();
    };
    if (race_explore::install_product_filter(false) != 0) leave(1);
    const auto stopped = [](long result) { return result == -1 && errno == ENOSYS; };
    if (!stopped(::syscall(SYS_write, STDOUT_FILENO, "", 0))) leave(2);
    if (!stopped(::syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY))) leave(3);
    if (!stopped(::syscall(SYS_renameat2, AT_FDCWD, "/a", AT_FDCWD, "/b", 0))) leave(4);
    if (!stopped(::syscall(SYS_io_uring_setup, 1, nullptr))) leave(5);
    if (::syscall(SYS_sched_yield) != 0) leave(6);
    // Calls on no list stop: a close (it may let a lock go), a read, a call no one models.
    if (!stopped(::syscall(SYS_close, -1))) leave(7);
    if (::syscall(SYS_getpid) <= 0) leave(8);
    // A clone that no tracer would follow stops; a plain fork goes on.
    if (!stopped(::syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0))) leave(9);
    if (!stopped(::syscall(SYS_clone3, nullptr, 0))) leave(10);
    const long forked = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (forked == 0) {
      for (;;) ::pause();
    }
    if (forked < 0) leave(11);
    shared->grandchild = static_cast<pid_t>(forked);
    if (!stopped(::syscall(SYS_read, -1, nullptr, 0))) leave(12);
    if (!stopped(::syscall(SYS_name_to_handle_at, AT_FDCWD, "/", nullptr, nullptr, 0))) leave(13);
    // Private memory runs; a shared mapping stops, to be looked at.
    void* const private_memory =
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (private_memory == MAP_FAILED) leave(14);
    if (!stopped(::syscall(SYS_mmap, nullptr, 4096, PROT_READ, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
      leave(15);
    // A futex on private memory runs; one that may be shared stops.
    int word = 1;
    if (::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) != 0) leave(16);
    if (!stopped(::syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0))) leave(17);
    // A descriptor's own flags run; a lock stops.
    if (::syscall(SYS_fcntl, STDIN_FILENO, F_GETFD) < 0) leave(18);
    struct flock lock {};
    if (!stopped(::syscall(SYS_fcntl, STDIN_FILENO, F_SETLK, &lock))) leave(19);
    // The 32-bit call gate stops too, whatever its call: here getpid's number there.
    long result = 0;
    asm volatile("int $0x80" : "=a"(result) : "a"(20) : "memory");
    if (result != -ENOSYS) leave(20);
    leave(0);
  }
  // The bound only keeps a broken filter from hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shared->verdict == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(shared->verdict, 0);
  ::kill(child, SIGKILL);
  if (shared->grandchild > 0) ::kill(shared->grandchild, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  ::munmap(memory, sizeof(Shared));
}

TEST(TracerProtocol, FieldsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"a\tb", "a\\tb"}, {"a\nb", "a\\nb"}, {"c:\\x", "c:\\\\x"}, {"", ""}};
  for (const auto& [text, escaped] : cases) EXPECT_EQ(race_explore::escape_field(text), escaped);
  EXPECT_EQ(race_explore::op_message(4, 5, {"write", "a\tb", "3"}),
            "op\t4\t5\twrite\ta\\tb\t3\tchange\t");
  // The scheduler reads back each field as it was, and its go is what the tracer reads.
  EXPECT_EQ(
      race_explore::decode_message(race_explore::op_message(4, 5,
                                                            {.call = "read",
                                                             .path = "a\tb\\",
                                                             .detail = "-",
                                                             .reads = true,
                                                             .identities = {"i:1:2", "e:1:3/m"}})),
      (std::vector<std::string>{"op", "4", "5", "read", "a\tb\\", "-", "read", "i:1:2\ne:1:3/m"}));
  EXPECT_EQ(race_explore::split_identities("i:1:2\ne:1:3/m"),
            (std::vector<std::string>{"i:1:2", "e:1:3/m"}));
  const auto changed = race_explore::parse_changed(race_explore::changed_message(7, {"i:1:2"}));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->pid, 7);
  EXPECT_EQ(changed->identities, (std::vector<std::string>{"i:1:2"}));
  EXPECT_EQ(race_explore::parse_go(race_explore::go_message("77")), 77);
  // What the tracer says of a product it cannot control, read back whole.
  EXPECT_EQ(race_explore::decode_message(race_explore::untraceable_message("ptrace refused: x\ty")),
            (std::vector<std::string>{"untraceable", "ptrace refused: x\ty"}));
  EXPECT_EQ(race_explore::escaped_message(9, "clone with CLONE_UNTRACED"),
            "escaped\t9\tclone with CLONE_UNTRACED");
}

TEST(TracerProtocol, OnlyAWellFormedGoReleases) {
  // The refused ones have no digits, a trailing letter, a space for the tab, a negative number and
  // another kind of message.
  const std::pair<std::string, std::optional<pid_t>> cases[] = {
      {"go\t4242", 4242},      {"go\t", std::nullopt},   {"go\t12x", std::nullopt},
      {"go 12", std::nullopt}, {"go\t-3", std::nullopt}, {"stop", std::nullopt}};
  for (const auto& [message, tid] : cases)
    EXPECT_EQ(race_explore::parse_go(message), tid) << message;
}

TEST(TracerProtocol, OnlyAWellFormedTimeSetsTheClock) {
  using Readings = std::pair<std::int64_t, std::int64_t>;
  const auto read = [](const std::string& message) -> std::optional<Readings> {
    const auto now = race_explore::parse_time(message);
    if (!now) return std::nullopt;
    return Readings(now->monotonic, now->realtime);
  };
  // The monotonic reading goes first; the two values differ, so swapping them would show.
  EXPECT_EQ(read(race_explore::time_message({5, 1'700'000'000'000'000'000})),
            Readings(5, 1'700'000'000'000'000'000));
  // In turn: one reading missing, the second empty, a trailing letter, another kind of message,
  // the first empty.
  for (const std::string message : {"time\t5", "time\t5\t", "time\t5\t7x", "go\t5", "time\t\t7"})
    EXPECT_EQ(read(message), std::nullopt) << message;
}

TEST(TracerWatch, PathsAreNamedRelativeToTheHomeOrAbsolutely) {
  const Watch watch{.home = "/h", .folders = {"/w"}};
  // /hx/y begins with the text "/h" but isn't under that folder, so matching has to go by whole
  // path components.
  const std::pair<std::string, std::optional<std::string>> cases[] = {{"/h/.q/m.msg", ".q/m.msg"},
                                                                      {"/h", "."},
                                                                      {"/w/x", "/w/x"},
                                                                      {"/hx/y", std::nullopt},
                                                                      {"/other", std::nullopt}};
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(race_explore::watched_name(watch, path), name) << path;
  }
  // Unlike watched_name, path_name also gives a name to a path outside every watched folder.
  EXPECT_EQ(race_explore::path_name(watch, "/other/z"), "/other/z");
  // The empty pieces between the two colons and after the last one are dropped.
  EXPECT_EQ(race_explore::split_folder_list("/a::/b:"),
            (std::vector<std::filesystem::path>{"/a", "/b"}));
}

TEST(TracerWatch, OnlyTheTracersOwnPipesAreItsStreams) {
  const Watch watch{.home = "/h", .stdout_target = "pipe:[1]", .stderr_target = "pipe:[2]"};
  EXPECT_EQ(race_explore::stream_name(watch, "pipe:[1]"), "<stdout>");
  EXPECT_EQ(race_explore::stream_name(watch, "pipe:[2]"), "<stderr>");
  EXPECT_EQ(race_explore::stream_name(watch, "pipe:[3]"), std::nullopt);
  EXPECT_EQ(race_explore::stream_name(Watch{}, ""), std::nullopt);
}

TEST(TracerWatch, AnOpensDetailFollowsItsFlags) {
  // O_RDONLY is 0 on Linux, so "read" can't be found by testing a bit. The access mode comes
  // first, then create and truncate; O_CLOEXEC adds nothing.
  const std::pair<int, std::string> cases[] = {
      {O_RDONLY, "read"},
      {O_WRONLY | O_CREAT, "write,create"},
      {O_RDWR | O_CREAT | O_TRUNC, "read-write,create,truncate"},
      {O_WRONLY | O_TRUNC | O_CLOEXEC, "write,truncate"}};
  for (const auto& [flags, detail] : cases) EXPECT_EQ(race_explore::open_detail(flags), detail);
}

}  // namespace
}  // namespace race_explore_tests
