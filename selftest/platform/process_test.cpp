// Starting a child: arguments, environment and streams arrive unchanged, exit codes, the
// handles it inherits, and the errors of a start and of writing to it; a process's status
// read from the text of its /proc/<id>/stat.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "platform/thread.h"
#include "selftest/platform/child_process.h"
#include "selftest/support/os.h"

namespace {

using platform::Process;
using platform::ProcessOptions;
using platform::Stdio;
using selftest::child;
using selftest::Finished;
using selftest::run;

TEST(Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {"",       "a b",  "tab\there",  "q\"uote",
                                              "back\\", "\\\"", "caf\xC3\xA9"};
  std::vector<std::string> child_arguments = {"args"};
  child_arguments.insert(child_arguments.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) {
    expected += std::to_string(argument.size()) + ":" + argument + "\n";
  }
  EXPECT_EQ(run(child(child_arguments)).out, expected);
}

TEST(Process, EnvironmentIsInheritedWithSettingsAppliedInOrder) {
  ProcessOptions options = child({"env", "PATH", "SELFTEST_A", "SELFTEST_B", "SELFTEST_NONE"});
  options.environment = {{"SELFTEST_A", "first"}, {"SELFTEST_B", "b"}, {"SELFTEST_A", "second"}};
  const std::string path = platform::get_environment_variable("PATH").value_or("");
  EXPECT_EQ(run(options).out,
            "PATH=" + path + "\nSELFTEST_A=second\nSELFTEST_B=b\nSELFTEST_NONE unset\n");
}

TEST(Process, StdinPipeDeliversExactBytesThenEnd) {
  ProcessOptions options = child({"cat"});
  options.stdin_mode = Stdio::pipe;
  const std::string input = std::string("line\r\nbin\0\xFF", 11) + std::string(200'000, 'z');
  EXPECT_EQ(run(options, input).out, input);
}

TEST(Process, NullDeviceStdinReadsNothing) { EXPECT_EQ(run(child({"cat"})).out, ""); }

TEST(Process, LargeOutputOnBothPipesDoesNotBlock) {
  const std::size_t size = 4 * 1024 * 1024;
  const Finished finished = run(child({"flood", std::to_string(size)}));
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out.size(), size);
  EXPECT_EQ(finished.err.size(), size);
}

TEST(Process, ExitCodesComeBackAsSigned32Bit) {
  for (const std::int32_t code : {0, 1, 3, 101, 255}) {
    EXPECT_EQ(run(child({"exit", std::to_string(code)})).exit_code, code);
  }
#ifdef _WIN32
  // Windows keeps all 32 bits: an access violation's code, 0xC0000005, reads negative.
  EXPECT_EQ(run(child({"exit", "3221225477"})).exit_code, -1073741819);
#endif
}

// How a child ended: a code it exited with names no signal; one ended by terminate() on
// POSIX names SIGKILL, with no exit code (Windows has no signals: the job's end is code 1).
TEST(Process, EndSignalNamesTheSignalThatEndedTheChild) {
  auto exited = Process::start(child({"exit", "3"}));
  ASSERT_TRUE(exited) << platform::describe_error(exited.error());
  ASSERT_EQ(exited->wait().value_or(-2), 3);
  EXPECT_EQ(exited->end_signal(), std::nullopt);

  auto ended = Process::start(child({"sleep"}));
  ASSERT_TRUE(ended) << platform::describe_error(ended.error());
  EXPECT_EQ(ended->end_signal(), std::nullopt) << "not seen ended yet";
  ASSERT_FALSE(ended->terminate());
  const auto code = ended->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(code && *code);
#ifdef _WIN32
  EXPECT_EQ(ended->end_signal(), std::nullopt);
#else
  EXPECT_EQ(**code, platform::no_exit_code);
  EXPECT_EQ(ended->end_signal(), SIGKILL);
#endif
}

// A POSIX child gets every descriptor not marked close-on-exec, and the platform marks all
// of its own; a Windows child gets every inheritable handle unless it is given a list.
#ifdef _WIN32
TEST(Process, ChildInheritsNoHandleBesideItsStandardStreams) {
  // A handle any child could inherit, made while a child starts that is not meant to get it.
  platform::PipePair probe = selftest::make_inheritable_pipe();
  ASSERT_TRUE(probe.read_end.is_open());
  ProcessOptions options = child({"cat"});
  options.stdin_mode = Stdio::pipe;
  auto process = selftest::start_process(options);
  ASSERT_TRUE(process);
  probe.write_end.close();
  // With no copy in the child, the probe's end shows at once; with one, only once the child
  // ends, which closing its input brings about after a bound.
  std::atomic<bool> probe_ended{false};
  auto reader = platform::Thread::start({.name = "probe reader"}, [&] {
    char byte;
    EXPECT_EQ(probe.read_end.read_some(&byte, 1).value_or(1), 0u);
    probe_ended = true;
  });
  ASSERT_TRUE(reader);
  const auto deadline = platform::monotonic_now() + std::chrono::seconds(20);
  while (!probe_ended && platform::monotonic_now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(probe_ended) << "the child holds the probe's write end";
  auto state = process->try_wait();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value()) << "the child ended before the probe was read";
  process->stdin_pipe().close();
  auto output = platform::read_both_to_end(process->stdout_pipe(), process->stderr_pipe());
  EXPECT_EQ(process->wait().value_or(-1), 0);
  (void)reader->join();
}
#endif

TEST(Process, StartError_MissingProgram) {
  ProcessOptions options = child({});
  options.program = std::string(SELFTEST_CHILD_PATH) + ".missing";
  auto process = selftest::start_process(options);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error(), std::errc::no_such_file_or_directory);
  const std::string description = platform::describe_error(process.error());
  EXPECT_NE(description.find("kind: not found"), std::string::npos) << description;
  EXPECT_NE(description.find("os error"), std::string::npos) << description;
}

