// The restart's thread and how the new listener joins the run.
#include "race_explore/restart.h"

#include <utility>

#include "harness/check.h"
#include "harness/harness.h"

namespace race_explore {

using namespace stream_hook_race;

ListenerRestart::ListenerRestart(Race& race, Scheduler& scheduler)
    : race_(race), scheduler_(scheduler) {
  auto thread = platform::Thread::start(
      {.name = "restart", .stack_size = harness::thread_stack_size()}, [this] {
        if (!scheduler_.await_crash()) return;
        // A new listener with the same name in the same home, right away; the scheduler
        // releases nothing until it has said hello.
        try {
          listener_.emplace(race_.launch_again());
        } catch (const harness::TestFailure& failure) {
          failure_ = failure.message();
        }
      });
  if (!thread) harness::fail_with_error("cannot start the listener's restart", thread.error());
  thread_ = std::move(*thread);
}

ListenerRestart::~ListenerRestart() {
  scheduler_.end_crash_wait();
  if (thread_.joinable()) (void)thread_.join();
}

bool ListenerRestart::join() {
  if (!scheduler_.crashed() || !thread_.joinable()) return false;
  take(false);
  return true;
}

void ListenerRestart::finish() {
  scheduler_.end_crash_wait();
  if (thread_.joinable()) take(true);
}

void ListenerRestart::take(bool stop) {
  (void)thread_.join();
  if (!failure_.empty()) harness::fail("the listener's restart: " + failure_);
  if (!listener_) return;
  if (stop) (void)stop_listener(race_.home(), *listener_);
  race_.restarted(std::move(*listener_));
  listener_.reset();
}

}  // namespace race_explore
