// End-to-end runs of the built test program against the stand-in product: the report and
// exit status of a pass and of every fault the stand-in can show, what each child was
// given, and that no home directory or stand-in process outlives a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "selftest/support/hex.h"
#include "selftest/support/os.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string test_name = "stream_and_hook_check_deliver_exactly_once";
const std::string hint = "note: set HARNESS_BACKTRACE=1 to see the backtrace of a failure";
// The test's source file as reports name it: relative to the source root, with this
// platform's separator.
const std::string source_path = (fs::path("tests") / "stream_hook_race.cpp").string();

// `text` with every character that means something in a regular expression escaped.
std::string regex_literal(const std::string& text) {
  static const std::regex special(R"([\\^$.|?*+()\[\]{}])");
  return std::regex_replace(text, special, R"(\$&)");
}

struct ProgramRun {
  std::int32_t exit_code = -1;
  std::string out;
  std::string err;
  std::uint32_t pid = 0;
  std::vector<json> records;  // in order of start
  // When each recorded invocation started, in nanoseconds since 1970 (from the record's name).
  std::vector<std::int64_t> started_ns;
};

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_ && records_); }

  // Runs the program with the stand-in in `faults`, its temporary files in a folder of
  // this test, then checks that the run left nothing behind.
  ProgramRun run(const std::string& faults, std::vector<std::string> arguments = {},
                 std::vector<platform::EnvSetting> extra = {},
                 const char* program = RACE_PROGRAM_PATH) {
    return run_and_interrupt(faults, std::move(arguments), std::move(extra), program, {});
  }

  // The same, calling `interrupt` with the program's id once the listener has started,
  // when there is one.
  ProgramRun run_and_interrupt(const std::string& faults, std::vector<std::string> arguments,
                               std::vector<platform::EnvSetting> extra, const char* program,
                               const std::function<void(std::uint32_t)>& interrupt) {
    platform::ProcessOptions options{.program = program,
                                     .arguments = std::move(arguments),
                                     .environment = selftest::temp_folder_settings(tmp_->path()),
                                     .stdin_mode = platform::Stdio::null_device,
                                     .stdout_mode = platform::Stdio::pipe,
                                     .stderr_mode = platform::Stdio::pipe};
    options.environment.insert(options.environment.end(),
                               {{"JOX_STANDIN_FAULT", faults},
                                {"JOX_STANDIN_RECORD", platform::path_to_utf8(records_->path())}});
    options.environment.insert(options.environment.end(), extra.begin(), extra.end());
    auto process = platform::Process::start(options);
    EXPECT_TRUE(process);
    ProgramRun result;
    if (!process) return result;
    result.pid = process->id();
    if (interrupt) {
      wait_for_listener_record();
      interrupt(result.pid);
    }
    auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
    auto code = process->wait();
    result.exit_code = code.value_or(-2);
    if (output) {
      result.out = output->first;
      result.err = output->second;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(records_->path())) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      result.records.push_back(json::parse(platform::read_file(file).value()));
      const std::string name = file.filename().string();
      result.started_ns.push_back(std::stoll(name.substr(0, name.find('-'))));
      fs::remove(file);
    }
    expect_nothing_left(result);
    return result;
  }

  // Waits until the stand-in listener has written the record of its start (a minute at
  // most, which only a broken run reaches).
  void wait_for_listener_record() {
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
    while (platform::monotonic_now() < deadline) {
      for (const auto& entry : fs::directory_iterator(records_->path())) {
        if (entry.path().extension() == ".json") return;
      }
      platform::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the listener never started";
  }

  void expect_nothing_left(const ProgramRun& result) {
    if (!home_may_remain_) {
      EXPECT_TRUE(fs::is_empty(tmp_->path())) << "the home directory outlived the run";
    }
    for (std::size_t i = 0; i < result.records.size(); ++i) {
      const json& record = result.records[i];
      const auto id = record.at("pid").get<std::uint32_t>();
      // A process the program ended may take a moment to be gone.
      const auto deadline = platform::monotonic_now() + std::chrono::seconds(10);
      while (!platform::process_has_ended(id) && platform::monotonic_now() < deadline) {
        platform::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(selftest::end_if_still_running(id, result.started_ns[i]))
          << "stand-in " << record.at("arguments") << " still runs";
    }
  }

  static std::string token_of(const ProgramRun& result) {
    for (const json& record : result.records) {
      if (record.at("arguments").at(0) == "send") {
        std::string line = selftest::from_hex(record.at("stdin_hex"));
        return line.substr(0, line.find('\n'));
      }
    }
    return "<no send>";
  }

  platform::Result<platform::TempDir> tmp_ = platform::TempDir::create();
  // Set by a test whose program cannot remove its home.
  bool home_may_remain_ = false;
  platform::Result<platform::TempDir> records_ = platform::TempDir::create();
};

const std::regex pass_report(
    "\nrunning 1 test\ntest " + test_name +
    R"( \.\.\. ok\n\ntest result: ok\. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n)");

// The failure report around a message; the parts are the thread id, the line and column
// of the check, and the message.
const std::regex failure_report(
    "\nrunning 1 test\ntest " + test_name + " \\.\\.\\. FAILED\n\nfailures:\n\n---- " + test_name +
    " stdout ----\n\nthread '" + test_name + "' \\((\\d+)\\) failed at " +
    regex_literal(source_path) + R"(:(\d+):(\d+):\n([\s\S]*)\n)" + hint + "\n\n\nfailures:\n    " +
    test_name +
    R"(\n\ntest result: FAILED\. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n)");

// The source line at `line` of the test program.
std::string source_line(std::size_t line) {
  std::ifstream source(RACE_SOURCE_PATH);
  std::string text;
  for (std::size_t n = 0; n < line && std::getline(source, text); ++n) {
  }
  return text;
}

struct FailureCase {
  const char* faults;
  // The message; TOKEN stands for the run's token. With `prefix_only`, its beginning.
  std::string message;
  // What the line of the failed check holds.
  const char* check;
  bool prefix_only = false;
};

std::string with_token(std::string text, const std::string& token) {
  for (std::size_t at = text.find("TOKEN"); at != std::string::npos;
       at = text.find("TOKEN", at + token.size())) {
    text.replace(at, 5, token);
  }
  return text;
}

const std::string verdict = "assertion `left == right` failed: exactly-once invariant violated: ";

const FailureCase failure_cases[] = {
    {"deliver-both",
     verdict + "stream_count=1 hook_count=1 (expected total=1)\nstream stdout: \"TOKEN\\n\"\nhook "
               "stdout: \"TOKEN\\n\"\n  left: 2\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"deliver-none",
     verdict + "stream_count=0 hook_count=0 (expected total=1)\nstream stdout: \"\"\nhook stdout: "
               "\"\"\n  left: 0\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"stream-twice",
     verdict + "stream_count=2 hook_count=0 (expected total=1)\nstream stdout: "
               "\"TOKEN\\nTOKEN\\n\"\nhook stdout: \"\"\n  left: 2\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"stream-badutf8",
     verdict + "stream_count=0 hook_count=0 (expected total=1)\nstream stdout: \"\"\nhook stdout: "
               "\"\"\n  left: 0\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"deliver-both,hook-multiline",
     verdict + "stream_count=1 hook_count=1 (expected total=1)\nstream stdout: \"TOKEN\\n\"\nhook "
               "stdout: \"hook-check: pending messages follow\\nTOKEN\\nhook-check: end of pending "
               "messages\\n\"\n  left: 2\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"send-fail",
     "assertion `left == right` failed: send must exit 0; stderr: queue unavailable\n\n  left: 3\n "
     "right: 0",
     "check_equal(*exit_code"},
    {"send-fail-badutf8",
     "assertion `left == right` failed: send must exit 0; stderr: bad \xEF\xBF\xBD\xEF\xBF\xBD "
     "end\n  left: 1\n right: 0",
     "check_equal(*exit_code"},
    {"hook-fail",
     "assertion `left == right` failed: hook-check must always exit 0\n  left: 2\n right: 0",
     "check_equal(hook.exit_code"},
    {"info-missing", "info.json missing: ", "read_session_id(", true},
    {"info-late", "info.json missing: ", "read_session_id(", true},
    {"info-number", "session_id field missing", "read_session_id("},
    {"info-array", "session_id field missing", "read_session_id("},
    {"info-trailing", "info.json parse: ", "read_session_id(", true},
};

TEST_F(EndToEnd, CorrectProductPasses) {
  const ProgramRun result = run("");
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST_F(EndToEnd, EveryFaultEndsInItsVerdict) {
  for (const FailureCase& c : failure_cases) {
    SCOPED_TRACE(c.faults);
    const ProgramRun result = run(c.faults);
    EXPECT_EQ(result.exit_code, 101);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(result.out, parts, failure_report)) << result.out;
    const std::string expected = with_token(c.message, token_of(result));
    if (c.prefix_only) {
      EXPECT_EQ(parts[4].str().rfind(expected, 0), 0u) << parts[4];
    } else {
      EXPECT_EQ(parts[4].str(), expected);
    }
    EXPECT_NE(source_line(std::stoul(parts[2])).find(c.check), std::string::npos)
        << "line " << parts[2] << ": " << source_line(std::stoul(parts[2]));
  }
}

TEST_F(EndToEnd, ProductsThatKeepTheGuaranteeInOtherWaysPass) {
  // Only hook-check delivers; CR LF line ends; the listener leaves early; a chatty stderr.
  for (const char* faults : {"hook-only", "stream-crlf", "exit-early", "stderr-flood"}) {
    SCOPED_TRACE(faults);
    const ProgramRun result = run(faults);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
  }
}

TEST_F(EndToEnd, ListenerThatIgnoresStopIsTerminated) {
  // Costs the whole 12 s exit window by design.
  const ProgramRun result = run("ignore-stop");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
}

// A product that misbehaves in one way, in front of the stand-in (selftest/hostile); the
// program built against it waits 4 s for a send or hook-check child and 2 s for a stop
// child. Its floods are 64 MiB on each stream: far beyond what is kept, and quick enough
// under wine on a loaded machine.
struct HostileCase {
  const char* mode;
  const char* faults;
  // Empty for a run that passes; otherwise the start of the failure message.
  std::string message_start;
  // Something else the failure message holds.
  const char* message_part = "";
};

const std::string overran = "; it was ended with everything it started";

const HostileCase quick_hostile_cases[] = {
    {"hung-send", "", "wait send failed: send did not end within 4 s" + overran},
    {"hung-hook-check", "", "wait hook-check failed: hook-check did not end within 4 s" + overran},
    // The listener's wrapper leaves a descendant holding its stdout: the reader still ends.
    {"stdout-holder", "", ""},
    // Lines without end: the capture keeps 8 MiB and still counts the token after that.
    {"endless-lines", "", ""},
    // One endless line, into which the token line falls: it is cut, and the token lost.
    {"endless-line", "", verdict + "stream_count=0 hook_count=0", "[line cut at 1048576 bytes]"},
    {"flood-hook-check", "", ""},
    // The failure message shows the flooding output by its head and tail.
    {"flood-hook-check", "deliver-both", verdict + "stream_count=1 hook_count=1",
     " bytes left out ...]"},
};

// Each run ends with its verdict and leaves nothing behind, whatever the product does; a
// product that hangs is ended at its bound.
void expect_hostile_verdict(const HostileCase& c, const ProgramRun& result) {
  if (c.message_start.empty()) {
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out.substr(0, 4096);
    return;
  }
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_LT(result.out.size(), 100'000u) << "a failure report quotes whole floods";
  // The message is taken out before the report is matched: the regex engine recurses per
  // character and would overflow the stack on a long message.
  const std::size_t start = result.out.find(":\n", result.out.find("failed at ")) + 2;
  const std::size_t end = result.out.find("\n" + hint);
  ASSERT_TRUE(start != std::string::npos + 2 && end != std::string::npos && start <= end)
      << result.out.substr(0, 4096);
  const std::string message = result.out.substr(start, end - start);
  std::string report = result.out;
  report.replace(start, end - start, "M");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(report, parts, failure_report)) << report.substr(0, 4096);
  EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message.substr(0, 4096);
  EXPECT_NE(message.find(c.message_part), std::string::npos);
}

TEST_F(EndToEnd, MisbehavingProductsEndInTheirVerdicts) {
  for (const HostileCase& c : quick_hostile_cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.faults);
    expect_hostile_verdict(
        c, run(c.faults, {}, {{"HOSTILE_MODE", c.mode}, {"HOSTILE_FLOOD_MIB", "64"}},
               RACE_PROGRAM_HOSTILE_PATH));
  }
}

