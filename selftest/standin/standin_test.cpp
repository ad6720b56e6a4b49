// The stand-in product: exactly-once delivery over many runs, its command line and the
// errors of its commands.
#include "selftest/standin/standin_fixture.h"

namespace standin_tests {
namespace {

TEST_F(Standin, ManyRunsDeliverExactlyOnce) {
  for (int run = 0; run < 40; ++run) {
    // The number ties a failure to its run. count_of matches substrings, so the token of run 1
    // would also be found in that of run 12; clearing the folder after each run keeps them apart.
    const std::string token = "RACE_TOKEN_body_" + std::to_string(run);
    const Race result = race(token);
    ASSERT_EQ(result.send.exit_code, 0) << result.send.err;
    ASSERT_EQ(result.hook.exit_code, 0) << result.hook.err;
    ASSERT_EQ(result.stop.exit_code, 0) << result.stop.err;
    // Either side may win the race, so only the sum is fixed: 0 would be a lost message, 2 a
    // message delivered twice.
    EXPECT_EQ(count_of(result.listener.out, token) + count_of(result.hook.out, token), 1u)
        << "run " << run << " stream: " << result.listener.out << " hook: " << result.hook.out;
    fs::remove_all(qev());
  }
}

TEST_F(Standin, HookCheckAloneDeliversWhatNoListenerTook) {
  // Only the listener gets hook-only, which makes it leave messages alone; the sends and
  // hook-checks below run without faults.
  auto listener = listen("L", "hook-only");
  ASSERT_EQ(jox({"send", "L", "s"}, "first\n").exit_code, 0);
  ASSERT_EQ(jox({"send", "L", "s"}, "second\r\n").exit_code, 0);
  // One hook-check takes everything pending, in the order sent, and the CRLF that ended the second
  // message comes out as a plain newline.
  EXPECT_EQ(hook_check(session_of("L")).out, "first\nsecond\n");
  EXPECT_EQ(hook_check(session_of("L")).out, "");  // claimed once, gone
  EXPECT_EQ(jox({"stop", "L"}).exit_code, 0);
  EXPECT_EQ(listener->finish().out, "");
}

TEST_F(Standin, InfoJsonHoldsAStringSessionId) {
  auto listener = listen("L");
  ASSERT_TRUE(wait_for_file(mailbox("L") / "info.json"));
  const auto info = nlohmann::json::parse(platform::read_file(mailbox("L") / "info.json").value());
  // get throws when the value isn't a string, so this checks the type as well as the id.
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

// No listener runs here. Exit code 2 marks a refused command line, while a well-formed command for
// an absent listener exits 1, so the two failures can't be confused.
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
  // The first mode is a known one, so a single unknown name is enough to refuse the whole list.
  const Finished finished = jox({"hook-check"}, "", "deliver-both,no-such-fault");
  EXPECT_EQ(finished.exit_code, 2);
  EXPECT_NE(finished.err.find("'no-such-fault'"), std::string::npos);
}

TEST_F(Standin, HoldTimeMustBeWholeMilliseconds) {
  for (const char* hold : {"", "abc", "-1", "600001", "1.5"}) {
    // No listener L exists, which alone would make stop exit 1. Exit code 2 therefore shows that
    // the hold time is checked before the listener is looked up.
    const Finished finished = jox({"stop", "L"}, "", "slow-print", {{"JOX_STANDIN_HOLD_MS", hold}});
    EXPECT_EQ(finished.exit_code, 2) << hold;
    EXPECT_NE(finished.err.find("JOX_STANDIN_HOLD_MS is '" + std::string(hold) + "'"),
              std::string::npos)
        << finished.err;
  }
  // A claimed message held for a while is still printed once.
  const Race result = race("RACE_TOKEN_held", "slow-print");
  EXPECT_EQ(count_of(result.listener.out, "RACE_TOKEN_held") +
                count_of(result.hook.out, "RACE_TOKEN_held"),
            1u)
      << result.listener.out << result.hook.out;
}

TEST_F(Standin, CommandErrors_NoSuchListener) {
  const Finished send = jox({"send", "nobody", "s"}, "x\n");
  EXPECT_EQ(send.exit_code, 1);
  EXPECT_NE(send.err.find("no listener named nobody"), std::string::npos);
  EXPECT_EQ(jox({"stop", "nobody"}).exit_code, 1);
  const Finished hook = hook_check("sess_unknown");
  EXPECT_EQ(hook.exit_code, 0);  // hook-check always exits 0
  EXPECT_EQ(hook.out, "");
  // This starts the process directly because jox always points QEV_HOME at the test's folder.
  const Finished no_qev = [&] {
    auto process = selftest::start_process({.program = JOX_STANDIN_PATH,
                                            .arguments = {"stop", "L"},
                                            .environment = {{"QEV_HOME", ""}},
                                            .stdout_mode = Stdio::pipe,
                                            .stderr_mode = Stdio::pipe});
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
    return Finished{process->wait().value(), output->first, output->second};
  }();
  EXPECT_EQ(no_qev.exit_code, 1);
  EXPECT_EQ(no_qev.err, "jox: QEV_HOME is not set\n");
}

TEST_F(Standin, HookCheckRefusesDisagreeingSessions) {
  auto listener = listen("L", "hook-only");
  ASSERT_EQ(jox({"send", "L", "s"}, "kept\n").exit_code, 0);
  // The document names one session and the environment another. hook-check must print nothing and
  // also leave the message pending, which the next call proves by delivering it.
  const Finished mismatch =
      jox({"hook-check"}, "{\"session_id\":\"other\"}", "", {{"JOX_SESSION_ID", session_of("L")}});
  EXPECT_EQ(mismatch.exit_code, 0);
  EXPECT_EQ(mismatch.out, "");
  // The document alone names the session too.
  EXPECT_EQ(jox({"hook-check"}, "{\"session_id\":\"" + session_of("L") + "\"}").out, "kept\n");
  jox({"stop", "L"});
}

}  // namespace
}  // namespace standin_tests
