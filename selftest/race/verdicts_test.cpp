// The verdict of every way a product can break or bend the guarantee: the stand-in's
// faults, a product that misbehaves in front of it, and rare failures made to happen inside
// the program; each run ends with its report and leaves nothing behind.
#include <cctype>

#include "selftest/race/end_to_end_fixture.h"

namespace race_end_to_end {
namespace {

// A test name from a case's words: "deliver-both,hook-multiline" -> "deliver_both_hook_multiline".
std::string case_name(std::string words) {
  while (!words.empty() && words.back() == ' ') words.pop_back();
  for (char& c : words) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return words;
}

struct FailureCase {
  const char* faults;
  // The message; TOKEN stands for the run's token. With `prefix_only`, its beginning.
  std::string message;
  // What the line of the failed check holds.
  const char* check;
  bool prefix_only = false;
  // Run the shipped program, which reads info.json once at the end of the settle, instead
  // of the suite's copy, which waits for it.
  bool shipped_program = false;
  // With `prefix_only`, how the message ends.
  std::string ending;
  // What the test printed before its failure notice.
  std::string printed;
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
    // A line that is not UTF-8 is shown with U+FFFD, and the stream is read on after it.
    {"stream-badutf8,deliver-both",
     verdict +
         "stream_count=1 hook_count=1 (expected total=1)\nstream stdout: "
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\\nTOKEN\\n\"\nhook stdout: \"TOKEN\\n\"\n  left: 2\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"deliver-both,hook-multiline",
     verdict + "stream_count=1 hook_count=1 (expected total=1)\nstream stdout: \"TOKEN\\n\"\nhook "
               "stdout: \"hook-check: pending messages follow\\nTOKEN\\nhook-check: end of pending "
               "messages\\n\"\n  left: 2\n right: 1",
     "check_equal(stream_count + hook_count"},
    {"send-fail",
     "assertion `left == right` failed: send must exit 0; stderr: queue unavailable\n\n  left: 3\n "
     "right: 0",
     "check_equal(sent.exit_code"},
    {"send-fail-badutf8",
     "assertion `left == right` failed: send must exit 0; stderr: bad \xEF\xBF\xBD\xEF\xBF\xBD "
     "end\n  left: 1\n right: 0",
     "check_equal(sent.exit_code"},
    {"hook-fail",
     "assertion `left == right` failed: hook-check must always exit 0\n  left: 2\n right: 0",
     "check_equal(hook.exit_code"},
    {"info-missing", "info.json missing: ", "read_session_id(", true, true},
    {"info-late", "info.json missing: ", "read_session_id(", true, true},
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

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.faults; }

class Verdicts : public EndToEnd {
 protected:
  // The run ends in the failure that `c` describes: its report, what the test printed before
  // the failure, the message and the check that failed.
  static void expect_failure(const ProgramRun& result, const FailureCase& c) {
    EXPECT_EQ(result.exit_code, 101);
    std::string out = result.out;
    if (!c.printed.empty()) {
      const std::string section = " stdout ----\n";
      const std::size_t at = out.find(section);
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.substr(at + section.size(), c.printed.size()), c.printed) << out;
      out.erase(at + section.size(), c.printed.size());
    }
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(out, parts, failure_report)) << out;
    const std::string expected = with_token(c.message, token_of(result));
    const std::string message = parts[4].str();
    if (c.prefix_only) {
      EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
      EXPECT_TRUE(message.ends_with(c.ending)) << message;
    } else {
      EXPECT_EQ(message, expected);
    }
    EXPECT_NE(source_line(std::stoul(parts[2])).find(c.check), std::string::npos)
        << "line " << parts[2] << ": " << source_line(std::stoul(parts[2]));
  }
};

// One test per fault, so that CTest can run them side by side.
class EveryFault : public Verdicts, public testing::WithParamInterface<FailureCase> {};

TEST_P(EveryFault, EndsInItsVerdict) {
  const FailureCase& c = GetParam();
  expect_failure(
      run(c.faults, {}, {}, c.shipped_program ? RACE_PROGRAM_PATH : RACE_PROGRAM_SUITE_PATH), c);
}

INSTANTIATE_TEST_SUITE_P(Standin, EveryFault, testing::ValuesIn(failure_cases),
                         [](const auto& test) { return case_name(test.param.faults); });

TEST_F(EndToEnd, ProductsThatKeepTheGuaranteeInOtherWaysPass) {
  // Only hook-check delivers; CR LF line ends; a line that is not UTF-8 before the message;
  // the listener leaves early; a chatty stderr.
  for (const char* faults :
       {"hook-only", "stream-crlf", "stream-badutf8", "exit-early", "stderr-flood"}) {
    SCOPED_TRACE(faults);
    const ProgramRun result = run(faults);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
  }
}

