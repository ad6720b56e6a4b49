// The sweep's workers: each takes the next run until none is left.
#include "race_sweep/sweep.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "platform/thread.h"

namespace race_sweep {

void run_sweep(const SweepPlan& plan, const std::function<bool(const RunRecord&)>& on_record) {
  const std::size_t total = plan.total();
  std::atomic<std::size_t> next{0};
  std::mutex reporting;
  const auto work = [&] {
    for (std::size_t run = next++; run < total; run = next++) {
      const RunRecord record = run_once(plan.shape_of(run), run);
      std::lock_guard<std::mutex> guard(reporting);
      if (!on_record(record)) next = total;
    }
  };
  std::vector<platform::Thread> workers;
  for (std::size_t job = 1; job < plan.jobs && job < total; ++job) {
    auto worker = platform::Thread::start(
        {.name = "sweep " + std::to_string(job), .stack_size = harness::thread_stack_size()}, work);
    // Without another thread the sweep goes on with fewer at once.
    if (!worker) break;
    workers.push_back(std::move(*worker));
  }
  work();
  for (platform::Thread& worker : workers) (void)worker.join();
}

}  // namespace race_sweep
