// The stand-in's fault modes, each changing who delivers or what the listener writes, and
// the invocation record.
#include "selftest/standin/standin_fixture.h"

namespace standin_tests {
namespace {

// Fault modes that change what the two sides print in a race.
struct DeliveryFault {
  const char* faults;
  std::size_t stream_count;
  std::size_t hook_count;
};

// race hands the whole fault list to the listener, the send, the hook-check and the stop alike.
// Exact counts on both sides tell a lost message (0 and 0) from a double one (2 and 0, or 1 and
// 1).
TEST_F(Standin, FaultModesChangeWhoDelivers) {
  const DeliveryFault cases[] = {
      {"deliver-both", 1, 1},
      {"deliver-none", 0, 0},
      {"hook-only", 0, 1},
      {"stream-twice", 2, 0},
      {"stream-crlf", 1, 0},
      {"stream-badutf8", 1, 0},
      {"hook-multiline", 1, 0},
      {"deliver-both,hook-multiline", 1, 1},
      // The race modes with hook-check looking first: decided by the mode, not by timing.
      {"hook-first", 1, 0},
      {"claim-at-once,hook-first", 0, 1},
      {"check-then-act,hook-first", 1, 1},
  };
  for (const DeliveryFault& c : cases) {
    SCOPED_TRACE(c.faults);
    const Race result = race("RACE_TOKEN_x", c.faults);
    ASSERT_EQ(result.send.exit_code, 0);
    // race collects the listener's output only after a stop that exited 0, so without this check a
    // failed stop would look like a listener that printed nothing.
    ASSERT_EQ(result.stop.exit_code, 0);
    EXPECT_EQ(count_of(result.listener.out, "RACE_TOKEN_x"), c.stream_count) << result.listener.out;
    EXPECT_EQ(count_of(result.hook.out, "RACE_TOKEN_x"), c.hook_count) << result.hook.out;
    // Each case reuses the name L, and listen returns as soon as the session file exists. A file
    // left by the previous case could let it return before the new listener is ready.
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
  // hook-only leaves the message for hook-check; with hook-multiline alone the listener takes it
  // and the hook has nothing to frame.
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
  // Only the send gets the fault. The listener runs without one, so its empty output at the end
  // shows that neither failed send queued its message.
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
    // With exceptions turned off, a parse error gives a discarded value, which the trailing case
    // checks for; a throw would end the test here.
    const auto info = nlohmann::json::parse(text, nullptr, false);
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses.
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
  // info-late: no info.json until a message is queued, however long the listener runs.
  auto late = listen("L", "info-late");
  ASSERT_EQ(jox({"stop", "L"}).exit_code, 0);  // a whole pass ran, and another at the stop
  late->finish();
  EXPECT_FALSE(fs::exists(mailbox("L") / "info.json"));
  // A new name means a new mailbox, so nothing left by L can satisfy the wait below. The
  // assignment destroys L's listener, which finish has already joined, so nothing is terminated.
  late = listen("K", "info-late");
  ASSERT_EQ(jox({"send", "K", "s"}, "T\n").exit_code, 0);
  EXPECT_TRUE(wait_for_file(mailbox("K") / "info.json"));
  jox({"stop", "K"});
  EXPECT_EQ(late->finish().out, "T\n");

  // info-missing: a whole exchange runs and the listener ends without ever writing it.
  auto missing = listen("M", "info-missing");
  ASSERT_EQ(jox({"send", "M", "s"}, "T\n").exit_code, 0);
  EXPECT_EQ(hook_check(session_of("M")).exit_code, 0);
  jox({"stop", "M"});
  EXPECT_EQ(missing->finish().out, "T\n");
  // Checked after finish, when the process is gone and can't write the file any more.
  EXPECT_FALSE(fs::exists(mailbox("M") / "info.json"));
}

TEST_F(Standin, IgnoreStopKeepsTheListenerRunning) {
  auto listener = listen("L", "ignore-stop");
  const Finished stop = jox({"stop", "L"}, "", "ignore-stop");
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_NE(stop.err.find("ignored the stop request"), std::string::npos);
  // try_wait gives two layers: the outer result says whether the query worked, the inner optional
  // is empty while the process runs. finish would block here, because it waits for the listener's
  // output to end.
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
  // A mebibyte is more than a pipe usually holds, so the child can exit only if stderr is drained
  // while it runs. jox reads both outputs together for this, and the listener has its drain
  // thread.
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
  // The text holds a JSON escape: its session id decodes to s"1, the same value as JOX_SESSION_ID
  // below, while stdin_hex must show the backslash too.
  const std::string input = "{\"session_id\":\"s\\\"1\"}";
  // options already sets JOX_STANDIN_RECORD to an empty value and appends these settings after it,
  // so the test relies on the later entry winning.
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
  // The byte must be unsigned: where char is signed, a byte above 127 would give a negative index.
  // For example, '{' is 0x7B and adds "7b".
  for (const unsigned char byte : input) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  EXPECT_EQ(record.at("stdin_hex"), hex);
}

}  // namespace
}  // namespace standin_tests