TEST_F(EndToEnd, HungStopCostsItsBoundAndTheExitWindow) {
  expect_hostile_verdict({"hung-stop", "", ""},
                         run("", {}, {{"HOSTILE_MODE", "hung-stop"}}, RACE_PROGRAM_HOSTILE_PATH));
}

TEST_F(EndToEnd, ListenerThatOutlivesItsStopAndIgnoresSigtermIsEnded) {
  expect_hostile_verdict({"ignore-term", "", ""},
                         run("", {}, {{"HOSTILE_MODE", "ignore-term"}}, RACE_PROGRAM_HOSTILE_PATH));
}

#ifndef _WIN32
TEST_F(EndToEnd, InterruptionEndsTheListenerAndRemovesTheHomeFirst) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The fixture checks that the home is gone and no stand-in runs after the program.
    const ProgramRun result =
        run_and_interrupt("", {}, {}, RACE_PROGRAM_PATH,
                          [&](std::uint32_t id) { selftest::send_signal(id, signal); });
    EXPECT_EQ(result.exit_code, platform::no_exit_code) << "the program must end by the signal";
    EXPECT_EQ(result.err, "");
  }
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

TEST_F(EndToEnd, MissingProductFailsTheSpawn) {
  const ProgramRun result = run("", {}, {}, RACE_PROGRAM_MISSING_PRODUCT_PATH);
  EXPECT_EQ(result.exit_code, 101);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(result.out, parts, failure_report)) << result.out;
  EXPECT_EQ(parts[4].str().rfind("spawn failed: ", 0), 0u) << parts[4];
  EXPECT_NE(parts[4].str().find("kind: not found"), std::string::npos) << parts[4];
  EXPECT_NE(source_line(std::stoul(parts[2])).find("start_listener("), std::string::npos);
}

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

}  // namespace

