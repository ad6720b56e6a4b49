// Running the suite's purpose-built child (selftest/child) and collecting what it did.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "selftest/support/os.h"

namespace selftest {

using platform::Process;
using platform::ProcessOptions;
using platform::Stdio;

inline ProcessOptions child(std::vector<std::string> arguments) {
  return ProcessOptions{.program = SELFTEST_CHILD_PATH,
                        .arguments = std::move(arguments),
                        .stdin_mode = Stdio::null_device,
                        .stdout_mode = Stdio::pipe,
                        .stderr_mode = Stdio::pipe};
}

struct Finished {
  std::int32_t exit_code;
  std::string out;
  std::string err;
};

inline Finished run(const ProcessOptions& options, std::string_view input = {}) {
  auto process = selftest::start_process(options);
  if (!process) throw std::runtime_error(platform::describe_error(process.error()));
  // The input is written beside the reading: a child that echoes more than a pipe holds
  // would otherwise block on its output while we block on its input.
  auto writer = platform::Thread::start({.name = "stdin writer"}, [&] {
    if (!process->stdin_pipe().is_open()) return;
    EXPECT_FALSE(process->stdin_pipe().write_all(input));
    process->stdin_pipe().close();
  });
  if (!writer) throw std::runtime_error(platform::describe_error(writer.error()));
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  (void)writer->join();
  EXPECT_TRUE(output.has_value());
  auto code = process->wait();
  EXPECT_TRUE(code.has_value());
  return {*code, output->first, output->second};
}

}  // namespace selftest