#ifdef _WIN32
// A DOS header (64 bytes, "MZ") whose e_lfanew holds `offset`, followed by `after`.
std::string dos_header(std::uint32_t offset, std::string_view after) {
  std::string bytes(64, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  return bytes.append(after);
}

// A file that is no Windows executable is refused as the system refuses it, with
// ERROR_BAD_EXE_FORMAT, before anything is started. Under wine a host script is one: wine
// makes a file it writes with the ending .exe executable for the host, and would start the
// script as a host process, outside every job, which nothing could end.
TEST(Process, StartError_NotAWindowsExecutable) {
  auto folder = platform::TempDir::create();
  ASSERT_TRUE(folder);
  const std::string pe = std::string("PE\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"host-script.exe", "#!/bin/sh\n: > \"${0%/*}/host-script-ran\"\n"},
      {"empty.exe", ""},
      {"short-dos-header.exe", dos_header(64, "").substr(0, 63)},
      {"signature-at-offset-0.exe", dos_header(0, pe)},
      {"signature-past-the-end.exe", dos_header(64, "")},
      {"signature-cut-short.exe", dos_header(64, "PE")},
      {"other-signature.exe", dos_header(64, std::string("NE\0\0", 4))},
      {"offset-past-2-gib.exe", dos_header(0x80000040, pe)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder->path() / c.name;
    ASSERT_FALSE(platform::write_file(file, c.bytes));
    ProcessOptions options = child({});
    options.program = platform::path_to_utf8(file);
    auto process = selftest::start_process(options);
    ASSERT_FALSE(process) << "a start that should have been refused went ahead";
    EXPECT_EQ(process.error(), std::error_code(193, std::system_category()))
        << platform::describe_error(process.error());
    const std::string description = platform::describe_error(process.error());
    EXPECT_NE(description.find("(kind: not an executable, os error 193)"), std::string::npos)
        << description;
  }
  // The script never ran (it would have left its mark beside itself).
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder->path())) {
    EXPECT_NE(entry.path().filename(), "host-script-ran");
    ++files;
  }
  EXPECT_EQ(files, std::size(cases));
}
#endif

TEST(Process, WriteToAReaderThatHasGoneFailsOnlyOnceTheSignalIsOff) {
  // Turning the broken-pipe signal off is a step a program takes at its start; a write
  // does not take it behind the program's back.
  Finished finished = run(child({"write-to-gone-reader", "quiet"}));
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out, "write failed\n");
  finished = run(child({"write-to-gone-reader"}));
#ifdef _WIN32
  EXPECT_EQ(finished.out, "write failed\n") << "Windows has no such signal";
#else
  EXPECT_EQ(finished.exit_code, platform::no_exit_code) << "ended by SIGPIPE";
  EXPECT_EQ(finished.out, "");
#endif
}

TEST(Process, WriteError_ChildHasClosedItsInput) {
  ProcessOptions options = child({"exit", "0"});
  options.stdin_mode = Stdio::pipe;
  auto process = selftest::start_process(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->wait());
  // The reader is gone: the write fails instead of killing this process.
  const std::error_code error = process->stdin_pipe().write_all("token\n");
  EXPECT_TRUE(error);
}

// A process's status read from the text of its /proc/<id>/stat.
struct StatusCase {
  const char* what;
  std::string stat;
  std::optional<platform::ProcessStatus> status;
};

const StatusCase status_cases[] = {
    {"a plain name", "1234 (sleep) S 1 1234 1234 0 -1 4194304 99 0 0 0\n",
     platform::ProcessStatus{1234, 1, 1234, 1234, 'S'}},
    {"a name holding \") \" and spaces", "42 (a) b ) c) R 7 8 9 34816 42\n",
     platform::ProcessStatus{42, 7, 8, 9, 'R'}},
    {"a name in parentheses", "5 ((sd-pam)) D 4 3 2 0\n", platform::ProcessStatus{5, 4, 3, 2, 'D'}},
    {"an ended process", "77 (x) Z 1 70 70 0\n", platform::ProcessStatus{77, 1, 70, 70, 'Z'}},
    {"no end of the name", "12 (cut S 1 12 12 0", std::nullopt},
    {"no session", "12 (cut) S 1 12", std::nullopt},
    {"no id", "(cut) S 1 12 12 0", std::nullopt},
    {"empty", "", std::nullopt},
};

TEST(ProcessStatus, TheNameEndsAtTheLastParenthesis) {
  for (const StatusCase& c : status_cases) {
    SCOPED_TRACE(c.what);
    const std::optional<platform::ProcessStatus> status = platform::parse_process_status(c.stat);
    ASSERT_EQ(status.has_value(), c.status.has_value());
    if (!status) continue;
    EXPECT_EQ(status->id, c.status->id);
    EXPECT_EQ(status->parent, c.status->parent);
    EXPECT_EQ(status->group, c.status->group);
    EXPECT_EQ(status->session, c.status->session);
    EXPECT_EQ(status->state, c.status->state);
  }
}

}  // namespace