namespace {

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

namespace {

// Every line of `out` read by a JSON parser.
std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    lines.push_back(json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  EXPECT_EQ(start, out.size()) << "the last line has no line end";
  return lines;
}

// Checks `document` against the JUnit schema CI consumers use (a copy lives in
// selftest/data), with the xmllint the build found.
void expect_valid_junit(const std::string& document, const fs::path& schema,
                        const fs::path& folder) {
  const fs::path file = folder / "report.xml";
  ASSERT_FALSE(platform::write_file(file, document));
  auto xmllint = platform::Process::start(
      {.program = RACE_XMLLINT_PATH,
       .arguments = {"--noout", "--schema", schema.string(), file.string()},
       .stdout_mode = platform::Stdio::pipe,
       .stderr_mode = platform::Stdio::pipe});
  ASSERT_TRUE(xmllint) << "cannot start " << RACE_XMLLINT_PATH;
  auto output = platform::read_both_to_end(xmllint->stdout_pipe(), xmllint->stderr_pipe());
  EXPECT_EQ(xmllint->wait().value_or(-1), 0) << output->second << document;
}

const std::vector<platform::EnvSetting> gate = {{"HARNESS_UNSTABLE", "1"}};

TEST_F(EndToEnd, JsonEventLines) {
  ProgramRun result = run("", {"-Z", "unstable-options", "--format", "json"}, gate);
  EXPECT_EQ(result.exit_code, 0);
  const std::string expected_start =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
      test_name +
      "\" }\n"
      "{ \"type\": \"test\", \"name\": \"" +
      test_name +
      "\", \"event\": \"ok\" }\n"
      "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
      "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": ";
  EXPECT_EQ(result.out.substr(0, expected_start.size()), expected_start) << result.out;
  EXPECT_TRUE(
      std::regex_match(result.out.substr(std::min(expected_start.size(), result.out.size())),
                       std::regex(R"(\d+(\.\d+)? \}\n)")))
      << result.out;
  EXPECT_EQ(json_lines(result.out).size(), 4u);

  result = run("deliver-both", {"-Z", "unstable-options", "--format=json"}, gate);
  EXPECT_EQ(result.exit_code, 101);
  const auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[2].at("event"), "failed");
  const std::string stdout_text = lines[2].at("stdout");
  EXPECT_EQ(stdout_text.rfind("\nthread '" + test_name + "' (", 0), 0u) << stdout_text;
  EXPECT_NE(stdout_text.find("stream_count=1 hook_count=1"), std::string::npos);
  EXPECT_EQ(lines[3].at("event"), "failed");
  EXPECT_EQ(lines[3].at("failed"), 1);

