// race_explore against products written as real ones are (selftest/products): a duplicate
// made through calls the explorer models is found and named by its racing pair, one made
// through calls it cannot hold gets no verdict naming the call, and the correct variant
// keeps the guarantee with hook-check delivering in some schedule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "selftest/platform/child_process.h"

namespace {

struct Explored {
  std::int32_t status = -1;
  std::string out;
  std::string err;
};

// race_explore built against the C product, with its mechanism and variant.
Explored explore_mechanism(const std::string& mechanism, bool correct) {
  std::vector<platform::EnvSetting> environment{{"JOX_MECHANISM", mechanism},
                                                {"JOX_MECHANISM_CORRECT", correct ? "1" : ""}};
  // LeakSanitizer cannot run in a traced process: the leak check is left out of the runs.
  if (const auto sanitizer = platform::get_environment_variable("ASAN_OPTIONS")) {
    environment.push_back({"ASAN_OPTIONS", *sanitizer + ":detect_leaks=0"});
  }
  const selftest::Finished finished = selftest::run({.program = RACE_EXPLORE_MECHANISMS_PATH,
                                                     .arguments = {"--jobs", "2"},
                                                     .environment = std::move(environment),
                                                     .stdin_mode = platform::Stdio::null_device,
                                                     .stdout_mode = platform::Stdio::pipe,
                                                     .stderr_mode = platform::Stdio::pipe});
  return {finished.exit_code, finished.out, finished.err};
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

// A claim the explorer cannot hold at each step leaves the run without a verdict, and the
// report names the call: an unlink through the 32-bit call gate, a store through a
// shared mapping of the message.
TEST(RaceExploreProducts, ACallItCannotHoldGetsNoVerdictNamingIt) {
  const struct {
    const char* mechanism;
    const char* named;
  } cases[] = {
      {"int80",
       "listener made a call through the 32-bit call gate (int 0x80), which the "
       "explorer cannot read as an x86-64 call"},
      {"mmap", "listener called `mmap` (a shared mapping of `.qev/joxery/"},
  };
  for (const auto& one : cases) {
    const Explored found = explore_mechanism(one.mechanism, false);
    EXPECT_EQ(found.status, 2) << one.mechanism << "\n" << found.out << found.err;
    EXPECT_NE(found.err.find(one.named), std::string::npos) << one.mechanism << "\n" << found.err;
    EXPECT_EQ(found.out.find("exactly once"), std::string::npos) << found.out;
  }
}

// The check-then-act duplicate of a product that checks with an open and claims with an
// unlink, each side numbering its messages under a lock of its own: found, and named by
// the two unlinks of the message.
TEST(RaceExploreProducts, FindsTheDuplicateOfAProductWrittenInC) {
  if (sanitized()) GTEST_SKIP() << "an exploration of the C product runs in the plain build";
  const Explored found = explore_mechanism("unlink", false);
  EXPECT_EQ(found.status, 101) << found.out << found.err;
  EXPECT_NE(found.out.find("  hook-check `unlink(.qev/joxery/<listener>/queue/1.msg)` before "
                           "listener `unlink(.qev/joxery/<listener>/queue/1.msg)`\n"),
            std::string::npos)
      << found.out;
}

// The same product claiming by a rename and delivering only what it took keeps the
// guarantee in every schedule, and hook-check delivers in some: the race was run.
TEST(RaceExploreProducts, TheCorrectCProductKeepsTheGuaranteeWithBothSidesDelivering) {
  if (sanitized()) GTEST_SKIP() << "an exploration of the C product runs in the plain build";
  const Explored found = explore_mechanism("unlink", true);
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("verdict: exactly once in all "), std::string::npos) << found.out;
  EXPECT_EQ(found.err.find("delivered in no schedule"), std::string::npos) << found.err;
}

}  // namespace
