// What every end-to-end run of the built test program shares: starting it against the
// stand-in with its temporary files in a folder of the test, collecting what each stand-in
// invocation recorded, checking that no home directory or stand-in process outlives the
// run, and the shapes of its pass and failure reports.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "selftest/support/hex.h"
#include "selftest/support/os.h"
#include "selftest/support/terminal.h"

namespace race_end_to_end {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string test_name = "stream_and_hook_check_deliver_exactly_once";
inline const std::string hint = "note: set HARNESS_BACKTRACE=1 to see the backtrace of a failure";
// The test's source file as reports name it: relative to the source root, with this
// platform's separator.
inline const std::string source_path = (fs::path("tests") / "stream_hook_race.cpp").string();

// `text` with every character that means something in a regular expression escaped.
inline std::string regex_literal(const std::string& text) {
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

  // Runs the program (by default the suite's copy, which gives a listener slow to start
  // time to write its info.json) with the stand-in in `faults`, its temporary files in a
  // folder of this test, then checks that the run left nothing behind.
  // A run that wine kept from starting a child is run again, twice at most.
  ProgramRun run(const std::string& faults, std::vector<std::string> arguments = {},
                 std::vector<platform::EnvSetting> extra = {},
                 const char* program = RACE_PROGRAM_SUITE_PATH) {
    ProgramRun result = run_and_interrupt(faults, arguments, extra, program, {});
    for (int retry = 0; retry < 2 && wine_failed_a_start(result); ++retry) {
      result = run_and_interrupt(faults, arguments, extra, program, {});
    }
    return result;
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
    auto process = selftest::start_process(options);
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
    collect_records(result);
    return result;
  }

  // Takes what the run's stand-in invocations recorded into `result`, then checks that
  // the run left nothing behind.
  void collect_records(ProgramRun& result) {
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
  }

  // Whether `result` (with `more`, other output of the run) shows that wine failed to start
  // one of the program's children; if so, says so on stderr, so that the run is counted
  // as a retry, and the caller runs the program again.
  static bool wine_failed_a_start(const ProgramRun& result, std::string_view more = {}) {
    if (!selftest::shows_wine_start_failure(result.out) &&
        !selftest::shows_wine_start_failure(result.err) &&
        !selftest::shows_wine_start_failure(more)) {
      return false;
    }
    std::fprintf(stderr, "%sa child of the program under test (os error 1359); running it again\n",
                 selftest::wine_start_retry_notice);
    return true;
  }

  // Waits until the listener has written the records of its start (listener_records_ of
  // them; a minute at most, which only a broken run reaches).
  void wait_for_listener_record() {
    const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
    while (platform::monotonic_now() < deadline) {
      std::size_t count = 0;
      for (const auto& entry : fs::directory_iterator(records_->path())) {
        if (entry.path().extension() == ".json") ++count;
      }
      if (count >= listener_records_) return;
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
      // Read before end_if_still_running() ends a survivor, and only for one.
      const std::string around = platform::process_has_ended(id)
                                     ? std::string()
                                     : selftest::describe_processes_around({result.pid, id});
      EXPECT_FALSE(selftest::end_if_still_running(id, result.started_ns[i]))
          << "stand-in " << record.at("arguments") << " still runs; around it and the "
          << "program (pid ppid pgid sid state wchan):\n"
          << around;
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
  // How many records a listener's start writes: two for a product that wraps the stand-in.
  std::size_t listener_records_ = 1;
  platform::Result<platform::TempDir> records_ = platform::TempDir::create();
};

inline const std::regex pass_report(
    "\nrunning 1 test\ntest " + test_name +
    R"( \.\.\. ok\n\ntest result: ok\. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n)");

// The failure report around a message; the parts are the thread id, the line and column
// of the check, and the message.
inline const std::regex failure_report(
    "\nrunning 1 test\ntest " + test_name + " \\.\\.\\. FAILED\n\nfailures:\n\n---- " + test_name +
    " stdout ----\n\nthread '" + test_name + "' \\((\\d+)\\) failed at " +
    regex_literal(source_path) + R"(:(\d+):(\d+):\n([\s\S]*)\n)" + hint + "\n\n\nfailures:\n    " +
    test_name +
    R"(\n\ntest result: FAILED\. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n)");

// The source line at `line` of the test program.
inline std::string source_line(std::size_t line) {
  std::ifstream source(RACE_SOURCE_PATH);
  std::string text;
  for (std::size_t n = 0; n < line && std::getline(source, text); ++n) {
  }
  return text;
}

#ifndef _WIN32
// Runs a checking tool of the Linux build machine with `arguments` and expects it to accept
// what it was given (exit 0); a refusal shows what the tool printed, then `shown`.
inline void expect_tool_accepts(const char* program, const std::vector<std::string>& arguments,
                                const std::string& shown = {}) {
  auto tool = selftest::start_process({.program = program,
                                       .arguments = arguments,
                                       .stdout_mode = platform::Stdio::pipe,
                                       .stderr_mode = platform::Stdio::pipe});
  ASSERT_TRUE(tool) << "cannot start " << program;
  auto output = platform::read_both_to_end(tool->stdout_pipe(), tool->stderr_pipe());
  ASSERT_TRUE(output) << platform::describe_error(output.error());
  EXPECT_EQ(tool->wait().value_or(-1), 0) << output->first << output->second << shown;
}
#endif

// Checks with the xmllint the build found that `document` is well-formed XML and, when a
// schema is given, valid against it (the JUnit schema CI consumers use has a copy in
// selftest/data). xmllint is a tool of the Linux build machine; the Windows build leaves
// this to the Linux one, which checks documents of the same shape.
inline void expect_xml(const std::string& document, const fs::path& folder,
                       const fs::path& schema = {}) {
#ifdef _WIN32
  (void)document, (void)folder, (void)schema;
#else
  const fs::path file = folder / "document.xml";
  ASSERT_FALSE(platform::write_file(file, document));
  std::vector<std::string> arguments = {"--noout"};
  if (!schema.empty()) arguments.insert(arguments.end(), {"--schema", schema.string()});
  arguments.push_back(file.string());
  expect_tool_accepts(RACE_XMLLINT_PATH, arguments, document);
  fs::remove(file);
#endif
}

// Checks with the jsonschema tool the build found that each JSON document of `documents`
// matches the schema `schema` of race_sweep/schema. Like xmllint, a tool of the Linux build
// machine; the Windows build leaves it out (its tests check the same documents' fields).
inline void expect_json_schema(const std::vector<std::string>& documents, const char* schema,
                               const fs::path& folder) {
#ifdef _WIN32
  (void)documents, (void)schema, (void)folder;
#else
  std::vector<std::string> arguments;
  std::vector<fs::path> files;
  for (const std::string& document : documents) {
    files.push_back(folder / ("document" + std::to_string(files.size()) + ".checked"));
    ASSERT_FALSE(platform::write_file(files.back(), document));
    arguments.insert(arguments.end(), {"-i", files.back().string()});
  }
  arguments.push_back(std::string(RACE_SWEEP_SCHEMA_DIR "/") + schema);
  expect_tool_accepts(RACE_JSONSCHEMA_PATH, arguments);
  for (const fs::path& file : files) fs::remove(file);
#endif
}

#ifndef _WIN32
inline ProgramRun run_on_terminal(const char* program,
                                  const std::vector<platform::EnvSetting>& settings,
                                  std::vector<std::string> arguments = {},
                                  unsigned short columns = 80) {
  const selftest::TerminalRun run =
      selftest::run_on_terminal(program, settings, std::move(arguments), columns);
  ProgramRun result;
  result.exit_code = run.exit_code;
  result.out = run.out;
  result.pid = run.pid;
  return result;
}

#endif

}  // namespace race_end_to_end
