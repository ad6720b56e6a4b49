// Ctrl-C for the Windows test program, on the console it shares with this driver (wine
// makes one on a terminal). The driver starts the program with its temporary folder and
// the stand-in's records in the folders given, waits until the listener has started,
// presses Ctrl-C for every process on the console but itself, waits for the program and
// prints what the check looks for:
//   exit code <hex>        the program's exit code
//   home left: yes|no      whether the temporary folder still holds the run's home
//   listener running: yes|no
//   interrupt_driver <program> <temporary folder> <records folder>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// The id in the first record that appears in `records`, a minute at most.
DWORD listener_id(const fs::path& records) {
  const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
  while (platform::monotonic_now() < deadline) {
    for (const auto& entry : fs::directory_iterator(records)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      const std::string record = text.str();
      const std::size_t at = record.find("\"pid\":");
      if (at != std::string::npos) return std::stoul(record.substr(at + 6));
    }
    platform::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// Whether the process behind `process` (a handle taken while it was known to run, so that
// a process that reuses its id later is never mistaken for it) still runs.
bool still_runs(HANDLE process) {
  // Ended by the program's job as it went, which may take the system a moment.
  return ::WaitForSingleObject(process, 10'000) == WAIT_TIMEOUT;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::program_arguments(argc, argv);
  if (args.size() != 4) return 2;
  const fs::path temporary = platform::path_from_utf8(args[2]);
  const fs::path records = platform::path_from_utf8(args[3]);
  platform::ProcessOptions options{
      .program = args[1],
      // info.json comes only with a message: the program waits for it (the suite's copy,
      // up to 30 s), so the Ctrl-C lands in the run however slowly this driver gets to it.
      .environment = {{"TMP", args[2]},
                      {"TEMP", args[2]},
                      {"JOX_STANDIN_RECORD", args[3]},
                      {"JOX_STANDIN_FAULT", "info-late"}},
      .stdin_mode = platform::Stdio::null_device,
      .stdout_mode = platform::Stdio::null_device,
      .stderr_mode = platform::Stdio::null_device};
  auto program = platform::Process::start(options);
  if (!program) return 3;
  // The listener runs until the program stops it, which it does only after the Ctrl-C:
  // its id names it now, and the handle keeps naming it after it has ended.
  const DWORD listener_id_now = listener_id(records);
  const HANDLE listener =
      listener_id_now == 0 ? nullptr : ::OpenProcess(SYNCHRONIZE, FALSE, listener_id_now);
  // Set only now: a child would inherit the ignoring of Ctrl-C.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  if (listener == nullptr || !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    (void)program->terminate();
    return 4;
  }
  auto code = program->wait_for(std::chrono::minutes(1));
  if (!code || !code->has_value()) {
    (void)program->terminate();
    return 5;
  }
  std::printf("exit code %lx\n", static_cast<unsigned long>(static_cast<std::uint32_t>(**code)));
  std::printf("home left: %s\n", fs::is_empty(temporary) ? "no" : "yes");
  std::printf("listener running: %s\n", still_runs(listener) ? "yes" : "no");
  ::CloseHandle(listener);
  return 0;
}