  result = run("", {"-Z", "unstable-options", "--format", "json", "--list"}, gate);
  std::ifstream source(RACE_SOURCE_PATH);
  const std::vector<json> listing = json_lines(result.out);
  ASSERT_EQ(listing.size(), 3u) << result.out;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  EXPECT_NE(
      result.out.find("{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + test_name +
                      "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": " +
                      json(source_path).dump() + ", \"start_line\": "),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.substr(result.out.rfind("{ ")),
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, "
            "\"total\": 1, "
            "\"ignored\": 0 }\n");
  // The position is where the test's name stands in its source.
  const json entry = json_lines(result.out).at(1);
  const std::string line = source_line(entry.at("start_line").get<std::size_t>());
  EXPECT_EQ(line.substr(entry.at("start_col").get<std::size_t>() - 1, test_name.size()), test_name)
      << line;
  EXPECT_EQ(entry.at("end_line"), entry.at("start_line"));
  EXPECT_EQ(entry.at("end_col").get<std::size_t>(), entry.at("start_col").get<std::size_t>() + 42);
}

TEST_F(EndToEnd, JunitDocument) {
  ProgramRun result = run("", {"-Z", "unstable-options", "--format", "junit"}, gate);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
            "package=\"test\" "
            "id=\"0\" errors=\"0\" failures=\"0\" tests=\"1\" skipped=\"0\" ><testcase "
            "classname=\"integration\" "
            "name=\"" +
                test_name + "\" time=\"0\"/><system-out/><system-err/></testsuite></testsuites>\n");

