// Running the tracer in a home of the test's: a scheduler of the test's own on the socket
// there, the tracer started on a product, and what it told the scheduler.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace race_explore_tests {

namespace fs = std::filesystem;
using Message = std::vector<std::string>;

// A message's fields, as the tracer joins them with TABs.
inline Message split(const std::string& text) {
  Message fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(text.substr(start, tab - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

// The scheduler's end: listens at <home>/.race_explore.sock and takes one tracer.
class FakeScheduler {
 public:
  explicit FakeScheduler(const fs::path& home)
      : listening_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (home / ".race_explore.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd(listening_), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd(listening_), 1), 0);
  }

  // The next message's fields; none once the tracer has closed its end. The bound only
  // keeps a broken tracer from hanging the suite.
  Message next() {
    if (!connection_.is_open()) {
      if (!wait_readable(listening_)) return {};
      connection_.reset(::accept4(fd(listening_), nullptr, nullptr, SOCK_CLOEXEC));
    }
    if (!wait_readable(connection_)) return {};
    char buffer[8192];
    const ssize_t got = ::recv(fd(connection_), buffer, sizeof(buffer), 0);
    if (got <= 0) return {};
    return split(std::string(buffer, static_cast<std::size_t>(got)));
  }

  // The next op message, past any others; none once the tracer has closed its end.
  Message next_op() {
    Message m = next();
    while (!m.empty() && m[0] != "op") m = next();
    return m;
  }

  void go(const std::string& tid) { send("go\t" + tid); }

  void send(const std::string& message) {
    EXPECT_EQ(::send(fd(connection_), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }

  void hang_up() { connection_.reset(); }

 private:
  static int fd(const platform::OwnedHandle& handle) { return static_cast<int>(handle.get()); }
  static bool wait_readable(const platform::OwnedHandle& handle) {
    pollfd polled{fd(handle), POLLIN, 0};
    const bool ready = ::poll(&polled, 1, 60'000) == 1;
    EXPECT_TRUE(ready) << "no message from the tracer in a minute";
    return ready;
  }

  platform::OwnedHandle listening_;
  platform::OwnedHandle connection_;
};

struct Finished {
  std::int32_t exit_code = -1;
  std::optional<int> signal;
  std::string out;
  std::string err;
};

// What a run told the scheduler, every operation released as it came.
struct TracedRun {
  std::vector<Message> messages;
  Finished finished;
  // "call path detail" of each op, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> found;
    for (const Message& m : messages) {
      if (m.size() >= 6 && m[0] == "op") found.push_back(m[3] + " " + m[4] + " " + m[5]);
    }
    return found;
  }
  // The messages of one kind.
  std::vector<Message> all(const std::string& kind) const {
    std::vector<Message> found;
    for (const Message& m : messages) {
      if (m[0] == kind) found.push_back(m);
    }
    return found;
  }
};

class Tracer : public ::testing::Test {
 protected:
  // The tracer running `command` (the product's path and arguments) in the test's home.
  platform::Process start_tracer(std::vector<std::string> command,
                                 std::vector<platform::EnvSetting> environment = {},
                                 platform::Stdio stdin_mode = platform::Stdio::null_device) {
    environment.push_back({"HOME", home_.path().string()});
    // LeakSanitizer checks a program at its end by tracing it, which a traced program
    // cannot allow: under AddressSanitizer the products run without that check (and so
    // does the tracer, which shares their environment).
    const std::string asan = platform::get_environment_variable("ASAN_OPTIONS").value_or("");
    environment.push_back({"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0"});
    // Under a wrapper, the tracer is the wrapper's command.
    command.insert(command.begin(), RACE_EXPLORE_TRACER_PATH);
    command.insert(command.begin(), wrapper_.begin(), wrapper_.end());
    const std::string program = command.front();
    command.erase(command.begin());
    auto process = platform::Process::start({.program = program,
                                             .arguments = std::move(command),
                                             .environment = std::move(environment),
                                             .stdin_mode = stdin_mode,
                                             .stdout_mode = platform::Stdio::pipe,
                                             .stderr_mode = platform::Stdio::pipe});
    EXPECT_TRUE(process) << process.error().message();
    return std::move(*process);
  }

  // The tracer running the test product with `steps`.
  platform::Process start(std::vector<std::string> steps,
                          std::vector<platform::EnvSetting> environment = {}) {
    steps.insert(steps.begin(), TRACED_CHILD_PATH);
    return start_tracer(std::move(steps), std::move(environment));
  }

  static Finished finish(platform::Process& process) {
    Finished finished;
    auto output = platform::read_both_to_end(process.stdout_pipe(), process.stderr_pipe());
    if (output) {
      finished.out = output->first;
      finished.err = output->second;
    }
    finished.exit_code = process.wait().value_or(-1);
    finished.signal = process.end_signal();
    return finished;
  }

  // Follows a started tracer to its end, the scheduler releasing every operation as soon
  // as it arrives.
  static TracedRun release_all(FakeScheduler& scheduler, platform::Process& process) {
    TracedRun run;
    for (Message m = scheduler.next(); !m.empty(); m = scheduler.next()) {
      if (m[0] == "op" && m.size() >= 6) scheduler.go(m[2]);
      run.messages.push_back(std::move(m));
    }
    run.finished = finish(process);
    return run;
  }

  TracedRun run_releasing_all(const std::vector<std::string>& steps,
                              std::vector<platform::EnvSetting> environment = {}) {
    FakeScheduler scheduler(home_.path());
    auto process = start(steps, std::move(environment));
    return release_all(scheduler, process);
  }

  fs::path home() const { return home_.path(); }

  // The program (and its first arguments) the tracer is started through; none when empty.
  std::vector<std::string> wrapper_;

  platform::TempDir home_ = platform::TempDir::create().value();
};

}  // namespace race_explore_tests
