// Linked into the copies of the test program that only the suite runs: RACE_INJECT_FAILURE =
// "{point} {pass}" (point: thread_start, pipe_creation or process_start) arms that fault
// point before main, so that a rare failure happens in the middle of a run;
// RACE_HOLD_AFTER_START (any value) holds the thread that starts the first child right
// after the start, for ever, so that a test can kill the program there; on POSIX,
// RACE_SIGNAL_AT_HOME_STEP = "made" or "removing" raises SIGTERM at that step of the
// home's life and waits there for the end it brings.
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "stream_hook_race/isolated_home.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

bool arm_from_environment() {
  const auto setting = platform::get_environment_variable("RACE_INJECT_FAILURE");
  if (!setting) return false;
  std::istringstream words(*setting);
  std::string point;
  unsigned pass = 0;
  if (!(words >> point >> pass)) std::abort();
  const platform::FaultPoint points[] = {platform::FaultPoint::thread_start,
                                         platform::FaultPoint::pipe_creation,
                                         platform::FaultPoint::process_start};
  const char* names[] = {"thread_start", "pipe_creation", "process_start"};
  for (int i = 0; i < 3; ++i) {
    if (point == names[i]) {
      platform::inject_failure(points[i], std::make_error_code(std::errc::too_many_files_open),
                               pass);
      return true;
    }
  }
  std::abort();
}

const bool armed = arm_from_environment();

bool hold_from_environment() {
  if (!platform::get_environment_variable("RACE_HOLD_AFTER_START")) return false;
  platform::hold_after_next_start();
  return true;
}

const bool holding = hold_from_environment();

#ifndef _WIN32
stream_hook_race::HomeStep signalled_step = stream_hook_race::HomeStep::made;

bool signal_from_environment() {
  const auto setting = platform::get_environment_variable("RACE_SIGNAL_AT_HOME_STEP");
  if (!setting) return false;
  if (*setting == "made") {
    signalled_step = stream_hook_race::HomeStep::made;
  } else if (*setting == "removing") {
    signalled_step = stream_hook_race::HomeStep::removing;
  } else {
    std::abort();
  }
  stream_hook_race::observe_home_steps(
      [](stream_hook_race::HomeStep step, const std::filesystem::path&) {
        if (step != signalled_step) return;
        ::raise(SIGTERM);
        // The interruption's clean-up runs on another thread and ends the process.
        platform::sleep_for(std::chrono::seconds(30));
      });
  return true;
}

const bool signalling = signal_from_environment();
#endif

}  // namespace