TEST_F(EndToEnd, ListenerThatIgnoresStopIsTerminated) {
  // Costs the whole exit window by design: the program with short bounds waits 2 s.
  const ProgramRun result = run("ignore-stop", {}, {}, RACE_PROGRAM_HOSTILE_PATH);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
}

// A product that misbehaves in one way, in front of the stand-in (selftest/hostile). A way
// that hangs a command runs against the program with short bounds (10 s for a send or
// hook-check child, 2 s for a stop child, the listener's exit and the readers); the others
// against the program with the shipped bounds, which no command nears on any machine. The
// floods are 10 MiB on each stream: past the 8 MiB of hook-check's output that is kept.
struct HostileCase {
  const char* mode;
  const char* faults;
  // Empty for a run that passes; otherwise the start of the failure message.
  std::string message_start;
  // Something else the failure message holds.
  const char* message_part = "";
  // Whether the program with short bounds runs it.
  bool hangs = false;
};

const std::string overran = "; it was ended with everything it started";

const HostileCase quick_hostile_cases[] = {
    {"hung-send", "",
     "wait send failed: send did not end within " RACE_HOSTILE_COMMAND_BOUND_S " s" + overran, "",
     true},
    {"hung-hook-check", "",
     "wait hook-check failed: hook-check did not end within " RACE_HOSTILE_COMMAND_BOUND_S " s" +
         overran,
     "", true},
    // Its input, a session id longer than a pipe holds, is written within the bound too.
    {"hung-hook-check", "info-huge-id",
     "wait hook-check failed: hook-check did not end within " RACE_HOSTILE_COMMAND_BOUND_S " s" +
         overran,
     "", true},
    // The listener's wrapper leaves a descendant holding its stdout: the reader still ends.
    {"stdout-holder", "", ""},
    // hook-check leaves a process behind when it ends: it is ended with hook-check's group
    // (the fixture checks that nothing a run started still runs).
    {"leave-sleeper", "", ""},
    // Lines without end: the capture keeps 8 MiB and still counts the token after that.
    {"endless-lines", "", ""},
    // One endless line, into which the token line falls: it is cut, and the token is still
    // counted in the part cut off.
    {"endless-line", "", ""},
    {"endless-line", "deliver-both", verdict + "stream_count=1 hook_count=1",
     "[line cut at 1048576 bytes]"},
    {"flood-hook-check", "", ""},
    // What hook-check delivers deep inside a long output, between the head and the tail
    // that are kept, is still counted.
    {"bury-hook-check", "hook-only", ""},
    {"bury-hook-check", "deliver-both", verdict + "stream_count=1 hook_count=1",
     " bytes left out ...]"},
    // The failure message shows the flooding output by its head and tail.
    {"flood-hook-check", "deliver-both", verdict + "stream_count=1 hook_count=1",
     " bytes left out ...]"},
    // What a hook-check that exits 0 writes to stderr is shown nowhere: the pass is as ever.
    {"hook-check-stderr", "", ""},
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

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.mode << " " << c.faults; }

class MisbehavingProduct : public EndToEnd, public testing::WithParamInterface<HostileCase> {};

TEST_P(MisbehavingProduct, EndsInItsVerdict) {
  const HostileCase& c = GetParam();
  expect_hostile_verdict(c,
                         run(c.faults, {}, {{"HOSTILE_MODE", c.mode}, {"HOSTILE_FLOOD_MIB", "10"}},
                             c.hangs ? RACE_PROGRAM_HOSTILE_PATH : RACE_PROGRAM_HOSTILE_FULL_PATH));
}

INSTANTIATE_TEST_SUITE_P(Hostile, MisbehavingProduct, testing::ValuesIn(quick_hostile_cases),
                         [](const auto& test) {
                           return case_name(std::string(test.param.mode) + " " + test.param.faults);
                         });

// What hook-check wrote between the head and the tail that the failure message shows is
// counted in full, what the capture dropped of its long output included: 10 MiB of lines,
// the message's line, 10 MiB more, of which the message shows 16 KiB at each end.
TEST_F(EndToEnd, HookChecksBytesLeftOutAreCountedInFull) {
  const ProgramRun result =
      run("deliver-both", {}, {{"HOSTILE_MODE", "bury-hook-check"}, {"HOSTILE_FLOOD_MIB", "10"}},
          RACE_PROGRAM_HOSTILE_FULL_PATH);
  ASSERT_EQ(result.exit_code, 101) << result.out.substr(0, 4096);
  const std::uint64_t written = 2 * 10 * 1024 * 1024 + token_of(result).size() + 1;
  const std::string left_out =
      "[... " + std::to_string(written - 2 * 16 * 1024) + " bytes left out ...]";
  const std::size_t hook = result.out.find("\nhook stdout: ");
  ASSERT_NE(hook, std::string::npos) << result.out.substr(0, 4096);
  EXPECT_NE(result.out.find(left_out, hook), std::string::npos)
      << left_out << " in:\n"
      << result.out.substr(hook, 200) << " ... "
      << result.out.substr(result.out.find("bytes left out", hook) - 40, 80);
}

