// race_explore against products written as real ones are (selftest/products): a duplicate
// made through calls the explorer models is found and named by its racing pair, one made
// through calls it cannot hold gets no verdict naming the call, and the correct variant
// keeps the guarantee with hook-check delivering in some schedule.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "selftest/platform/child_process.h"

namespace {

namespace fs = std::filesystem;

struct Explored {
  std::int32_t status = -1;
  std::string out;
  std::string err;
};

// One exploration: race_explore built against a product, with the variables that pick its
// variant.
struct Exploration {
  const char* program;
  std::vector<platform::EnvSetting> environment;
  std::vector<std::string> arguments{"--jobs", "2"};
};

Explored explore(Exploration exploration) {
  // LeakSanitizer cannot run in a traced process: the leak check is left out of the runs.
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    exploration.environment.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  const selftest::Finished finished =
      selftest::run({.program = exploration.program,
                     .arguments = std::move(exploration.arguments),
                     .environment = std::move(exploration.environment),
                     .stdin_mode = platform::Stdio::null_device,
                     .stdout_mode = platform::Stdio::pipe,
                     .stderr_mode = platform::Stdio::pipe});
  return {finished.exit_code, finished.out, finished.err};
}

Exploration mechanism(const std::string& name, bool correct) {
  return {RACE_EXPLORE_MECHANISMS_PATH,
          {{"JOX_MECHANISM", name}, {"JOX_MECHANISM_CORRECT", correct ? "1" : ""}}};
}

// Whether this build runs under a sanitizer, whose tracer is several times slower: the
// whole explorations run in the plain build, the refusals in every build.
bool sanitized() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Why the file system of the runs' homes (the system's temporary folder) cannot hold the
// xattr mechanism's mark, if it cannot.
std::optional<std::string> no_user_attributes() {
  const fs::path probe =
      fs::temp_directory_path() / ("race_explore_xattr_probe." + std::to_string(::getpid()));
  if (platform::write_file(probe, "")) return "cannot write " + probe.string();
  const int set = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0);
  const int error = errno;
  fs::remove(probe);
  if (set == 0) return std::nullopt;
  return "the file system of " + probe.parent_path().string() +
         " refuses user extended attributes: " + std::strerror(error);
}

// A claim the explorer cannot hold at each step leaves the run without a verdict, and the
// report names the call: an unlink through the 32-bit call gate, a store through a
// shared mapping of the message, SQLite's write-ahead log, whose index is such a mapping.
TEST(RaceExploreProducts, ACallItCannotHoldGetsNoVerdictNamingIt) {
  const struct {
    const char* what;
    Exploration exploration;
    const char* named;
  } cases[] = {
      {"int80", mechanism("int80", false),
       "listener made a call through the 32-bit call gate (int 0x80), which the "
       "explorer cannot read as an x86-64 call"},
      {"mmap", mechanism("mmap", false),
       "listener called `mmap` (a shared mapping of `.qev/joxery/"},
      {"sqlite in write-ahead-log mode",
       {RACE_EXPLORE_SQLITE_PATH, {{"JOX_SQLITE_WAL", "1"}, {"JOX_MECHANISM_CORRECT", "1"}}},
       "listener called `mmap` (a shared mapping of `.qev/jox.db-shm`), which the explorer "
       "does not model"},
  };
  for (const auto& one : cases) {
    const Explored found = explore(one.exploration);
    EXPECT_EQ(found.status, 2) << one.what << "\n" << found.out << found.err;
    EXPECT_NE(found.err.find(one.named), std::string::npos) << one.what << "\n" << found.err;
    EXPECT_EQ(found.out.find("exactly once"), std::string::npos) << found.out;
  }
}

