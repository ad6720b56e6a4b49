/*
 * Selects tests from a table, lists or runs them, and ends the process with status 101 on a
 * failure. harness_main() parses the arguments, filters the table and passes the selection to
 * list_tests() or run_tests(). The main thread starts the tests, writes the report and log and
 * keeps the tally; a test body goes through run_test_body(), normally on a thread of its own, and
 * sends back one FinishedRecord by the shared RecordQueue. Records name tests by their index in
 * the run order, so that order is fixed before the first test starts.
 */
#include "harness/harness.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>

#include "harness/bench.h"
#include "harness/capture.h"
#include "harness/check.h"
#include "harness/command_line.h"
#include "harness/failure_notice.h"
#include "harness/machine_report.h"
#include "harness/report.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace harness {
namespace {

constexpr std::size_t default_stack_size = 2 * 1024 * 1024;
// The smallest stack a test thread gets: what the harness itself needs around a test,
// with room for a test that does little.
constexpr std::size_t minimum_stack_size = 64 * 1024;

// Ends the process with status 101 once everything written so far is out. Tests abandoned
// by fail-fast may still run, so no destructor of this process runs after this.
[[noreturn]] void end_with_failure() {
  // _Exit() runs no destructors and need not flush streams, so both jobs are done by hand:
  // buffered text could be lost, and the guard in harness_main() that restores the console does
  // not run.
  std::fflush(nullptr);
  platform::restore_console_output();
  std::_Exit(101);
}

[[noreturn]] void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  end_with_failure();
}

[[noreturn]] void error_exit(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  end_with_failure();
}

// With an empty list the answer is false, which is why select_tests() asks first whether there are
// filters at all. `exact` compares whole names; otherwise a filter matches anywhere, so "parse"
// finds "json::parse_empty".
bool name_matches(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
  });
}

// A selected test: the descriptor, with its ignore mark as selection left it.
struct Selected {
  const TestDescriptor* test;
  bool ignore;
};

std::vector<Selected> select_tests(const RunOptions& options, TestTable table) {
  std::vector<Selected> selected;
  for (const TestDescriptor* test : table) {
    if (!options.filters.empty() && !name_matches(test->name, options.filters, options.exact)) {
      continue;
    }
    if (!options.skip.empty() && name_matches(test->name, options.skip, options.exact)) continue;
    if (options.exclude_expected_failures && test->should_fail.mode != ShouldFail::Mode::no) {
      continue;
    }
    if (options.run_ignored == RunIgnored::only && !test->ignore) continue;
    // The mark stays only when ignored tests are not to run. With RunIgnored::only the ignored
    // tests are the ones kept, and their mark is cleared so that they run.
    selected.push_back({test, options.run_ignored == RunIgnored::no && test->ignore});
  }
  return selected;
}

// The run order for `seed`: a Fisher-Yates shuffle driven by a 64-bit mixing generator
// (splitmix64) seeded with the seed and a hash (FNV-1a) of the selected names in table
// order, so that it depends on nothing else.
void shuffle_tests(std::vector<Selected>& tests, std::uint64_t seed) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const Selected& entry : tests) {
    for (const char c : entry.test->name) {
      // The cast keeps a byte above 127 from being sign-extended where char is signed, so the
      // hash, and with it the order, does not depend on that.
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    hash = (hash ^ 0xFF) * 1099511628211ull;  // a separator, so names cannot run together
  }
  // The same seed gives the same order only for the same selection: changing a filter changes the
  // hash and so the shuffle.
  std::uint64_t state = seed ^ hash;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  // Fixes places from the last down. With i = 5, next() % 5 picks one of places 0 to 4 for place
  // 4, which may stay as it is. At i = 1 nothing is left to choose, and an empty list skips the
  // loop.
  for (std::size_t i = tests.size(); i > 1; --i) {
    std::swap(tests[i - 1], tests[static_cast<std::size_t>(next() % i)]);
  }
}

