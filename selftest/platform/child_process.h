// Running the suite's purpose-built child (selftest/child) and collecting what it did.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// Ends a child (with its group) should the test still run a minute on, so that a read or
// a write that waits on the child returns, and the test fails instead of hanging; a test
// checks that no such rescue was needed.
class Watchdog {
 public:
  explicit Watchdog(Process& process) {
    auto thread = platform::Thread::start({.name = "watchdog"}, [this, &process] {
      std::unique_lock<std::mutex> guard(lock_);
      if (!changed_.wait_for(guard, std::chrono::minutes(1), [this] { return finished_; })) {
        rescued_ = true;
        (void)process.terminate();
      }
    });
    if (!thread) throw std::runtime_error(platform::describe_error(thread.error()));
    thread_ = std::move(*thread);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { (void)rescued(); }

  // Stops watching; whether the child had to be ended.
  bool rescued() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) (void)thread_.join();
    return rescued_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool rescued_ = false;
  platform::Thread thread_;
};

// Reads `pipe` up to and with the next line break, or to its end.
inline std::string read_line(platform::Pipe& pipe) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    auto got = pipe.read_some(&byte, 1);
    if (!got || *got == 0) break;
    line += byte;
  }
  return line;
}

}  // namespace selftest
