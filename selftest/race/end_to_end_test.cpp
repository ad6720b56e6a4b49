// End-to-end runs of the built test program against the stand-in product: a pass, what
// each child was given, selection, and the ends of a run that is interrupted, killed or
// cannot start its product.
#include "selftest/race/end_to_end_fixture.h"

namespace race_end_to_end {
namespace {

#ifndef _WIN32
TEST_F(EndToEnd, InterruptionEndsTheListenerAndRemovesTheHomeFirst) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The fixture checks that the home is gone and no stand-in runs after the program.
    // info.json comes only with a message, so the run waits for it (up to 30 s) when the
    // signal comes, however slowly the test gets to send it.
    const ProgramRun result =
        run_and_interrupt("info-late", {}, {}, RACE_PROGRAM_SUITE_PATH,
                          [&](std::uint32_t id) { selftest::send_signal(id, signal); });
    EXPECT_EQ(result.exit_code, platform::no_exit_code) << "the program must end by the signal";
    EXPECT_EQ(result.err, "");
  }
}

// A listener that leaves a daemon behind (forked twice, in a session of its own, no longer
// the program's descendant): nothing of it outlives the program, whether the run passes or
// fails, or the program is interrupted or killed outright (the fixture checks every
// process recorded, the daemon's among them).
TEST_F(EndToEnd, ADaemonTheProductLeftEndsWithTheProgramHoweverItEnds) {
  const struct {
    const char* what;
    const char* faults;
    int signal;
    std::int32_t exit_code;
  } cases[] = {
      {"a pass", "", 0, 0},
      {"a failure", "deliver-both", 0, 101},
      {"SIGTERM", "info-late", SIGTERM, platform::no_exit_code},
      {"SIGKILL", "info-late", SIGKILL, platform::no_exit_code},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The product's poll, the daemon and the stand-in's listener.
    listener_records_ = 3;
    home_may_remain_ = c.signal == SIGKILL;
    const ProgramRun result = run_and_interrupt(
        c.faults, {}, {{"HOSTILE_MODE", "daemon"}}, RACE_PROGRAM_HOSTILE_FULL_PATH,
        c.signal == 0 ? std::function<void(std::uint32_t)>() : [&c](std::uint32_t id) {
          if (c.signal == SIGKILL) {
            selftest::end_outright(id);
          } else {
            selftest::send_signal(id, c.signal);
          }
        });
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_GE(result.records.size(), 3u);
  }
}

// An interruption right after the home is made, or right before its removal begins,
// still finds the home's clean-up registered (the fixture checks that the home is gone).
TEST_F(EndToEnd, InterruptionAsTheHomeIsMadeOrRemovedLeavesNoHome) {
  for (const char* step : {"made", "removing"}) {
    SCOPED_TRACE(step);
    const ProgramRun result =
        run("", {}, {{"RACE_SIGNAL_AT_HOME_STEP", step}}, RACE_PROGRAM_FAULTS_PATH);
    EXPECT_EQ(result.exit_code, platform::no_exit_code) << result.out << result.err;
  }
}

// A listener that touches the terminal the program runs in (here: sets its settings, as
// a program reading it does) is out of reach of the terminal's job control, which would
// stop it and leave the message undelivered.
TEST_F(EndToEnd, ListenerThatTouchesTheTerminalIsNotStopped) {
  std::vector<platform::EnvSetting> settings = selftest::temp_folder_settings(tmp_->path());
  settings.insert(settings.end(), {{"JOX_STANDIN_FAULT", ""},
                                   {"JOX_STANDIN_RECORD", platform::path_to_utf8(records_->path())},
                                   {"HOSTILE_MODE", "tty-listener"}});
  ProgramRun result = run_on_terminal(RACE_PROGRAM_HOSTILE_PATH, settings);
  collect_records(result);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find(" 1 passed; 0 failed;"), std::string::npos) << result.out;
}
#endif

TEST_F(EndToEnd, ListenerEndsWithAProgramKilledOutright) {
  // Nothing can remove the home of a program killed outright; its listener still ends
  // (the fixture checks that no stand-in outlives the run).
  home_may_remain_ = true;
  const ProgramRun result = run_and_interrupt("", {}, {}, RACE_PROGRAM_PATH,
                                              [](std::uint32_t id) { selftest::end_outright(id); });
  ASSERT_FALSE(result.records.empty());
  EXPECT_EQ(result.records[0].at("arguments").at(0), "poll");
}

// A product that wraps its listener, which so runs as a grandchild of the program: killed
// outright, the program still leaves nothing of it running (the fixture checks). The
// second case kills the program while its thread that started the wrapper is held right
// after the start, before that thread could do anything more about the new child.
TEST_F(EndToEnd, WrappedListenerEndsWithAProgramKilledOutright) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held after the start" : "running");
    home_may_remain_ = true;
    listener_records_ = 2;
    std::vector<platform::EnvSetting> settings = {{"HOSTILE_MODE", "wrapper"}};
    if (held) settings.push_back({"RACE_HOLD_AFTER_START", "1"});
    const ProgramRun result =
        run_and_interrupt("", {}, settings, RACE_PROGRAM_HOSTILE_FULL_PATH,
                          [](std::uint32_t id) { selftest::end_outright(id); });
    // The wrapper's record and the stand-in listener's, whose process was its child.
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_TRUE(std::any_of(result.records.begin(), result.records.end(), [](const json& record) {
      return record.at("arguments").at(0) == "poll";
    }));
  }
}

