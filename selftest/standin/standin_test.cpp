// Tests of the stand-in product: its command line, exactly-once delivery over many runs,
// each fault mode and the invocation record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Process;
using platform::Stdio;

struct Finished {
  std::int32_t exit_code = -1;
  std::string out;
  std::string err;
};

std::size_t count_of(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    ++count;
  }
  return count;
}

// Waits for an event that the stand-in signals through a file; the bound only keeps a
// broken stand-in from hanging the suite.
bool wait_for_file(const fs::path& path) {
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
    drain_ = std::thread([this] {
      auto output = platform::read_both_to_end(process_.stdout_pipe(), process_.stderr_pipe());
      if (output) output_ = std::move(*output);
    });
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
  std::thread drain_;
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
    auto process = Process::start(options(std::move(arguments), faults, std::move(extra)));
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
    auto process = Process::start(start);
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

TEST_F(Standin, ManyRunsDeliverExactlyOnce) {
  for (int run = 0; run < 40; ++run) {
    const std::string token = "RACE_TOKEN_body_" + std::to_string(run);
    const Race result = race(token);
    ASSERT_EQ(result.send.exit_code, 0) << result.send.err;
    ASSERT_EQ(result.hook.exit_code, 0) << result.hook.err;
    ASSERT_EQ(result.stop.exit_code, 0) << result.stop.err;
    EXPECT_EQ(count_of(result.listener.out, token) + count_of(result.hook.out, token), 1u)
        << "run " << run << " stream: " << result.listener.out << " hook: " << result.hook.out;
    fs::remove_all(qev());
  }
}

TEST_F(Standin, HookCheckAloneDeliversWhatNoListenerTook) {
  auto listener = listen("L", "hook-only");
  ASSERT_EQ(jox({"send", "L", "s"}, "first\n").exit_code, 0);
  ASSERT_EQ(jox({"send", "L", "s"}, "second\r\n").exit_code, 0);
  EXPECT_EQ(hook_check(session_of("L")).out, "first\nsecond\n");
  EXPECT_EQ(hook_check(session_of("L")).out, "");  // claimed once, gone
  EXPECT_EQ(jox({"stop", "L"}).exit_code, 0);
  EXPECT_EQ(listener->finish().out, "");
}

TEST_F(Standin, InfoJsonHoldsAStringSessionId) {
  auto listener = listen("L");
  ASSERT_TRUE(wait_for_file(mailbox("L") / "info.json"));
  const auto info = nlohmann::json::parse(platform::read_file(mailbox("L") / "info.json").value());
  EXPECT_EQ(info.at("session_id").get<std::string>(), session_of("L"));
  EXPECT_EQ(jox({"stop", "L"}).exit_code, 0);
  // Stop returns once the listener has exited.
  auto state = listener->process().try_wait();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->has_value());
}

struct UsageCase {
  std::vector<std::string> arguments;
  const char* problem;
};

TEST_F(Standin, BadArgumentsGiveUsageAndExit2) {
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"listen"}, "unknown command"},
      {{"poll", "L"}, "poll needs"},
      {{"poll", "L", "listen", "--pulse-interval", "0"}, "--pulse-interval"},
      {{"poll", "L", "listen", "--pulse-interval", "1x"}, "--pulse-interval"},
      {{"poll", "L", "listen", "--bogus"}, "unexpected argument"},
      {{"send", "L"}, "send needs"},
      {{"send", "../escape", "s"}, "invalid listener name"},
      {{"stop", ".."}, "invalid listener name"},
      {{"stop", "a/b"}, "invalid listener name"},
      {{"hook-check", "x"}, "takes no arguments"},
  };
  for (const UsageCase& c : cases) {
    const Finished finished = jox(c.arguments);
    EXPECT_EQ(finished.exit_code, 2) << c.problem;
    EXPECT_NE(finished.err.find(c.problem), std::string::npos) << finished.err;
    EXPECT_NE(finished.err.find("usage: jox poll"), std::string::npos) << finished.err;
  }
  EXPECT_FALSE(fs::exists(home_->path() / "escape"));
}

TEST_F(Standin, UnknownFaultModeIsRefused) {
  const Finished finished = jox({"hook-check"}, "", "deliver-both,no-such-fault");
  EXPECT_EQ(finished.exit_code, 2);
  EXPECT_NE(finished.err.find("'no-such-fault'"), std::string::npos);
}

