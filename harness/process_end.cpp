// Ending the process with the failure status.
#include "harness/process_end.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace harness {

// Both message functions print one line to standard error and leave through end_with_failure,
// which flushes the C streams itself because _Exit does not promise to.
void end_with_failure() {
  std::fflush(nullptr);
  platform::restore_console_output();
  std::_Exit(101);
}

void fatal_stop(std::string_view message) {
  // The precision bounds the read, since a string_view need not end in a null character.
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  end_with_failure();
}

void error_exit(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  end_with_failure();
}

}  // namespace harness
