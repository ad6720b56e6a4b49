// RunOptions: what the command line and the environment settle for one process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/test_descriptor.h"

namespace harness {

// Which tests the ignore mark lets run.
enum class RunIgnored { no, yes, only };

enum class ColorChoice { automatic, always, never };

enum class OutputFormat { pretty, terse, json, junit };

// The warn and critical durations of one kind of test.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct TimeThresholds {
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold unknown{std::chrono::seconds(60), std::chrono::seconds(120)};

  const TimeThreshold& of(TestKind kind) const;
};

// Reporting, and with `enforce` also limiting, each test's execution time.
struct TimeOptions {
  bool enforce = false;
  TimeThresholds thresholds;
};

struct RunOptions {
  bool list = false;
  // Free arguments, in command-line order.
  std::vector<std::string> filters;
  bool exact = false;
  // Values of --skip, in command-line order.
  std::vector<std::string> skip;
  RunIgnored run_ignored = RunIgnored::no;
  // False when --bench is given without --test.
  bool run_tests = true;
  bool bench = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  bool show_output = false;
  std::optional<std::size_t> test_threads;
  ColorChoice color = ColorChoice::automatic;
  OutputFormat format = OutputFormat::pretty;
  bool force_run_in_process = false;
  bool exclude_expected_failures = false;
  bool fail_fast = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time_options;
};

}  // namespace harness