// A product that breaks the guarantee, or a step, in a way the stand-in alone cannot, in
// front of it (selftest/hostile) with the stand-in's `faults`: the run ends in its failure,
// with the message as the program writes it, against the program with the shipped bounds.
struct HostileFailure {
  const char* mode;
  FailureCase failure;
};

const HostileFailure hostile_failures[] = {
    // hook-check prints the message without taking it, and the listener streams it too,
    // 300 ms after it saw it: hook-check's delivery does not end the wait for the stream.
    {"late-duplicate",
     {"",
      verdict + "stream_count=1 hook_count=1 (expected total=1)\nstream stdout: \"TOKEN\\n\"\nhook "
                "stdout: \"TOKEN\\n\"\n  left: 2\n right: 1",
      "check_equal(stream_count + hook_count"}},
    // A listener that exits before it writes info.json, leaving behind a process that
    // writes one 5 s later: the wait for it ends at the exit, and the message says how the
    // listener ended.
    {"exit-before-info",
     {"", "info.json missing: cannot read ", "read_session_id(", true, false,
      "; the listener had exited with status 3"}},
#ifndef _WIN32
    {"killed-before-info",
     {"", "info.json missing: cannot read ", "read_session_id(", true, false,
      "; the listener had been ended by signal 9 (SIGKILL)"}},
#endif
    // What a failing hook-check wrote to stderr is in the test's output, before the
    // failure, whose message stays as it is.
    {"hook-check-stderr",
     {"hook-fail",
      "assertion `left == right` failed: hook-check must always exit 0\n  left: 2\n right: 0",
      "check_equal(hook.exit_code", false, false, "",
      "hook-check wrote to stderr:\njox hook-check: database is locked\n"}},
};

void PrintTo(const HostileFailure& c, std::ostream* out) {
  *out << c.mode << " " << c.failure.faults;
}

class HostileFault : public Verdicts, public testing::WithParamInterface<HostileFailure> {};

TEST_P(HostileFault, EndsInItsVerdict) {
  const HostileFailure& c = GetParam();
  expect_failure(
      run(c.failure.faults, {}, {{"HOSTILE_MODE", c.mode}}, RACE_PROGRAM_HOSTILE_FULL_PATH),
      c.failure);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFault, testing::ValuesIn(hostile_failures),
                         [](const auto& test) { return case_name(test.param.mode); });

// race_sweep against the same products: the reason it gives for a run that could not tell.
class SweepReason : public EndToEnd {
 protected:
  // The reason of race_sweep's one run (the listener awaited with --settle ready) against
  // the product in `mode` with the stand-in's `faults`, from its JSON lines. A sweep that
  // wine kept from starting a child is run again, twice at most.
  std::string reason_of_run(const char* mode, const std::string& faults) {
    const std::string lines = platform::path_to_utf8(records_->path() / "reasons.jsonl");
    std::optional<std::string> written;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const ProgramRun result = run_and_interrupt(
          faults, {"--runs", "1", "--pauses", "0", "--settle", "ready", "--json", lines},
          {{"HOSTILE_MODE", mode}}, RACE_SWEEP_HOSTILE_PATH, {});
      EXPECT_NE(result.exit_code, 0) << result.out << result.err;
      auto text = platform::read_file(platform::path_from_utf8(lines));
      written = text ? std::optional<std::string>(*text) : std::nullopt;
      if (!wine_failed_a_start(result, written.value_or(""))) break;
    }
    if (!written) return "<no JSON lines>";
    // The conditions, then the run.
    const std::size_t run_line = written->find('\n') + 1;
    const json run =
        json::parse(written->substr(run_line, written->find('\n', run_line) - run_line));
    return run.value("message", "<no reason>");
  }
};

// A listener that exits before it writes info.json, and whose leftover process writes one
// 5 s later: race_sweep's wait for it ends at the exit (a wait that went on would read the
// late file and fail at a later step), and the reason says how the listener ended.
TEST_F(SweepReason, ListenerThatExitsBeforeItsInfoEndsTheWait) {
  const std::string reason = reason_of_run("exit-before-info", "");
  EXPECT_EQ(reason.rfind("info.json missing: cannot read ", 0), 0u) << reason;
  EXPECT_TRUE(reason.ends_with("; the listener had exited with status 3")) << reason;
}

// A failing hook-check's stderr is in the reason.
TEST_F(SweepReason, FailingHookCheckShowsItsStderr) {
  EXPECT_EQ(reason_of_run("hook-check-stderr", "hook-fail"),
            "hook-check exited with 2; stderr: jox hook-check: database is locked\n");
}

