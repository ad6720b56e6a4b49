// Temporary directories: where they are made, and that they go with their owner.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "selftest/platform/child_process.h"
#include "selftest/support/os.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, NameShapeAndPlace) {
  auto dir = platform::TempDir::create();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(dir->path()));
  // Windows names the temporary directory with a trailing separator, which a join drops.
  EXPECT_EQ(dir->path().parent_path(), (fs::temp_directory_path() / "x").parent_path());
  EXPECT_TRUE(
      std::regex_match(dir->path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir->path()).permissions(), fs::perms::owner_all);
#endif
}

TEST(TempDir, NamesDiffer) {
  auto a = platform::TempDir::create();
  auto b = platform::TempDir::create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
}

TEST(TempDir, ReleaseRemovesTheWholeTree) {
  fs::path kept;
  {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    kept = dir->path();
    fs::create_directories(kept / "a" / "b");
    ASSERT_FALSE(platform::write_file(kept / "a" / "b" / "f.txt", "x"));
    // A moved-from owner removes nothing; the new owner removes everything.
    platform::TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(fs::exists(kept));
}

#ifndef _WIN32
// A program killed outright cannot remove its temporary directories: its supervisor does,
// the whole tree, without following a link out of it.
TEST(TempDir, AProgramKilledOutrightLeavesNoTree) {
  auto outside = platform::TempDir::create();
  ASSERT_TRUE(outside);
  const fs::path linked = outside->path() / "kept";
  ASSERT_FALSE(platform::write_file(linked, "kept"));
  auto child = selftest::start_process({.program = SELFTEST_CHILD_PATH,
                                        .arguments = {"temp-tree", linked.string()},
                                        .stdout_mode = platform::Stdio::pipe,
                                        .stderr_mode = platform::Stdio::null_device});
  ASSERT_TRUE(child);
  std::string line = selftest::read_line(child->stdout_pipe());
  ASSERT_FALSE(line.empty()) << "the child made no tree";
  line.pop_back();
  const fs::path tree = line;
  ASSERT_TRUE(fs::exists(tree / "queue" / "deeper" / "b"));
  ::kill(static_cast<pid_t>(child->id()), SIGKILL);
  (void)child->wait();
  // The bound only keeps a supervisor that does nothing from hanging the suite.
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::exists(tree, error) && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(tree, error));
  EXPECT_EQ(platform::read_file(linked).value_or(""), "kept");
}
#endif

TEST(TempDir, CreateError_ParentMissing) {
  auto parent = platform::TempDir::create();
  ASSERT_TRUE(parent);
  auto dir = platform::TempDir::create_in(parent->path() / "missing");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), std::errc::no_such_file_or_directory);
}

TEST(TempDir, SuffixDrawsFromTheWholeAlphabet) {
  std::string seen;
  for (int i = 0; i < 2000; ++i) seen += platform::random_temp_suffix();
  for (const char c : std::string("AZaz09")) EXPECT_NE(seen.find(c), std::string::npos) << c;
  EXPECT_EQ(
      seen.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
      std::string::npos);
}

}  // namespace
