// Running the harness's fixture program (fixture_program.cpp) with options and settings,
// and reading its report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "selftest/support/os.h"

namespace harness_end_to_end {

struct Finished {
  std::int32_t exit_code = -1;
  std::string out;
  std::string err;
};

// Where the fixture's standard output goes: a pipe read to its end, or a pipe whose reading
// end is closed at once, so that every write of the harness fails (the fixture waits for
// that before the harness starts).
enum class Stdout { read, closed };

inline Finished run(std::vector<std::string> arguments,
                    std::vector<platform::EnvSetting> environment = {}, Stdout out = Stdout::read) {
  // A fixed thread count unless a test sets its own, and colour off: the output is a pipe.
  environment.insert(environment.begin(),
                     {{"HARNESS_TEST_THREADS", "1"}, {"HARNESS_UNSTABLE", ""}});
  if (out == Stdout::closed) environment.push_back({"FIXTURE_AWAIT_CLOSED_STDOUT", "1"});
  auto process = selftest::start_process({.program = FIXTURE_PROGRAM_PATH,
                                          .arguments = std::move(arguments),
                                          .environment = std::move(environment),
                                          .stdin_mode = platform::Stdio::null_device,
                                          .stdout_mode = platform::Stdio::pipe,
                                          .stderr_mode = platform::Stdio::pipe});
  EXPECT_TRUE(process);
  if (out == Stdout::closed) process->stdout_pipe().close();
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  return {process->wait().value_or(-2), output->first, output->second};
}

// The test names of the result lines, in report order.
inline std::vector<std::string> result_order(const std::string& out) {
  std::vector<std::string> names;
  const std::regex line(R"(test (\w+) \.\.\. )");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

inline const std::string summary_tail = R"(; finished in \d+\.\d\ds\n\n)";
// This platform's path separator as a regular expression.
inline const std::string separator =
    std::filesystem::path::preferred_separator == '/' ? "/" : R"(\\)";

}  // namespace harness_end_to_end
