// Sending a run's messages from several threads at once.
#include "race_sweep/workload.h"

#include <atomic>
#include <exception>
#include <utility>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/error.h"
#include "platform/thread.h"

namespace race_sweep {

Sends send_all(const stream_hook_race::Race& race, std::size_t senders) {
  const std::size_t messages = race.tokens().size();
  // Sized before the threads start: a sender writes only the elements of messages it took, so
  // neither vector needs a lock.
  Sends sends{.ended = std::vector<platform::MonotonicClock::time_point>(messages)};
  std::vector<std::string> failures(messages);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t message = next++; message < messages && !failed; message = next++) {
      try {
        const stream_hook_race::SendOutcome sent = race.send(message);
        sends.ended[message] = platform::monotonic_now();
        if (sent.exit_code != 0) {
          failures[message] = stream_hook_race::failed_send_reason(sent);
        }
      } catch (const harness::TestFailure& failure) {
        // Kept as text rather than let out, so that the calling thread's own work() still reaches
        // the joins below.
        failures[message] = failure.message();
      } catch (const std::exception& error) {
        failures[message] = error.what();
      }
      if (!failures[message].empty()) failed = true;
    }
  };
  std::vector<platform::Thread> workers;
  // Starts at 1 for the calling thread and stops at the number of messages: 20 senders for 3
  // messages start 2 threads.
  for (std::size_t sender = 1; sender < senders && sender < messages; ++sender) {
    auto worker = platform::Thread::start(
        {.name = "sender " + std::to_string(sender), .stack_size = harness::thread_stack_size()},
        work);
    if (!worker) {
      // Stops the senders already running from taking more; the joins must still happen, since
      // those threads use this function's locals.
      failed = true;
      sends.failure = "cannot start a sender: " + platform::describe_error(worker.error());
      break;
    }
    workers.push_back(std::move(*worker));
  }
  work();
  for (platform::Thread& worker : workers) (void)worker.join();
  if (!sends.failure.empty()) return sends;
  // Read only after the joins, and by message number, so the reason reported need not be the
  // earliest in time.
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      sends.failure = failure;
      break;
    }
  }
  return sends;
}

}  // namespace race_sweep
