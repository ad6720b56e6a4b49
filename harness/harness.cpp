#include "harness/harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/clock.h"
#include "platform/thread.h"

namespace harness {
namespace {

constexpr std::size_t test_stack_size = 2 * 1024 * 1024;

struct Options {
  bool list = false;
  bool help = false;
  bool exact = false;
  std::vector<std::string> filters;
};

void write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool selected(const TestDescriptor& test, const Options& options) {
  if (options.filters.empty()) return true;
  for (const std::string& filter : options.filters) {
    if (options.exact ? test.name == filter : test.name.find(filter) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Runs one test on a thread of its own named after it; true when it passed.
bool run_one(const TestDescriptor& test) {
  TestResult result;
  bool ended_abnormally = false;
  auto body = [&] {
    try {
      result = test.test_fn();
    } catch (...) {
      ended_abnormally = true;
    }
  };
  auto thread = platform::Thread::start({.name = std::string(test.name), .stack_size = test_stack_size}, body);
  if (thread) {
    thread->join();
  } else {
    body();
  }
  return !ended_abnormally && !result;
}

}  // namespace

void harness_main(const std::vector<std::string>& arguments, TestTable table) {
  platform::set_current_thread_name("main");
  Options options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--list") {
      options.list = true;
    } else if (argument == "--exact") {
      options.exact = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (!argument.empty() && argument[0] == '-') {
      std::fprintf(stderr, "error: Unrecognized option: '%s'\n", argument.c_str() + (argument[1] == '-' ? 2 : 1));
      std::exit(101);
    } else {
      options.filters.push_back(argument);
    }
  }
  if (options.help) {
    write("Usage: " + (arguments.empty() ? std::string("stream_hook_race") : arguments[0]) +
          " [OPTIONS] [FILTERS...]\n\nOptions:\n        --list          List all tests\n"
          "        --exact         Exactly match filters rather than by substring\n"
          "    -h, --help          Display this message\n\n");
    return;
  }

  std::size_t count = 0;
  for (const TestDescriptor* test : table) count += selected(*test, options) ? 1 : 0;
  if (options.list) {
    for (const TestDescriptor* test : table) {
      if (selected(*test, options)) write(std::string(test->name) + ": test\n");
    }
    if (count != 0) write("\n");
    write(std::to_string(count) + (count == 1 ? " test" : " tests") + ", 0 benchmarks\n");
    return;
  }

  const auto started = platform::monotonic_now();
  write("\nrunning " + std::to_string(count) + (count == 1 ? " test\n" : " tests\n"));
  std::size_t passed = 0;
  std::vector<std::string_view> failures;
  for (const TestDescriptor* test : table) {
    if (!selected(*test, options)) continue;
    write("test " + std::string(test->name) + " ... ");
    if (run_one(*test)) {
      ++passed;
      write("ok\n");
    } else {
      failures.push_back(test->name);
      write("FAILED\n");
    }
  }
  if (!failures.empty()) {
    std::string block = "\nfailures:\n";
    for (std::string_view name : failures) block += "    " + std::string(name) + "\n";
    write(block);
  }
  const double seconds = std::chrono::duration<double>(platform::monotonic_now() - started).count();
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "\ntest result: %s. %zu passed; %zu failed; 0 ignored; 0 measured; %zu filtered out; "
                "finished in %.2fs\n\n",
                failures.empty() ? "ok" : "FAILED", passed, failures.size(), table.size() - count, seconds);
  write(summary);
  if (!failures.empty()) std::exit(101);
}

}  // namespace harness
