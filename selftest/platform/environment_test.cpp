// Merging environment settings into the inherited environment.
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace {

using platform::EnvSetting;
using platform::NameComparison;

// One row of the merge table: `settings` are applied in turn to the `inherited` NAME=value
// entries, and `merged` is the exact result, order included. `comparison` decides whether names
// that differ only in case count as one variable.
struct MergeCase {
  const char* what;
  std::vector<std::string> inherited;
  std::vector<EnvSetting> settings;
  NameComparison comparison;
  std::vector<std::string> merged;
};

// A replaced entry keeps its place but takes the setting's spelling: "Home=/x" with HOME set to /y
// under ignore_case gives "HOME=/y", still ahead of "B=2". A name ends at the first '=' after its
// first character, so "=C:=C:\dir" is not touched by a setting for C.
const MergeCase merge_cases[] = {
    {"nothing to apply", {"A=1"}, {}, NameComparison::exact, {"A=1"}},
    {"replace in place, append new",
     {"A=1", "B=2"},
     {{"B", "3"}, {"C", "4"}},
     NameComparison::exact,
     {"A=1", "B=3", "C=4"}},
    {"later setting wins",
     {},
     {{"HOME", "/a"}, {"HOME", "/b"}},
     NameComparison::exact,
     {"HOME=/b"}},
    {"case matters on POSIX",
     {"home=/x"},
     {{"HOME", "/y"}},
     NameComparison::exact,
     {"home=/x", "HOME=/y"}},
    {"case ignored on Windows",
     {"Home=/x", "B=2"},
     {{"HOME", "/y"}},
     NameComparison::ignore_case,
     {"HOME=/y", "B=2"}},
    {"duplicates of a replaced name go",
     {"P=1", "p=2", "Q=3"},
     {{"P", "9"}},
     NameComparison::ignore_case,
     {"P=9", "Q=3"}},
    {"drive entries keep their own names",
     {"=C:=C:\\dir", "C=1"},
     {{"C", "2"}},
     NameComparison::ignore_case,
     {"=C:=C:\\dir", "C=2"}},
    {"empty value and value with =",
     {"A=x=y"},
     {{"A", ""}, {"B", "p=q"}},
     NameComparison::exact,
     {"A=", "B=p=q"}},
    {"isolated home order",
     {"PATH=/bin", "HOME=/root"},
     {{"HOME", "/t"}, {"USERPROFILE", "/t"}, {"QEV_HOME", "/t/.qev"}},
     NameComparison::exact,
     {"PATH=/bin", "HOME=/t", "USERPROFILE=/t", "QEV_HOME=/t/.qev"}},
};

TEST(Environment, MergeAppliesSettingsInOrder) {
  for (const MergeCase& c : merge_cases) {
    // The loop goes on after a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::merge_environment(c.inherited, c.settings, c.comparison), c.merged);
  }
}

TEST(Environment, ReadsThisProcessesVariables) {
  ASSERT_TRUE(platform::get_environment_variable("PATH").has_value());
  // An unset name must come back as no value, not as an empty string.
  EXPECT_FALSE(platform::get_environment_variable("SELFTEST_SURELY_UNSET_9271").has_value());
  bool found = false;
  for (const std::string& entry : platform::current_environment()) {
    // Searching backwards from position 0 can match only at the start, so "MYPATH=/x" does not
    // count.
    found = found || entry.rfind("PATH=", 0) == 0;
  }
  EXPECT_TRUE(found);
}

}  // namespace
