// Running the stand-in product in a folder of the test: listeners drained on threads of
// their own, hook-check and send runs, a whole race, and waiting for the files the
// stand-in signals through.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/thread.h"
#include "selftest/support/os.h"

namespace standin_tests {

namespace fs = std::filesystem;
using platform::Process;
using platform::Stdio;

struct Finished {
  std::int32_t exit_code = -1;
  std::string out;
  std::string err;
};

inline std::size_t count_of(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    ++count;
  }
  return count;
}

// Waits for an event that the stand-in signals through a file; the bound only keeps a
// broken stand-in from hanging the suite.
inline bool wait_for_file(const fs::path& path) {
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (platform::monotonic_now() >= deadline) return false;
    platform::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A listener whose two outputs are drained on a thread of their own until it exits.
class RunningListener {
 public:
  explicit RunningListener(Process process) : process_(std::move(process)) {
    auto drain = platform::Thread::start({.name = "listener drain"}, [this] {
      auto output = platform::read_both_to_end(process_.stdout_pipe(), process_.stderr_pipe());
      if (output) output_ = std::move(*output);
    });
    EXPECT_TRUE(drain) << "cannot start the drain thread";
    if (drain) drain_ = std::move(*drain);
  }
  ~RunningListener() {
    if (drain_.joinable()) {
      process_.terminate();
      drain_.join();
      process_.wait();
    }
  }
  Process& process() { return process_; }
  // Waits for the listener's end and gives what it wrote.
  Finished finish() {
    drain_.join();
    auto code = process_.wait();
    return {code ? *code : -1, output_.first, output_.second};
  }

 private:
  Process process_;
  platform::DrainedOutput output_;
  platform::Thread drain_;
};

class Standin : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_); }

  fs::path qev() const { return home_->path() / ".qev"; }
  fs::path mailbox(const std::string& name) const { return qev() / "joxery" / name; }

  platform::ProcessOptions options(std::vector<std::string> arguments, const std::string& faults,
                                   std::vector<platform::EnvSetting> extra = {}) const {
    platform::ProcessOptions options{.program = JOX_STANDIN_PATH,
                                     .arguments = std::move(arguments),
                                     .environment = {{"QEV_HOME", platform::path_to_utf8(qev())},
                                                     {"JOX_STANDIN_FAULT", faults},
                                                     {"JOX_STANDIN_RECORD", ""}},
                                     .stdin_mode = Stdio::pipe,
                                     .stdout_mode = Stdio::pipe,
                                     .stderr_mode = Stdio::pipe};
    options.environment.insert(options.environment.end(), extra.begin(), extra.end());
    return options;
  }

  Finished jox(std::vector<std::string> arguments, std::string_view input = {},
               const std::string& faults = "", std::vector<platform::EnvSetting> extra = {}) {
    auto process = selftest::start_process(options(std::move(arguments), faults, std::move(extra)));
    EXPECT_TRUE(process);
    if (!process) return {};
    process->stdin_pipe().write_all(input);
    process->stdin_pipe().close();
    auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
    auto code = process->wait();
    EXPECT_TRUE(output && code);
    return {code ? *code : -1, output ? output->first : "", output ? output->second : ""};
  }

  // Starts a listener and returns once it has set up its session.
  std::unique_ptr<RunningListener> listen(const std::string& name, const std::string& faults = "") {
    platform::ProcessOptions start =
        options({"poll", name, "listen", "--setup", "--pulse-interval", "10"}, faults);
    start.stdin_mode = Stdio::null_device;
    auto process = selftest::start_process(start);
    EXPECT_TRUE(process);
    if (!process) return nullptr;
    auto listener = std::make_unique<RunningListener>(std::move(*process));
    EXPECT_TRUE(wait_for_file(mailbox(name) / "session"));
    return listener;
  }

  // The listener's session; a failed check, not an exception, when it has none.
  std::string session_of(const std::string& name) {
    auto session = platform::read_file(mailbox(name) / "session");
    EXPECT_TRUE(session) << "no session: " << platform::describe_error(session.error());
    return session ? *session : std::string();
  }

  Finished hook_check(const std::string& session, const std::string& faults = "") {
    return jox({"hook-check"}, "{\"session_id\":\"" + session + "\"}", faults,
               {{"JOX_SESSION_ID", session}});
  }

  // One race as the test program runs it; what each side printed.
  struct Race {
    Finished send, hook, stop, listener;
  };
  Race race(const std::string& token, const std::string& faults = "") {
    Race result;
    auto listener = listen("L", faults);
    if (!listener) {
      ADD_FAILURE() << "the listener did not start";
      return result;
    }
    result.send = jox({"send", "L", "racesender"}, token + "\n", faults);
    result.hook = hook_check(session_of("L"), faults);
    result.stop = jox({"stop", "L"}, "", faults);
    if (result.stop.exit_code == 0) result.listener = listener->finish();
    return result;
  }

  platform::Result<platform::TempDir> home_ = platform::TempDir::create();
};

}  // namespace standin_tests
