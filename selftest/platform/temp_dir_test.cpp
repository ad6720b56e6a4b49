// Temporary directories: where they are made, and that they go with their owner.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/file.h"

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