TEST_F(Standin, CommandErrors_NoSuchListener) {
  const Finished send = jox({"send", "nobody", "s"}, "x\n");
  EXPECT_EQ(send.exit_code, 1);
  EXPECT_NE(send.err.find("no listener named nobody"), std::string::npos);
  EXPECT_EQ(jox({"stop", "nobody"}).exit_code, 1);
  const Finished hook = hook_check("sess_unknown");
  EXPECT_EQ(hook.exit_code, 0);  // hook-check always exits 0
  EXPECT_EQ(hook.out, "");
  const Finished no_qev = [&] {
    auto process = Process::start({.program = JOX_STANDIN_PATH,
                                   .arguments = {"stop", "L"},
                                   .environment = {{"QEV_HOME", ""}},
                                   .stdout_mode = Stdio::pipe,
                                   .stderr_mode = Stdio::pipe});
    auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
    return Finished{process->wait().value(), output->first, output->second};
  }();
  EXPECT_EQ(no_qev.exit_code, 1);
  EXPECT_EQ(no_qev.err, "jox: QEV_HOME is not set\n");
}

TEST_F(Standin, HookCheckRefusesDisagreeingSessions) {
  auto listener = listen("L", "hook-only");
  ASSERT_EQ(jox({"send", "L", "s"}, "kept\n").exit_code, 0);
  const Finished mismatch =
      jox({"hook-check"}, "{\"session_id\":\"other\"}", "", {{"JOX_SESSION_ID", session_of("L")}});
  EXPECT_EQ(mismatch.exit_code, 0);
  EXPECT_EQ(mismatch.out, "");
  // The document alone names the session too.
  EXPECT_EQ(jox({"hook-check"}, "{\"session_id\":\"" + session_of("L") + "\"}").out, "kept\n");
  jox({"stop", "L"});
}

// Fault modes that change what the two sides print in a race.
struct DeliveryFault {
  const char* faults;
  std::size_t stream_count;
  std::size_t hook_count;
};

TEST_F(Standin, FaultModesChangeWhoDelivers) {
  const DeliveryFault cases[] = {
      {"deliver-both", 1, 1},   {"deliver-none", 0, 0},
      {"hook-only", 0, 1},      {"stream-twice", 2, 0},
      {"stream-crlf", 1, 0},    {"stream-badutf8", 1, 0},
      {"hook-multiline", 1, 0}, {"deliver-both,hook-multiline", 1, 1},
  };
  for (const DeliveryFault& c : cases) {
    SCOPED_TRACE(c.faults);
    const Race result = race("RACE_TOKEN_x", c.faults);
    ASSERT_EQ(result.send.exit_code, 0);
    ASSERT_EQ(result.stop.exit_code, 0);
    EXPECT_EQ(count_of(result.listener.out, "RACE_TOKEN_x"), c.stream_count) << result.listener.out;
    EXPECT_EQ(count_of(result.hook.out, "RACE_TOKEN_x"), c.hook_count) << result.hook.out;
    fs::remove_all(qev());
  }
}

TEST_F(Standin, FaultModesShapeTheListenersLines) {
  EXPECT_EQ(race("T", "stream-crlf").listener.out, "T\r\n");
  fs::remove_all(qev());
  EXPECT_EQ(race("T", "stream-badutf8").listener.out, "\xFF\xFE\nT\n");
  fs::remove_all(qev());
  EXPECT_EQ(race("T", "stream-twice").listener.out, "T\nT\n");
  fs::remove_all(qev());
  EXPECT_EQ(race("T", "hook-only,hook-multiline").hook.out,
            "hook-check: pending messages follow\nT\nhook-check: end of pending messages\n");
}

TEST_F(Standin, HookFailStillDelivers) {
  const Race result = race("T", "hook-only,hook-fail");
  EXPECT_EQ(result.hook.exit_code, 2);
  EXPECT_EQ(result.hook.out, "T\n");
}

TEST_F(Standin, SendFaults) {
  auto listener = listen("L");
  const Finished fail = jox({"send", "L", "s"}, "T\n", "send-fail");
  EXPECT_EQ(fail.exit_code, 3);
  EXPECT_EQ(fail.err, "queue unavailable\n");
  const Finished bad = jox({"send", "L", "s"}, "T\n", "send-fail-badutf8");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "bad \xFF\xFE end");
  jox({"stop", "L"});
  EXPECT_EQ(listener->finish().out, "");  // nothing was queued
}