// Every mechanism by which a product checks that a message is pending and claims it: the
// check-then-act duplicate is found (101) and named by a racing pair on the mechanism's
// object, and the correct variant keeps the guarantee (0) with hook-check delivering in
// some schedule. The explorations are mostly waits for quiet, so several run at once.
TEST(RaceExploreProducts, EveryMechanismsDuplicateIsFoundAndItsCorrectClaimKeepsTheGuarantee) {
  if (sanitized()) GTEST_SKIP() << "the explorations of the products run in the plain build";
  struct Case {
    std::string what;
    Exploration exploration;
    // For the check-then-act variant: what a racing pair's line holds.
    std::string pair;
    bool correct = false;
  };
  const std::string queued = ".qev/joxery/<listener>/queue/1.msg";
  const struct {
    const char* name;
    std::string pair;
  } mechanisms[] = {
      {"unlink", "`unlink(" + queued + ")` before listener `unlink(" + queued + ")`"},
      {"punch", "`fallocate(" + queued + ")` before listener `fallocate(" + queued + ")`"},
      {"xattr", "`fsetxattr(" + queued + ")` before listener `fsetxattr(" + queued + ")`"},
      {"worker", "`unlink(" + queued + ")` before listener L/1 `unlink(" + queued + ")`"},
      {"thread", "`unlink(" + queued + ")` before listener `unlink(" + queued + ")`"},
      {"socket", "`unlink(" + queued + ")` before listener `unlink(" + queued + ")`"},
      {"procfd", "`unlink(" + queued + ")` before listener `unlink(" + queued + ")`"},
      {"stat", "`unlink(" + queued + ")` before listener `unlink(" + queued + ")`"},
      {"flock",
       "`flock(.qev/joxery/<listener>/locks/1.lock, unlock)` before listener "
       "`flock(.qev/joxery/<listener>/locks/1.lock, exclusive)`"},
      {"fcntl", "before listener `fcntl(.qev/joxery/<listener>/locks/1.lock, F_SETLKW,write)`"},
      {"listing", "`rename(" + queued + ", .qev/joxery/<listener>/claimed/"},
  };
  const std::optional<std::string> attributes = no_user_attributes();
  std::vector<Case> cases;
  for (const auto& one : mechanisms) {
    if (attributes && std::string(one.name) == "xattr") continue;
    for (const bool correct : {false, true}) {
      cases.push_back({std::string(one.name) + (correct ? " (correct)" : ""),
                       mechanism(one.name, correct), one.pair, correct});
    }
  }
  const std::string claimed =
      "`openat(.qev/joxery/<listener>/claimed/<id-2>, write,create,truncate)` before listener "
      "`openat(.qev/joxery/<listener>/claimed/<id-2>, write,create,truncate)`";
  const struct {
    const char* name;
    const char* program;
    std::string pair;
    // Whether the product names its messages by a random uuid in hex.
    bool random_names = false;
  } scripts[] = {
      {"bash", RACE_EXPLORE_CHECKTHENACT_PATH,
       "`unlinkat(.qev/joxery/<listener>/queue/<id-3>.msg)` before listener L/"},
      {"python poller", RACE_EXPLORE_POLLER_PATH, claimed},
      {"python poller, random names", RACE_EXPLORE_POLLER_PATH, claimed, true},
  };
  for (const auto& one : scripts) {
    for (const bool correct : {false, true}) {
      cases.push_back({std::string(one.name) + (correct ? " (correct)" : ""),
                       {one.program,
                        {{"JOX_MECHANISM_CORRECT", correct ? "1" : ""},
                         {"JOX_NAMES_RANDOM", one.random_names ? "1" : ""}}},
                       one.pair,
                       correct});
    }
  }
  // Six at a time: each holds two schedules at once, and waits most of its time.
  constexpr std::size_t at_once = 6;
  std::deque<std::pair<const Case*, std::future<Explored>>> running;
  const auto check = [](const Case& one, const Explored& found) {
    if (one.correct) {
      EXPECT_EQ(found.status, 0) << one.what << "\n" << found.out << found.err;
      EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos)
          << one.what << "\n"
          << found.out;
      EXPECT_EQ(found.err.find("delivered in no schedule"), std::string::npos) << one.what << "\n"
                                                                               << found.err;
      return;
    }
    EXPECT_EQ(found.status, 101) << one.what << "\n" << found.out << found.err;
    EXPECT_NE(found.out.find(one.pair), std::string::npos) << one.what << "\n" << found.out;
  };
  for (const Case& one : cases) {
    if (running.size() == at_once) {
      check(*running.front().first, running.front().second.get());
      running.pop_front();
    }
    running.emplace_back(&one, std::async(std::launch::async, explore, one.exploration));
  }
  for (auto& [one, found] : running) check(*one, found.get());
  if (attributes) std::cout << "xattr left out: " << *attributes << "\n";
}

}  // namespace
