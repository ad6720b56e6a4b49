// Linked into a copy of the test program that only the suite runs: RACE_INJECT_FAILURE =
// "{point} {pass}" (point: thread_start, pipe_creation or process_start) arms that fault
// point before main, so that a rare failure happens in the middle of a run.
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "platform/fault_injection.h"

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

}  // namespace