TEST_F(Standin, InfoFaultsBreakTheDocument) {
  struct InfoCase {
    const char* faults;
    const char* check;
  };
  const InfoCase cases[] = {
      {"info-number", "number"}, {"info-array", "array"}, {"info-trailing", "trailing"}};
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.faults);
    auto listener = listen("L", c.faults);
    ASSERT_TRUE(wait_for_file(mailbox("L") / "info.json"));
    const std::string text = platform::read_file(mailbox("L") / "info.json").value();
    const auto info = nlohmann::json::parse(text, nullptr, false);
    if (std::string_view(c.check) == "number") {
      EXPECT_TRUE(info.at("session_id").is_number());
    }
    if (std::string_view(c.check) == "array") {
      EXPECT_TRUE(info.is_array());
    }
    if (std::string_view(c.check) == "trailing") {
      EXPECT_TRUE(info.is_discarded());
      EXPECT_EQ(text, "{\"session_id\":\"" + session_of("L") + "\"}x");
    }
    jox({"stop", "L"});
    listener->finish();
    fs::remove_all(qev());
  }
}

TEST_F(Standin, InfoLateAndMissing) {
  const auto started = platform::monotonic_now();
  auto late = listen("L", "info-late");
  const bool early_check = platform::monotonic_now() - started < std::chrono::milliseconds(1400);
  if (early_check) {
    EXPECT_FALSE(fs::exists(mailbox("L") / "info.json"));
  }
  ASSERT_TRUE(wait_for_file(mailbox("L") / "info.json"));
  EXPECT_GE(platform::monotonic_now() - started, std::chrono::milliseconds(1500));
  jox({"stop", "L"});
  late->finish();

  // info-missing: a whole exchange runs and the listener ends without ever writing it.
  auto missing = listen("M", "info-missing");
  ASSERT_EQ(jox({"send", "M", "s"}, "T\n").exit_code, 0);
  EXPECT_EQ(hook_check(session_of("M")).exit_code, 0);
  jox({"stop", "M"});
  EXPECT_EQ(missing->finish().out, "T\n");
  EXPECT_FALSE(fs::exists(mailbox("M") / "info.json"));
}

TEST_F(Standin, IgnoreStopKeepsTheListenerRunning) {
  auto listener = listen("L", "ignore-stop");
  const Finished stop = jox({"stop", "L"}, "", "ignore-stop");
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_NE(stop.err.find("ignored the stop request"), std::string::npos);
  auto state = listener->process().try_wait();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
  // The destructor terminates it.
}

TEST_F(Standin, ExitEarlyEndsTheListenerAfterItsFirstMessage) {
  auto listener = listen("L", "exit-early");
  ASSERT_EQ(jox({"send", "L", "s"}, "T\n").exit_code, 0);
  const Finished finished = listener->finish();  // ends without a stop
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out, "T\n");
  EXPECT_EQ(jox({"stop", "L"}).exit_code, 1);  // nothing left to stop
}

TEST_F(Standin, StderrFloodPrecedesEveryCommand) {
  const std::size_t mib = 1 << 20;
  auto listener = listen("L", "stderr-flood");
  EXPECT_GE(jox({"send", "L", "s"}, "T\n", "stderr-flood").err.size(), mib);
  EXPECT_GE(hook_check(session_of("L"), "stderr-flood").err.size(), mib);
  EXPECT_GE(jox({"stop", "L"}, "", "stderr-flood").err.size(), mib);
  const Finished finished = listener->finish();
  EXPECT_GE(finished.err.size(), mib);
  EXPECT_EQ(finished.out, "T\n");
}

TEST_F(Standin, RecordShowsArgumentsEnvironmentAndStdin) {
  const fs::path records = home_->path() / "records";
  fs::create_directories(records);
  const std::string input = "{\"session_id\":\"s\\\"1\"}";
  const Finished finished = jox({"hook-check"}, input, "",
                                {{"JOX_STANDIN_RECORD", platform::path_to_utf8(records)},
                                 {"JOX_SESSION_ID", "s\"1"},
                                 {"HOME", "/h"}});
  EXPECT_EQ(finished.exit_code, 0);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(records)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".json");
  const auto record = nlohmann::json::parse(platform::read_file(files[0]).value());
  EXPECT_EQ(record.at("arguments"), nlohmann::json::array({"hook-check"}));
  EXPECT_EQ(record.at("environment").at("HOME"), "/h");
  EXPECT_EQ(record.at("environment").at("JOX_SESSION_ID"), "s\"1");
  EXPECT_EQ(record.at("environment").at("QEV_HOME"), platform::path_to_utf8(qev()));
  EXPECT_EQ(record.at("environment").at("USERPROFILE"),
            platform::get_environment_variable("USERPROFILE").has_value()
                ? nlohmann::json(*platform::get_environment_variable("USERPROFILE"))
                : nlohmann::json(nullptr));
  std::string hex;
  for (const unsigned char byte : input) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  EXPECT_EQ(record.at("stdin_hex"), hex);
}

}  // namespace