TEST_F(EndToEnd, MissingProductFailsTheSpawn) {
  const ProgramRun result = run("", {}, {}, RACE_PROGRAM_MISSING_PRODUCT_PATH);
  EXPECT_EQ(result.exit_code, 101);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(result.out, parts, failure_report)) << result.out;
  EXPECT_EQ(parts[4].str().rfind("spawn failed: ", 0), 0u) << parts[4];
  EXPECT_NE(parts[4].str().find("kind: not found"), std::string::npos) << parts[4];
  EXPECT_NE(source_line(std::stoul(parts[2])).find("start_listener("), std::string::npos);
}

#ifdef RACE_PROGRAM_HOST_PRODUCT_PATH
// Under wine, a product that is no Windows executable (a host script, reached by a path on
// drive Z:) is refused as a Windows machine refuses it, before anything of it starts: wine
// would run it as a host process outside every job, which would outlive the program. The
// script, had it run, would have left its mark beside itself; the fixture checks that the
// home is gone.
TEST_F(EndToEnd, ProductThatIsNoWindowsExecutableFailsTheSpawnAndStartsNothing) {
  const fs::path folder = platform::path_from_utf8(RACE_HOST_PRODUCT_DIR).make_preferred();
  const auto marks = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() != "jox.sh") found.push_back(entry.path());
    }
    return found;
  };
  for (const fs::path& mark : marks()) fs::remove(mark);  // from an earlier, faulty build

  const ProgramRun result = run("", {}, {}, RACE_PROGRAM_HOST_PRODUCT_PATH);
  EXPECT_EQ(result.exit_code, 101);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(result.out, parts, failure_report)) << result.out;
  const std::string message = parts[4];
  const std::string start =
      "spawn failed: cannot start " + platform::path_to_utf8(folder / "jox.sh") + ": ";
  EXPECT_EQ(message.rfind(start, 0), 0u) << message;
  const std::string end = " (kind: not an executable, os error 193)";
  EXPECT_TRUE(message.size() > end.size() &&
              message.compare(message.size() - end.size(), end.size(), end) == 0)
      << message;
  EXPECT_NE(source_line(std::stoul(parts[2])).find("start_listener("), std::string::npos);
  EXPECT_TRUE(result.records.empty()) << "no stand-in was to run";
  EXPECT_TRUE(marks().empty()) << "the host script ran";
}
#endif

TEST_F(EndToEnd, ChildrenGetExactArgumentsEnvironmentAndInput) {
  // Inherited variables reach every child; the isolation settings replace HOME.
  const ProgramRun result = run("", {}, {{"JOX_SESSION_ID", "inherited"}, {"HOME", "/not/used"}});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  ASSERT_EQ(result.records.size(), 4u);
  const json& poll = result.records[0];
  const json& send = result.records[1];
  const json& hook = result.records[2];
  const json& stop = result.records[3];

  const std::string name = poll.at("arguments").at(1);
  EXPECT_TRUE(std::regex_match(
      name, std::regex("stream_hook_race_" + std::to_string(result.pid) + R"(_[1-9]\d{18,})")))
      << name;
  EXPECT_EQ(poll.at("arguments"),
            json({"poll", name, "listen", "--setup", "--pulse-interval", "10"}));
  EXPECT_EQ(send.at("arguments"), json({"send", name, "racesender"}));
  EXPECT_EQ(hook.at("arguments"), json({"hook-check"}));
  EXPECT_EQ(stop.at("arguments"), json({"stop", name}));

  const std::string token = token_of(result);
  EXPECT_TRUE(std::regex_match(
      token, std::regex("RACE_TOKEN_body_" + std::to_string(result.pid) + R"(_[1-9]\d{18,})")))
      << token;
  EXPECT_EQ(selftest::from_hex(send.at("stdin_hex")), token + "\n");
  const std::string session = hook.at("environment").at("JOX_SESSION_ID");
  const std::string document = selftest::from_hex(hook.at("stdin_hex"));
  EXPECT_EQ(document, "{\"session_id\":\"" + session + "\"}");
  EXPECT_EQ(document.size(), session.size() + 17);
  EXPECT_EQ(selftest::from_hex(poll.at("stdin_hex")), "");
  EXPECT_EQ(selftest::from_hex(stop.at("stdin_hex")), "");

  const std::string home = poll.at("environment").at("HOME");
  EXPECT_EQ(fs::path(home).parent_path(), tmp_->path());
  EXPECT_TRUE(
      std::regex_match(fs::path(home).filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
  for (const json& record : result.records) {
    const json& environment = record.at("environment");
    EXPECT_EQ(environment.at("HOME"), home);
    EXPECT_EQ(environment.at("USERPROFILE"), home);
    EXPECT_EQ(environment.at("QEV_HOME"), platform::path_to_utf8(fs::path(home) / ".qev"));
    if (&record != &hook) {
      EXPECT_EQ(environment.at("JOX_SESSION_ID"), "inherited");
    }
  }
}

TEST_F(EndToEnd, SelectionOfTheOneTest) {
  const std::string summary =
      R"(test result: ok\. 0 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out; finished in \d+\.\d\ds\n\n)";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"no_such_part"}, {"--exact", "stream_and_hook"}, {"--ignored"}}) {
    const ProgramRun result = run("", arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(std::regex_match(result.out, std::regex("\nrunning 0 tests\n\n" + summary)))
        << result.out;
    EXPECT_TRUE(result.records.empty());
  }
  ProgramRun result = run("", {"--bench"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("test " + test_name + " ... ignored\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(result.records.empty());
  result = run("", {"--list"});
  EXPECT_EQ(result.out, test_name + ": test\n\n1 test, 0 benchmarks\n");
  EXPECT_TRUE(result.records.empty());
  result = run("", {"--exact", test_name, "--include-ignored"});
  EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
}

}  // namespace
}  // namespace race_end_to_end
