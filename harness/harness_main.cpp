// harness_main: the command line, then the listing or the run, then the exit status.
#include <charconv>
#include <cstdio>

#include "harness/capture.h"
#include "harness/command_line.h"
#include "harness/environment_settings.h"
#include "harness/harness.h"
#include "harness/listing.h"
#include "harness/process_end.h"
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

}  // namespace

std::size_t thread_stack_size() {
  const auto text = platform::get_environment_variable(env::stack_size);
  if (!text || text->empty()) return default_stack_size;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), size);
  return error == std::errc{} && end == text->data() + text->size() ? size : default_stack_size;
}

void harness_main(const std::vector<std::string>& arguments, TestTable table,
                  const RunSettings& settings) {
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
  const ParseResult parsed = parse_command_line(arguments, process_environment(), printed);
  if (const auto* stop = std::get_if<FatalSetting>(&parsed)) fatal_stop(stop->message);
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
  auto succeeded = run_tests(options, std::move(selected), table, settings);
  if (!succeeded) error_exit(platform::describe_error(succeeded.error()));
  if (!*succeeded) end_with_failure();
}

}  // namespace harness
