// The run loop on the main thread, and the queue that brings finished tests to it.
#include "harness/run_loop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include "harness/environment_settings.h"
#include "harness/harness.h"
#include "harness/process_end.h"
#include "harness/report_setup.h"
#include "harness/test_runner.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace harness {
namespace {

// Runs the selected tests on up to `threads` threads while this thread alone does the reporting
// and counting. `start` launches a test and notes it in `running`; its thread pushes a
// FinishedRecord into the queue; the loop pops it, drops the `running` entry and passes it to
// `finish`. Records name tests by their index in `selected`, so the shuffle must come before the
// first start and the order must not change afterwards. Output errors return at once.
std::size_t default_thread_count(const EnvironmentLookup& environment) {
  if (const auto text = environment(env::test_threads)) {
    const auto number = parse_unsigned(*text, std::numeric_limits<std::size_t>::max());
    // Text that does not parse and a plain 0 are both refused. The limit given to the parser keeps
    // the cast below from losing digits.
    if (!std::holds_alternative<std::uint64_t>(number) || std::get<std::uint64_t>(number) == 0) {
      fatal_stop(std::string(env::test_threads) + " is `" + *text +
                 "`, should be a positive integer.");
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }
  const unsigned processors = platform::logical_processor_count();
  // At least 1, because with no thread allowed the loop would spin without ever starting a test.
  return processors == 0 ? 1 : processors;
}

// Records travelling from test threads to the main thread.
class RecordQueue {
 public:
  void push(FinishedRecord record) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(std::move(record));
    }
    // Notifying after the lock is released lets the woken thread take it without waiting for this
    // one.
    ready_.notify_one();
  }

  // The next record, waiting no later than `deadline` when one is given.
  std::optional<FinishedRecord> pop(std::optional<platform::MonotonicClock::time_point> deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto arrived = [this] { return !records_.empty(); };
    if (deadline) {
      // The predicate covers spurious wake-ups and records pushed before the wait began, so
      // nullopt means the deadline passed with the queue still empty.
      if (!ready_.wait_until(guard, *deadline, arrived)) return std::nullopt;
    } else {
      ready_.wait(guard, arrived);
    }
    FinishedRecord record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<FinishedRecord> records_;
};

}  // namespace

platform::Result<bool> run_tests(const RunOptions& options, std::vector<Selected> selected,
                                 TestTable table, const RunSettings& settings) {
  const std::size_t filtered_out = table.size() - selected.size();
  const EnvironmentLookup environment = process_environment();
  const std::size_t threads =
      options.test_threads ? *options.test_threads : default_thread_count(environment);
  auto sinks = make_report_sinks(options, ReportPurpose::run, threads > 1, table);
  if (!sinks) {
    error_exit(
        platform::describe_error(sinks.error(), "cannot create the log file " + *options.logfile));
  }
  const auto suite_started = platform::monotonic_now();

  // A given seed shuffles even without --shuffle and takes precedence over the clock.
  std::optional<std::uint64_t> seed = options.shuffle_seed;
  if (!seed && options.shuffle) {
    const platform::WallTime now = platform::wall_clock_now();
    if (now.before_epoch) fatal_stop("Failed to get system time: the clock reads before 1970");
    seed = platform::nanoseconds_since_epoch_mod_2_64(now);
  }
  RunTally tally;
  tally.total = selected.size();
  tally.filtered_out = filtered_out;
  tally.show_output = options.show_output;
  ReportSink& report = **sinks;
  if (auto error = report.begin_run(selected.size(), seed)) return error;
  if (seed) shuffle_tests(selected, *seed);

  // Shared with every test body, because a fail-fast stop can leave threads running that still
  // push after this function has returned.
  auto queue = std::make_shared<RecordQueue>();
  struct Running {
    std::size_t index;
    platform::MonotonicClock::time_point deadline;
    bool reported_slow;
  };
  std::vector<Running> running;
  std::size_t next = 0;
  bool stop = false;

  // Reports and counts one finished test; a failure under fail-fast stops the run.
  auto finish = [&](FinishedRecord record) -> std::error_code {
    const TestDescriptor& test = *selected[record.index].test;
    // The report comes before the count because sinks expect the tally as it was, and before the
    // move below because they read the captured text.
    if (auto error =
            report.test_finished(test, record.outcome, record.time, record.captured, tally)) {
      return error;
    }
    if (options.fail_fast && record.outcome.is_failure()) stop = true;
    tally.count(test, record.outcome, std::move(record.captured));
    return {};
  };

  // Starts the test at `index`: ignored ones are finished at once.
  auto start = [&](std::size_t index) -> std::error_code {
    const Selected& entry = selected[index];
    if (auto error = report.test_starting(*entry.test)) return error;
    // Without --test, --bench runs benchmarks only; a benchmark in a test run runs once.
    const bool runs = is_benchmark(*entry.test) || options.run_tests;
    if (!runs || entry.ignore) {
      // An ignored test never enters `running` or the queue, so it takes up no thread slot.
      return finish({index, {TestOutcome::Kind::ignored}, std::nullopt, {}});
    }
    auto body = [queue, test = entry.test, index, &options] {
      queue->push(run_test_body(*test, index, options));
    };
    auto thread = platform::Thread::start(
        {.name = std::string(entry.test->name), .stack_size = thread_stack_size()}, body);
    if (!thread) {
      // Only the "try again" error counts as a thread limit; any other ends the process.
      if (thread.error() != std::errc::resource_unavailable_try_again) {
        fatal_stop("failed to spawn thread to run test: " +
                   platform::describe_error(thread.error()));
      }
      // This blocks the main thread until the test is done. Its record then waits in the queue,
      // and the entry added below is there before anything pops it.
      body();  // a thread limit: run it here instead
    }
    running.push_back({index, platform::monotonic_now() + settings.slow_test_after, false});
    return {};
  };

  while (!stop && (next < selected.size() || !running.empty())) {
    while (!stop && next < selected.size() && running.size() < threads) {
      if (auto error = start(next++)) return error;
    }
    // When the last tests were all ignored nothing is running, and a pop without a deadline would
    // wait forever.
    if (running.empty()) continue;
    std::optional<platform::MonotonicClock::time_point> deadline;
    if (threads > 1) {
      for (const Running& test : running) {
        // Picks the nearest deadline among tests not yet reported as slow. If all have been
        // reported there is none, and the pop waits for a record alone.
        if (!test.reported_slow && (!deadline || test.deadline < *deadline)) {
          deadline = test.deadline;
        }
      }
    }
    std::optional<FinishedRecord> record = queue->pop(deadline);
    if (threads > 1) {
      const auto now = platform::monotonic_now();
      for (Running& test : running) {
        if (!test.reported_slow && test.deadline <= now) {
          // Marking the test gives one warning per test and takes its past deadline out of the
          // search above, which would otherwise make every pop time out at once.
          test.reported_slow = true;
          if (auto error = report.test_slow(*selected[test.index].test)) return error;
        }
      }
    }
    // The wait ended on a deadline, so go round again for a free slot or the next record.
    if (!record) continue;
    // Each started test has exactly one entry and sends one record, so the search finds it.
    // Erasing it frees the slot for the next test.
    running.erase(std::find_if(running.begin(), running.end(),
                               [&](const Running& test) { return test.index == record->index; }));
    if (auto error = finish(std::move(*record))) return error;
  }
  // Set before end_run, which is handed the complete tally.
  tally.suite_time = platform::monotonic_now() - suite_started;
  if (auto error = report.end_run(tally)) return error;
  return tally.succeeded();
}

}  // namespace harness
