// The small products of selftest/products against race_sweep, one run each with their
// rendezvous on: each side, between finding the message pending and claiming it, waits for
// the other to have found it too. The check-then-act variant of every product and mechanism
// then delivers on both sides, whatever the machine's speed; the correct variant, whose
// claim is atomic, delivers exactly once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "selftest/support/os.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a product needs of the machine beyond Linux.
enum class Needs { nothing, user_attributes, call_gate };

struct Product {
  const char* name;       // the test's name
  const char* sweep;      // race_sweep built against the product
  const char* mechanism;  // JOX_MECHANISM, for the C product
  bool wal = false;       // JOX_SQLITE_WAL
  Needs needs = Needs::nothing;
};

// Names the case in GoogleTest's messages and CTest's test names.
void PrintTo(const Product& product, std::ostream* out) { *out << product.name; }

const Product products[] = {
    {"mechanisms_unlink", RACE_SWEEP_MECHANISMS_PATH, "unlink"},
    {"mechanisms_int80", RACE_SWEEP_MECHANISMS_PATH, "int80", false, Needs::call_gate},
    {"mechanisms_punch", RACE_SWEEP_MECHANISMS_PATH, "punch"},
    {"mechanisms_xattr", RACE_SWEEP_MECHANISMS_PATH, "xattr", false, Needs::user_attributes},
    {"mechanisms_mmap", RACE_SWEEP_MECHANISMS_PATH, "mmap"},
    {"mechanisms_worker", RACE_SWEEP_MECHANISMS_PATH, "worker"},
    {"mechanisms_thread", RACE_SWEEP_MECHANISMS_PATH, "thread"},
    {"mechanisms_socket", RACE_SWEEP_MECHANISMS_PATH, "socket"},
    {"mechanisms_procfd", RACE_SWEEP_MECHANISMS_PATH, "procfd"},
    {"mechanisms_stat", RACE_SWEEP_MECHANISMS_PATH, "stat"},
    {"mechanisms_flock", RACE_SWEEP_MECHANISMS_PATH, "flock"},
    {"mechanisms_fcntl", RACE_SWEEP_MECHANISMS_PATH, "fcntl"},
    {"mechanisms_listing", RACE_SWEEP_MECHANISMS_PATH, "listing"},
    {"checkthenact", RACE_SWEEP_CHECKTHENACT_PATH, ""},
    {"sqlite", RACE_SWEEP_SQLITE_PATH, ""},
    {"sqlite_wal", RACE_SWEEP_SQLITE_PATH, "", true},
    {"poller", RACE_SWEEP_POLLER_PATH, ""},
};

// Why the machine cannot run what `needs` names, in `folder` (where the runs' homes are);
// nothing when it can.
std::optional<std::string> missing(Needs needs, const fs::path& folder) {
  if (needs == Needs::user_attributes) {
    const fs::path probe = folder / "attributes";
    if (platform::write_file(probe, "")) return "cannot write " + probe.string();
    const int set = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0);
    const int error = errno;
    fs::remove(probe);
    if (set != 0) {
      return "the file system of " + folder.string() +
             " refuses user extended attributes: " + std::strerror(error);
    }
  }
  if (needs == Needs::call_gate) {
#if defined(__x86_64__)
    // The 32-bit gate, tried in a child: a kernel without IA-32 emulation ends it.
    const pid_t child = ::fork();
    if (child == 0) {
      long result = 20;  // getpid of i386
      __asm__ volatile("int $0x80" : "+a"(result) : : "memory", "cc", "r8", "r9", "r10", "r11");
      ::_exit(result == ::getpid() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return "the kernel has no 32-bit call gate (IA-32 emulation)";
    }
#else
    return "the 32-bit call gate is x86-64's";
#endif
  }
  return std::nullopt;
}

struct Swept {
  std::int32_t status = -1;
  std::string out;
  std::string err;
  json run;  // the one run's JSON line
};

// One race_sweep run of `product` (its correct variant when `correct`), the rendezvous on,
// its homes in `folder`.
Swept sweep_once(const Product& product, bool correct, const fs::path& folder) {
  const fs::path lines = folder / "runs.jsonl";
  const fs::path homes = folder / "homes";
  fs::create_directory(homes);
  platform::ProcessOptions options{
      .program = product.sweep,
      // No watch after hook-check: each listener finishes the pass it is in, printing, before
      // it looks at the stop request, and the stream is counted to the listener's end.
      .arguments = {"--runs", "1", "--pauses", "0", "--settle", "ready", "--watch", "0", "--json",
                    lines.string()},
      .environment = selftest::temp_folder_settings(homes),
      .stdin_mode = platform::Stdio::null_device,
      .stdout_mode = platform::Stdio::pipe,
      .stderr_mode = platform::Stdio::pipe};
  options.environment.insert(options.environment.end(),
                             {{"JOX_MECHANISM", product.mechanism},
                              {"JOX_MECHANISM_CORRECT", correct ? "1" : ""},
                              {"JOX_MECHANISM_RENDEZVOUS", "1"},
                              {"JOX_SQLITE_WAL", product.wal ? "1" : ""}});
  Swept swept;
  auto process = selftest::start_process(options);
  if (!process) {
    ADD_FAILURE() << "cannot start " << product.sweep << ": "
                  << platform::describe_error(process.error());
    return swept;
  }
  // race_sweep ends each of its runs within its own bounds, whatever the product does.
  if (auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe())) {
    swept.out = output->first;
    swept.err = output->second;
  }
  swept.status = process->wait().value_or(-1);
  EXPECT_TRUE(fs::is_empty(homes)) << "a run's home outlived the sweep";
  std::istringstream records(platform::read_file(lines).value_or(""));
  for (std::string line; std::getline(records, line);) {
    const json record = json::parse(line);
    if (record.at("record") == "run") swept.run = record;
  }
  return swept;
}

class Products : public testing::TestWithParam<Product> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_);
    if (const auto reason = missing(GetParam().needs, folder_->path())) GTEST_SKIP() << *reason;
  }
  platform::Result<platform::TempDir> folder_ = platform::TempDir::create();
};

TEST_P(Products, CheckThenActDeliversOnBothSides) {
  const Swept swept = sweep_once(GetParam(), false, folder_->path());
  ASSERT_TRUE(swept.run.is_object()) << swept.out << swept.err;
  EXPECT_EQ(swept.run.at("outcome"), "both") << swept.run.dump() << "\n" << swept.err;
  EXPECT_EQ(swept.run.at("stream_count"), 1) << swept.run.dump();
  EXPECT_EQ(swept.run.at("hook_count"), 1) << swept.run.dump();
  EXPECT_EQ(swept.status, 101) << swept.out << swept.err;
}

TEST_P(Products, TheCorrectClaimDeliversExactlyOnce) {
  const Swept swept = sweep_once(GetParam(), true, folder_->path());
  ASSERT_TRUE(swept.run.is_object()) << swept.out << swept.err;
  const auto stream = swept.run.at("stream_count").get<std::size_t>();
  const auto hook = swept.run.at("hook_count").get<std::size_t>();
  EXPECT_EQ(stream + hook, 1u) << swept.run.dump() << "\n" << swept.err;
  EXPECT_EQ(swept.status, 0) << swept.out << swept.err;
}

INSTANTIATE_TEST_SUITE_P(All, Products, testing::ValuesIn(products),
                         [](const testing::TestParamInfo<Product>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