  result =
      run("hook-multiline,deliver-both", {"-Z", "unstable-options", "--format", "junit"}, gate);
  EXPECT_EQ(result.exit_code, 101);
  const std::string failing_start =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
      "package=\"test\" "
      "id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" ><testcase "
      "classname=\"integration\" "
      "name=\"" +
      test_name +
      "\" time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[]]>&#xA;<![CDATA[thread '";
  EXPECT_EQ(result.out.substr(0, failing_start.size()), failing_start) << result.out;
  EXPECT_NE(result.out.find(
                "</system-out></testcase><system-out/><system-err/></testsuite></testsuites>\n"),
            std::string::npos);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);

  // A junit listing is the plain one.
  result = run("", {"-Z", "unstable-options", "--format", "junit", "--list"}, gate);
  EXPECT_EQ(result.out, test_name + ": test\n\n1 test, 0 benchmarks\n");
}

TEST_F(EndToEnd, JunitDocumentsMatchTheSchema) {
#ifdef _WIN32
  GTEST_SKIP() << "xmllint is a tool of the Linux build machine, where this check runs on the same "
                  "documents";
#endif
  const fs::path schema = fs::path(RACE_SOURCE_ROOT) / "selftest" / "data" / "junit-10.xsd";
  for (const char* faults : {"", "hook-multiline,deliver-both"}) {
    SCOPED_TRACE(faults);
    const ProgramRun result = run(faults, {"-Z", "unstable-options", "--format", "junit"}, gate);
    expect_valid_junit(result.out, schema, records_->path());
  }
}

}  // namespace