// A listener that streams a message again 300 ms after hook-check delivered it: race_sweep
// watches the stream as long as the test program by default, and so counts the duplicate
// in every run, where a watch that ended at hook-check's delivery passed it.
TEST_F(SweepReason, LateDuplicateOnTheStreamIsCountedInEveryRun) {
  const std::string lines = platform::path_to_utf8(records_->path() / "late.jsonl");
  ProgramRun result;
  std::string written;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = run_and_interrupt(
        "", {"--runs", "2", "--pauses", "0", "--settle", "ready", "--json", lines},
        {{"HOSTILE_MODE", "late-duplicate"}}, RACE_SWEEP_HOSTILE_PATH, {});
    written = platform::read_file(platform::path_from_utf8(lines)).value_or("");
    if (!wine_failed_a_start(result, written)) break;
  }
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  std::size_t runs = 0;
  std::istringstream text(written);
  for (std::string line; std::getline(text, line);) {
    const json record = json::parse(line);
    if (record.at("record") != "run") continue;
    ++runs;
    EXPECT_EQ(record.at("outcome"), "both") << line;
    EXPECT_EQ(record.at("stream_count"), 1) << line;
    EXPECT_EQ(record.at("hook_count"), 1) << line;
  }
  EXPECT_EQ(runs, 2u) << written;
}

// hook-check alone delivers: the stream's whole window passes before the stop, since a
// listener may still stream the message within it (each invocation's record names when
// it started).
TEST_F(EndToEnd, HookCheckDeliveryLeavesTheStreamItsWindow) {
  const ProgramRun result = run("hook-only");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
  std::optional<std::int64_t> hook_started;
  std::optional<std::int64_t> stop_started;
  for (std::size_t i = 0; i < result.records.size(); ++i) {
    const std::string command = result.records[i].at("arguments").at(0);
    if (command == "hook-check") hook_started = result.started_ns[i];
    if (command == "stop") stop_started = result.started_ns[i];
  }
  ASSERT_TRUE(hook_started && stop_started);
  EXPECT_GE(*stop_started - *hook_started, 2'000'000'000) << "ns from hook-check to the stop";
}

TEST_F(EndToEnd, HungStopCostsItsBoundAndTheExitWindow) {
  expect_hostile_verdict({"hung-stop", "", ""},
                         run("", {}, {{"HOSTILE_MODE", "hung-stop"}}, RACE_PROGRAM_HOSTILE_PATH));
}

TEST_F(EndToEnd, ListenerThatOutlivesItsStopAndIgnoresSigtermIsEnded) {
  expect_hostile_verdict({"ignore-term", "", ""},
                         run("", {}, {{"HOSTILE_MODE", "ignore-term"}}, RACE_PROGRAM_HOSTILE_PATH));
}

// A rare failure inside the program (a thread, a pipe or a process that cannot be
// started), at each point a run passes through: the run ends with a pass (a failed stop
// only costs the exit window) or with a failure report, never hangs, and leaves nothing.
// (The harness's own thread start is the first and ends the run with a fatal stop; the
// harness's tests cover it.)
struct InjectedFailure {
  const char* point;
  unsigned pass;
};

void PrintTo(const InjectedFailure& c, std::ostream* out) { *out << c.point << " " << c.pass; }

class InjectedFailures : public EndToEnd, public testing::WithParamInterface<InjectedFailure> {};

TEST_P(InjectedFailures, EndTheRunCleanly) {
  const InjectedFailure& c = GetParam();
  const ProgramRun result =
      run("", {}, {{"RACE_INJECT_FAILURE", std::string(c.point) + " " + std::to_string(c.pass)}},
          RACE_PROGRAM_FAULTS_PATH);
  if (result.exit_code == 0) {
    EXPECT_TRUE(std::regex_match(result.out, pass_report)) << result.out;
  } else {
    EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
    EXPECT_TRUE(std::regex_match(result.out, failure_report)) << result.out << result.err;
  }
}

const InjectedFailure injected_failures[] = {
    {"process_start", 0}, {"process_start", 1}, {"process_start", 2}, {"process_start", 3},
    {"pipe_creation", 0}, {"pipe_creation", 2}, {"pipe_creation", 4}, {"pipe_creation", 6},
    {"thread_start", 1},  {"thread_start", 2},  {"thread_start", 3},  {"thread_start", 4},
};

INSTANTIATE_TEST_SUITE_P(Program, InjectedFailures, testing::ValuesIn(injected_failures),
                         [](const auto& test) {
                           return std::string(test.param.point) + std::to_string(test.param.pass);
                         });

}  // namespace
}  // namespace race_end_to_end
