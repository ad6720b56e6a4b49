#include "harness/harness.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "harness/capture.h"
#include "harness/check.h"
#include "harness/failure_notice.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/utf8.h"
#include "platform/thread.h"

namespace harness {
namespace {

constexpr std::size_t default_stack_size = 2 * 1024 * 1024;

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

// What one test left behind.
struct Finished {
  bool passed = false;
  std::string captured;
};

// Runs `test` with its output captured; on its own thread when the system gives one.
Finished run_one(const TestDescriptor& test) {
  Finished finished;
  auto capture = std::make_shared<CaptureBuffer>();
  auto body = [&] {
    set_thread_capture(capture);
    try {
      const TestResult result = test.test_fn();
      if (result) {
        write_failure_notice(nullptr, *result);
      } else {
        finished.passed = true;
      }
    } catch (const TestFailure& failure) {
      write_failure_notice(&failure.where(), failure.message());
    } catch (const std::exception& error) {
      write_failure_notice(nullptr, error.what());
    } catch (...) {
      write_failure_notice(nullptr, "the test ended with an exception of unknown type");
    }
    set_thread_capture(nullptr);
  };
  auto thread = platform::Thread::start(
      {.name = std::string(test.name), .stack_size = thread_stack_size()}, body);
  if (thread) {
    thread->join();
  } else {
    body();
  }
  finished.captured = capture->contents();
  return finished;
}

// A results block: the titled list of names, with a section for each captured output.
std::string results_block(std::string_view title,
                          std::vector<std::pair<std::string_view, std::string>> entries) {
  std::string heading = "\n";
  heading.append(title).append(":\n");
  std::string sections;
  for (const auto& [name, captured] : entries) {
    if (captured.empty()) continue;
    sections.append("---- ").append(name).append(" stdout ----\n");
    sections.append(platform::decode_utf8_lossy(captured)).append("\n");
  }
  std::string block = heading;
  if (!sections.empty()) block.append("\n").append(sections);
  block += heading;
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) block.append("    ").append(entry.first).append("\n");
  return block;
}

}  // namespace

std::size_t thread_stack_size() {
  const auto text = platform::get_environment_variable("HARNESS_STACK_SIZE");
  if (!text || text->empty()) return default_stack_size;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), size);
  return error == std::errc{} && end == text->data() + text->size() ? size : default_stack_size;
}

void harness_main(const std::vector<std::string>& arguments, TestTable table) {
  platform::set_current_thread_name("main");
  install_output_capture();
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
  std::vector<std::pair<std::string_view, std::string>> failures;
  for (const TestDescriptor* test : table) {
    if (!selected(*test, options)) continue;
    write("test " + std::string(test->name) + " ... ");
    Finished finished = run_one(*test);
    if (finished.passed) {
      ++passed;
      write("ok\n");
    } else {
      failures.emplace_back(test->name, std::move(finished.captured));
      write("FAILED\n");
    }
  }
  const std::size_t failed = failures.size();
  if (failed != 0) write(results_block("failures", std::move(failures)));
  const double seconds = std::chrono::duration<double>(platform::monotonic_now() - started).count();
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "\ntest result: %s. %zu passed; %zu failed; 0 ignored; 0 measured; %zu filtered out; "
                "finished in %.2fs\n\n",
                failed == 0 ? "ok" : "FAILED", passed, failed, table.size() - count, seconds);
  write(summary);
  if (failed != 0) std::exit(101);
}

}  // namespace harness
