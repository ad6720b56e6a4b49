// Whole-file reads and writes with UTF-8 paths, and the file lock.
#include "platform/file.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/temp_dir.h"
#include "selftest/platform/child_process.h"

namespace {

// Checks file reads and writes, lock and output file against a real folder, then the clock's
// conversion of seconds and nanoseconds to text. Each file test gets its own fixture, and so its
// own temporary folder, from which `at` builds paths. Error codes are tested as booleans, so
// `ASSERT_FALSE` around a write means it succeeded. The clock tests need no folder and use no
// fixture.
class FileTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies and `at` can dereference
  // `dir_` without checking it.
  void SetUp() override { ASSERT_TRUE(dir_); }
  std::filesystem::path at(const char* name) const { return dir_->path() / name; }
  platform::Result<platform::TempDir> dir_ = platform::TempDir::create();
};

TEST_F(FileTest, WriteThenReadRoundTripsBytes) {
  // The length 15 counts 10 bytes of JSON, the four bytes NUL, 0xFF, CR and LF, and the literal's
  // own terminating NUL.
  const std::string bytes = std::string("{\"ids\":[]}\0\xFF\r\n", 15);
  // 33 bytes go in first, so a write that did not truncate would leave a tail behind the 15 bytes
  // that follow.
  ASSERT_FALSE(platform::write_file(at("f"), "longer content that gets replaced"));
  ASSERT_FALSE(platform::write_file(at("f"), bytes));
  auto back = platform::read_file(at("f"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
}

TEST_F(FileTest, WriteError_FolderMissing) {
  const std::error_code error = platform::write_file(at("no/such/file"), "x");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, ReadError_FileMissing) {
  auto back = platform::read_file(at("missing"));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileTest, Utf8PathsRoundTrip) {
  const std::string name = "caf\xC3\xA9";
  const std::filesystem::path path = platform::path_from_utf8(name);
  EXPECT_EQ(platform::path_to_utf8(path), name);
  ASSERT_FALSE(platform::write_file(dir_->path() / path, "x"));
  EXPECT_TRUE(platform::read_file(dir_->path() / path));
}

TEST_F(FileTest, LockIsExclusiveUntilReleased) {
  auto first = platform::FileLock::try_acquire(at("lock"));
  ASSERT_TRUE(first);
  auto second = platform::FileLock::try_acquire(at("lock"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
  { platform::FileLock released = std::move(*first); }
  // `first` is still in scope but was moved from: the lock went with `released` and ended with its
  // block.
  EXPECT_TRUE(platform::FileLock::try_acquire(at("lock")));
}

TEST_F(FileTest, OutputFileWritesWhatItIsGivenAndNoChildInheritsIt) {
  {
    auto file = platform::OutputFile::create(at("out.log"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->write("one\n"));
    EXPECT_FALSE(file->write("two\n"));
    // Read while `file` is still open, so the writes must be visible without a close.
    EXPECT_EQ(platform::read_file(at("out.log")).value_or(""), "one\ntwo\n");
#ifdef __linux__
    // A child started while the file is open does not have it among its descriptors.
    const selftest::Finished open = selftest::run(selftest::child({"open-files"}));
    EXPECT_EQ(open.exit_code, 0);
    // An empty listing would let the search below pass without having looked at anything.
    EXPECT_NE(open.out, "");
    EXPECT_EQ(open.out.find(at("out.log").string()), std::string::npos) << open.out;
#endif
  }
  // Created anew: what was there before is gone.
  EXPECT_TRUE(platform::OutputFile::create(at("out.log")));
  // The fallback "x" keeps a failed read from passing as an empty file.
  EXPECT_EQ(platform::read_file(at("out.log")).value_or("x"), "");
}

TEST(Clock, NanosecondTextCoversEveryRange) {
  EXPECT_EQ(platform::nanoseconds_since_epoch_text({.before_epoch = true}), "0");
  EXPECT_EQ(platform::nanoseconds_since_epoch_text({}), "0");
  // The nanoseconds are padded to nine digits: 1 and 5 give 1, then 000000005.
  EXPECT_EQ(platform::nanoseconds_since_epoch_text({.seconds = 1, .nanoseconds = 5}), "1000000005");
  EXPECT_EQ(
      platform::nanoseconds_since_epoch_text({.seconds = 1734170000, .nanoseconds = 123456700}),
      "1734170000123456700");
  // Past 2^64 ns (the year 2554) the text keeps every digit.
  EXPECT_EQ(platform::nanoseconds_since_epoch_text(
                {.seconds = 18446744073709551615ull, .nanoseconds = 999999999}),
            "18446744073709551615999999999");
  // The first whole second past 2^64 ns, so the value wraps exactly once.
  EXPECT_EQ(platform::nanoseconds_since_epoch_mod_2_64({.seconds = 18446744074, .nanoseconds = 0}),
            290448384u);  // 18,446,744,074,000,000,000 - 2^64
}

TEST(Clock, WallClockIsRecent) {
  const platform::WallTime now = platform::wall_clock_now();
  EXPECT_FALSE(now.before_epoch);
  EXPECT_GT(now.seconds, 1'700'000'000u);
  EXPECT_LT(now.nanoseconds, 1'000'000'000u);
}

}  // namespace
