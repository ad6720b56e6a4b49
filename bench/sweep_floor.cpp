// The floor under a race_sweep run: the four product processes a run starts (the listener,
// send, hook-check and stop), each started through the platform layer and waited for in
// turn, then the waits the run is asked to make (the settle and the pause). The product is
// started without a command, so that each ends at once with its usage error.
//   sweep_floor PRODUCT RUNS WAIT_MS
#include <chrono>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string product = argv[1];
  const int runs = std::stoi(argv[2]);
  const auto wait = std::chrono::milliseconds(std::stoi(argv[3]));
  for (int run = 0; run < runs; ++run) {
    for (int process = 0; process < 4; ++process) {
      auto child = platform::Process::start({.program = product,
                                             .stdin_mode = platform::Stdio::null_device,
                                             .stdout_mode = platform::Stdio::null_device,
                                             .stderr_mode = platform::Stdio::null_device});
      if (!child || !child->wait()) return 1;
    }
    platform::sleep_for(wait);
  }
  return 0;
}
