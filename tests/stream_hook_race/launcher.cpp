// Starting `jox` children in the isolated environment, and draining and waiting for them
// within their bounds.
#include "stream_hook_race/launcher.h"

#include <algorithm>

#include "harness/check.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace stream_hook_race {

// HOME and USERPROFILE name the same directory, so a child that looks up its home through either
// one lands in the isolated home. For /tmp/h, QEV_HOME is /tmp/h/.qev.
std::vector<platform::EnvSetting> isolated_environment(const std::filesystem::path& home) {
  const std::string text = platform::path_to_utf8(home);
  return {
      {"HOME", text}, {"USERPROFILE", text}, {"QEV_HOME", platform::path_to_utf8(home / ".qev")}};
}

namespace {

// The program every product child is started through, if any; set once, before any run.
std::filesystem::path& product_wrapper() {
  // Made on the first call and kept until the program ends; an empty path means that the product
  // is started directly.
  static std::filesystem::path wrapper;
  return wrapper;
}

}  // namespace

void set_product_wrapper(std::filesystem::path wrapper) { product_wrapper() = std::move(wrapper); }

platform::ProcessOptions product_process(const std::filesystem::path& home,
                                         std::vector<std::string> args) {
  const std::filesystem::path& wrapper = product_wrapper();
  // With a wrapper W, the arguments {"hook-check"} become {product path, "hook-check"} and W
  // becomes the program, so the product's path must come first for W to know what to start.
  if (!wrapper.empty()) args.insert(args.begin(), platform::path_to_utf8(product_path()));
  return platform::ProcessOptions{
      .program = platform::path_to_utf8(wrapper.empty() ? product_path() : wrapper),
      .arguments = std::move(args),
      .environment = isolated_environment(home)};
}

platform::Process spawn_product(const std::filesystem::path& home, std::vector<std::string> args,
                                const std::vector<platform::EnvSetting>& extra_env,
                                std::source_location where) {
  platform::ProcessOptions options = product_process(home, std::move(args));
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  options.environment.insert(options.environment.end(), extra_env.begin(), extra_env.end());
  auto child = platform::Process::start(options);
  if (!child) harness::fail_with_error("spawn failed", cannot_start(), child.error(), where);
  // The child is still running when it is handed over; the caller has to drain its two pipes and
  // wait for it.
  return std::move(*child);
}

namespace {

std::error_code end_overrunning(platform::Process& child,
                                platform::MonotonicClock::time_point* ended_at) {
  // Taken before the child is ended, so that the time spent on ending and reaping it does not
  // count.
  if (ended_at != nullptr) *ended_at = platform::monotonic_now();
  (void)child.terminate();
  (void)child.wait_for(child_bounds().reap);
  // The result is timed_out whether or not the child could be reaped in time, which is what
  // callers test for.
  return std::make_error_code(std::errc::timed_out);
}

}  // namespace

platform::Result<platform::DrainedOutput> drain_command(
    platform::Process& child, const platform::DrainOptions& options,
    platform::MonotonicClock::time_point* ended_at) {
  auto output =
      platform::exchange(child.stdin_pipe(), child.stdout_pipe(), child.stderr_pipe(), options);
  // Only a timeout ends the child here. Another error goes back as it is, with `ended_at` left
  // unset.
  if (output.error() == std::errc::timed_out) return end_overrunning(child, ended_at);
  return output;
}

platform::Result<std::int32_t> await_command(platform::Process& child,
                                             platform::MonotonicClock::time_point deadline,
                                             platform::MonotonicClock::time_point* ended_at) {
  // Rounded up, so that 0.4 ms left becomes 1 ms and the wait does not give up before the
  // deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::monotonic_now());
  // A deadline already passed leaves a negative time, raised to 0 so that the child's state is
  // still asked for once.
  auto exit_code = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!exit_code) return exit_code.error();
  // Success without a value means that the child was still running when the wait ended, unlike an
  // error of the wait itself, which is returned above.
  if (!exit_code->has_value()) return end_overrunning(child, ended_at);
  return **exit_code;
}

std::string cannot_start() { return "cannot start " + platform::path_to_utf8(product_path()); }

std::string overran_description(std::string_view what, std::chrono::milliseconds bound) {
  const auto count = bound.count();
  // Whole seconds are shown as such and other bounds in milliseconds: 10000 gives "10 s", 1500
  // gives "1500 ms".
  const std::string amount =
      count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
  return std::string(what) + " did not end within " + amount +
         "; it was ended with everything it started";
}

}  // namespace stream_hook_race