std::size_t default_thread_count(const EnvironmentLookup& environment) {
  if (const auto text = environment(env::test_threads)) {
    // A value that is set must be a positive number: "0" and "four" end the process rather than
    // fall back to the processor count. The size_t limit makes the cast below exact.
    const auto number = parse_unsigned(*text, std::numeric_limits<std::size_t>::max());
    if (!std::holds_alternative<std::uint64_t>(number) || std::get<std::uint64_t>(number) == 0) {
      fatal_stop(std::string(env::test_threads) + " is `" + *text +
                 "`, should be a positive integer.");
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }
  const unsigned processors = platform::logical_processor_count();
  return processors == 0 ? 1 : processors;
}

// What a test's thread sends the main thread when the test has finished.
struct FinishedRecord {
  std::size_t index;  // into the run order
  TestOutcome outcome;
  std::optional<Duration> time;
  std::string captured;
};

// Records travelling from test threads to the main thread.
class RecordQueue {
 public:
  void push(FinishedRecord record) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(std::move(record));
    }
    ready_.notify_one();
  }

  // The next record, waiting no later than `deadline` when one is given.
  std::optional<FinishedRecord> pop(std::optional<platform::MonotonicClock::time_point> deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto arrived = [this] { return !records_.empty(); };
    if (deadline) {
      // The predicate covers spurious wake-ups, and a record that is already queued is returned
      // even when the deadline has passed. Nothing comes back only if the queue is still empty at
      // the deadline.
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

// Runs one test body with its output captured, and works out its outcome.
FinishedRecord run_test_body(const TestDescriptor& test, std::size_t index,
                             const RunOptions& options) {
  std::shared_ptr<CaptureBuffer> capture;
  if (!options.no_capture) {
    capture = std::make_shared<CaptureBuffer>();
    // Capture is set per thread and is given the address of this local, so it has to be cleared
    // again before the function returns.
    set_thread_capture(&capture);
  }
  const auto started = platform::monotonic_now();
  bool passed = false;
  std::string failure_message;
  Bencher bencher(options.bench);
  try {
    // A result that holds a value is a failure message. A benchmark returns none, so `result`
    // stays empty and the benchmark passes unless it throws.
    TestResult result;
    if (is_benchmark(test)) {
      test.bench_fn(bencher);
    } else {
      result = test.test_fn();
    }
    if (result) {
      failure_message = *result;
      write_failure_notice(nullptr, *result);
    } else {
      passed = true;
    }
  } catch (const TestFailure& failure) {
    // The handlers keep an exception from leaving the test's thread. Each one saves the message
    // for the should-fail check below and writes the notice while capture is still on, so that it
    // lands in the test's own output.
    failure_message = failure.message();
    write_failure_notice(&failure.where(), failure.message(), failure.backtrace());
  } catch (const std::exception& error) {
    failure_message = error.what();
    write_failure_notice(nullptr, error.what());
  } catch (...) {
    failure_message = "the test ended with an exception of unknown type";
    write_failure_notice(nullptr, failure_message);
  }
  const Duration elapsed = platform::monotonic_now() - started;
  set_thread_capture(nullptr);

  FinishedRecord record{index, {}, std::nullopt, capture ? capture->contents() : std::string()};
  if (options.time_options) record.time = elapsed;
  using Kind = TestOutcome::Kind;
  // For a test that should fail the verdict is reversed: a caught failure passes, and a normal end
  // is a failure with a note.
  switch (test.should_fail.mode) {
    case ShouldFail::Mode::no: record.outcome.kind = passed ? Kind::passed : Kind::failed; break;
    case ShouldFail::Mode::yes:
      record.outcome.kind = passed ? Kind::failed_with_note : Kind::passed;
      if (passed) record.outcome.note = "test did not fail as expected";
      break;
    case ShouldFail::Mode::yes_with_message:
      if (passed) {
        record.outcome = {Kind::failed_with_note, "test did not fail as expected"};
      } else if (failure_message.find(test.should_fail.expected_message) == std::string::npos) {
        record.outcome = {Kind::failed_with_note,
                          "failure message does not contain the expected text\n      message: `" +
                              failure_message + "`\n expected text: `" +
                              std::string(test.should_fail.expected_message) + "`"};
      } else {
        record.outcome.kind = Kind::passed;
      }
      break;
  }
  // Without --bench a passing benchmark stays a plain pass and its samples are not reported.
  if (record.outcome.kind == Kind::passed && is_benchmark(test) && options.bench) {
    record.outcome = {Kind::benchmarked, {}, bencher.samples()};
  }
  // Only a plain pass can turn into a time failure, so failed tests keep their own outcome and
  // measured benchmarks are exempt. The limit is inclusive: with a critical time of 1000 ms, a
  // test that takes exactly 1000 ms fails.
  if (record.outcome.kind == Kind::passed && options.time_options &&
      options.time_options->enforce &&
      elapsed >= options.time_options->thresholds.of(test.test_kind).critical) {
    record.outcome.kind = Kind::time_limit_failed;
  }
  return record;
}

// The report and log file of one listing or run.
class Output {
 public:
  Output(const RunOptions& options, std::unique_ptr<ReportSink> report)
      : options_(options), report_(std::move(report)) {}
  ~Output() {
    if (log_ != nullptr) std::fclose(log_);
  }

  std::error_code open_log() {
    if (!options_.logfile) return {};
    log_ = std::fopen(options_.logfile->c_str(), "wb");
    if (log_ == nullptr) return std::error_code(errno, std::generic_category());
    return {};
  }

  std::error_code log(const std::string& line) {
    if (log_ == nullptr) return {};
    const std::string text = line + "\n";
    // Flushed line by line, so finished tests are on record even if a later one brings the process
    // down.
    if (std::fwrite(text.data(), 1, text.size(), log_) != text.size() || std::fflush(log_) != 0) {
      return std::error_code(errno, std::generic_category());
    }
    return {};
  }

  ReportSink& report() { return *report_; }

 private:
  const RunOptions& options_;
  std::unique_ptr<ReportSink> report_;
  std::FILE* log_ = nullptr;
};

// Measures the whole table, not the selection, so the padding stays the same whatever filters are
// given.
std::size_t longest_bench_name(TestTable table) {
  std::size_t longest = 0;
  for (const TestDescriptor* test : table) {
    if (is_benchmark(*test)) longest = std::max(longest, test->name.size());
  }
  return longest;
}

// The report of a run, or with `for_run` false of a listing, which never colours and
// counts as single-threaded.
std::unique_ptr<ReportSink> make_report(OutputFormat format, bool for_run,
                                        const RunOptions& options, bool multi_threaded,
                                        std::size_t longest_bench) {
  bool colour = false;
  std::unique_ptr<platform::ColourDevice> device;
  // The machine-readable formats never colour.
  if (for_run && (format == OutputFormat::pretty || format == OutputFormat::terse)) {
    // Automatic colour needs a terminal on standard output and capture left on; `always` skips
    // both checks.
    colour = options.color == ColorChoice::always ||
             (options.color == ColorChoice::automatic && !options.no_capture &&
              platform::stdout_is_terminal());
    const auto term = platform::get_environment_variable("TERM");
    // Devices are tried in turn: the terminal description for TERM, the eight-colour device for
    // mintty, which also needs TERM to be set, and the console device. If none is found,
    // ConsoleOut writes plain text even when colour was asked for.
    if (term) device = platform::make_terminal_description_device(*term);
    if (!device && term && platform::get_environment_variable("MSYSCON") == "mintty.exe") {
      device = platform::make_eight_colour_device();
    }
    if (!device) device = platform::make_console_device();
  }
  auto out = std::make_shared<ConsoleOut>(stdout, std::move(device), colour);
  ConsoleReportSettings settings{.multi_threaded = multi_threaded,
                                 .longest_bench_name = longest_bench,
                                 .time_options = options.time_options};
  switch (format) {
    case OutputFormat::terse: return make_compact_report(out, settings);
    case OutputFormat::json: return make_json_report(out, options.time_options.has_value());
    // A junit listing is a plain one; XML describes runs only.
    case OutputFormat::junit:
      if (for_run) return make_xml_report(out);
      break;
    case OutputFormat::pretty: break;
  }
  return make_plain_report(out, settings);
}

// A log file that cannot be created ends the process before any report output, with an
// error line that names the file.
[[noreturn]] void log_file_failed(const RunOptions& options, std::error_code error, bool listing) {
  const std::string description =
      platform::describe_error(error, "cannot create the log file " + *options.logfile);
  error_exit(listing ? "io error when listing tests: " + description : description);
}

std::error_code list_tests(const RunOptions& options, const std::vector<Selected>& selected,
                           TestTable table) {
  Output output(options,
                make_report(options.format, false, options, false, longest_bench_name(table)));
  if (auto error = output.open_log()) log_file_failed(options, error, true);
  ListingTally tally;
  if (auto error = output.report().begin_listing()) return error;
  for (const Selected& entry : selected) {
    const std::string_view kind = is_benchmark(*entry.test) ? "benchmark" : "test";
    ++(is_benchmark(*entry.test) ? tally.benchmarks : tally.tests);
    // Looks at the descriptor's own mark, not the one in `entry`, which selection may have
    // cleared. An ignored test is counted among the tests or benchmarks as well.
    if (entry.test->ignore) ++tally.ignored;
    if (auto error = output.report().list_entry(*entry.test, kind)) return error;
    if (auto error = output.log(std::string(kind) + " " + std::string(entry.test->name))) {
      return error;
    }
  }
  return output.report().end_listing(tally);
}

// Runs the selected tests; whether the run succeeded, or the output error.
platform::Result<bool> run_tests(const RunOptions& options, std::vector<Selected> selected,
                                 TestTable table) {
  const std::size_t filtered_out = table.size() - selected.size();
  const EnvironmentLookup environment = process_environment();
  const std::size_t threads =
      options.test_threads ? *options.test_threads : default_thread_count(environment);
  Output output(options,
                make_report(options.format, true, options, threads > 1, longest_bench_name(table)));
  if (auto error = output.open_log()) log_file_failed(options, error, false);
  const auto suite_started = platform::monotonic_now();

  // A given seed turns shuffling on by itself; `shuffle` alone takes one from the clock.
  // begin_run() receives the seed either way, so the report can show what is needed to repeat the
  // order.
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
  ReportSink& report = output.report();
  if (auto error = report.begin_run(selected.size(), seed)) return error;
  // Has to come before the first start(): from there on, tests are known by their index in
  // `selected`.
  if (seed) shuffle_tests(selected, *seed);

  // Shared with the test threads, because after fail-fast a test may still push its record when
  // run_tests() has returned.
  auto queue = std::make_shared<RecordQueue>();
  // A started test whose record has not been taken from the queue yet. `deadline` is the moment it
  // counts as slow, and `reported_slow` keeps that line from being repeated.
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
    if (auto error = output.log(log_line(test, record.outcome, record.time))) return error;
    // The report sees the tally as it was before this test. The captured text is moved into the
    // tally last, because the report still has to read it.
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
      return finish({index, {TestOutcome::Kind::ignored}, std::nullopt, {}});
    }
    // `queue` and the descriptor pointer are copied, since the thread may outlive this call;
    // `options` is held by reference and belongs to harness_main().
    auto body = [queue, test = entry.test, index, &options] {
      queue->push(run_test_body(*test, index, options));
    };
    auto thread = platform::Thread::start(
        {.name = std::string(entry.test->name), .stack_size = thread_stack_size()}, body);
    if (!thread) {
      if (thread.error() != std::errc::resource_unavailable_try_again) {
        fatal_stop("failed to spawn thread to run test: " +
                   platform::describe_error(thread.error()));
      }
      // Blocks the main thread until the test is over. The record is then queued before `running`
      // has its entry, which does no harm because pop() is called only later, on this same thread.
      body();  // a thread limit: run it here instead
    }
    running.push_back(
        {index, platform::monotonic_now() + std::chrono::seconds(slow_test_seconds), false});
    return {};
  };

  // Each round fills the free slots, waits for a record or a slow deadline, and finishes at most
  // one waiting test. Under fail-fast the loop can end with tests still running, and their records
  // are then not read.
  while (!stop && (next < selected.size() || !running.empty())) {
    while (!stop && next < selected.size() && running.size() < threads) {
      if (auto error = start(next++)) return error;
    }
    // Ignored tests finish inside start() and take no slot, so a round may have nothing to wait
    // for.
    if (running.empty()) continue;
    std::optional<platform::MonotonicClock::time_point> deadline;
    if (threads > 1) {
      for (const Running& test : running) {
        if (!test.reported_slow && (!deadline || test.deadline < *deadline)) {
          deadline = test.deadline;
        }
      }
    }
    std::optional<FinishedRecord> record = queue->pop(deadline);
    // Runs even when a record arrived, so an overdue test gets its slow line before its result.
    if (threads > 1) {
      const auto now = platform::monotonic_now();
      for (Running& test : running) {
        if (!test.reported_slow && test.deadline <= now) {
          test.reported_slow = true;
          if (auto error = report.test_slow(*selected[test.index].test)) return error;
        }
      }
    }
    if (!record) continue;
    // The entry is sure to be there: start() adds one for each body it launches, and it does so on
    // this thread before the next pop().
    running.erase(std::find_if(running.begin(), running.end(),
                               [&](const Running& test) { return test.index == record->index; }));
    if (auto error = finish(std::move(*record))) return error;
  }
  tally.suite_time = platform::monotonic_now() - suite_started;
  return report.end_run(tally);
}

}  // namespace

