// The test program. Its one test checks that a message sent to a live `jox` listener is
// delivered exactly once: on the listener's output stream or through one hook-check run,
// never both and never neither.
#include <chrono>
#include <iostream>
#include <string>

#include "harness/check.h"
#include "harness/harness.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "stream_hook_race/hook_check.h"
#include "stream_hook_race/isolated_home.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/listener.h"
#include "stream_hook_race/send.h"
#include "stream_hook_race/test_position.h"
#include "stream_hook_race/text.h"

namespace stream_hook_race {
namespace {

using namespace std::chrono_literals;

constexpr auto hook_check_pause = 50ms;

}  // namespace

void stream_and_hook_check_deliver_exactly_once() {
  // Released last: the home goes after everything that may still use it.
  const IsolatedHome home = setup_home();
  StreamListener listener = start_listener(home.path());
  const std::string session_id = read_session_id(home.path(), listener);
  const std::string race_token = "RACE_TOKEN_" + unique_id("body");
  watch_stream_for(listener, race_token);

  const SendOutcome sent = run_send(home.path(), listener.listener_name(), race_token);
  harness::check_equal(sent.exit_code, 0, "send must exit 0; stderr: " + sent.shown_stderr);
  platform::sleep_for(hook_check_pause);
  const HookOutcome hook = run_hook_check(home.path(), session_id, race_token);
  // What a failing hook-check said of its failure goes into the test's output, which the
  // report shows above the failure.
  std::cout << failed_hook_check_stderr(hook) << std::flush;
  harness::check_equal(hook.exit_code, 0, "hook-check must always exit 0");

  // Give the stream time to show the token, also when hook-check delivered it: a second
  // delivery on the stream is what the count below must not miss. Missing it is judged
  // there too.
  await_token(listener);

  (void)stop_listener(home.path(), listener);
  const std::string stream_text = capture_snapshot(listener);
  // Both counts cover every byte each side wrote, also what the texts leave out.
  const std::size_t stream_count = count_in_stream(listener);
  const std::size_t hook_count = hook.token_count();
  harness::check_equal(stream_count + hook_count, std::size_t{1},
                       exactly_once_message(stream_count, hook_count, stream_text, hook.output,
                                            stream_left_out(listener), hook.output_left_out));
}

namespace {

harness::TestResult run_race() {
  stream_and_hook_check_deliver_exactly_once();
  return std::nullopt;
}

constexpr harness::TestDescriptor race_test{
    .name = "stream_and_hook_check_deliver_exactly_once",
    .source_path = test_position::source_path,
    .start_line = test_position::start_line,
    .start_col = test_position::start_col,
    .end_line = test_position::end_line,
    .end_col = test_position::end_col,
    .test_kind = harness::TestKind::integration,
    .test_fn = &run_race,
};

// The program's tests, in the order the harness lists and runs them.
constexpr const harness::TestDescriptor* test_table[] = {&race_test};

}  // namespace
}  // namespace stream_hook_race

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  // Ctrl-C and its kin end the listener and remove the home before the program ends.
  (void)platform::handle_interruptions();
  harness::harness_main(platform::program_arguments(argc, argv), stream_hook_race::test_table);
  return 0;
}