std::size_t thread_stack_size() {
  const auto text = platform::get_environment_variable(env::stack_size);
  if (!text || text->empty()) return default_stack_size;
  std::size_t size = 0;
  // The whole value must be a decimal number: "8388608" is taken, while "8M" and "+8" give the
  // default. A number below the minimum is returned as it is, and harness_main() refuses it before
  // a run.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), size);
  return error == std::errc{} && end == text->data() + text->size() ? size : default_stack_size;
}

void harness_main(const std::vector<std::string>& arguments, TestTable table) {
  platform::set_current_thread_name("main");
  platform::ignore_broken_pipe_signal();
  platform::use_utf8_console_output();
  // Puts the console's code page back on every normal return; end_with_failure() does it
  // for the other ends.
  struct RestoreConsole {
    ~RestoreConsole() { platform::restore_console_output(); }
  } restore_console;
  // Threads that tests start get the same stack as the tests' own threads.
  platform::set_default_stack_size(thread_stack_size());
  std::string printed;
  ParseResult parsed;
  try {
    parsed = parse_command_line(arguments, process_environment(), printed);
  } catch (const FatalStop& stop) {
    fatal_stop(stop.what());
  }
  // The parser's text goes out before the result is looked at, so it is shown on the help path and
  // precedes an error line.
  std::fwrite(printed.data(), 1, printed.size(), stdout);
  std::fflush(stdout);
  if (std::holds_alternative<HelpShown>(parsed)) return;
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) error_exit(error->message);
  const RunOptions& options = std::get<RunOptions>(parsed);
  if (options.logfile && is_machine_readable(options.format)) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(logfile_warning.size()),
                 logfile_warning.data());
  }

  std::vector<Selected> selected = select_tests(options, table);
  if (options.list) {
    if (auto error = list_tests(options, selected, table)) {
      error_exit("io error when listing tests: " + platform::describe_error(error));
    }
    return;
  }
  // A stack too small for a test overflows it and ends the process without a word.
  if (const std::size_t stack = thread_stack_size(); stack < minimum_stack_size) {
    fatal_stop(std::string(env::stack_size) + " is `" + std::to_string(stack) +
               "`, should be at least " + std::to_string(minimum_stack_size) + " (bytes)");
  }
  if (!options.no_capture) install_output_capture();
  auto succeeded = run_tests(options, std::move(selected), table);
  // An output error gets an error line here, while failed tests end the process without a further
  // message; the status is 101 for both.
  if (!succeeded) error_exit(platform::describe_error(succeeded.error()));
  if (!*succeeded) end_with_failure();
}

}  // namespace harness
