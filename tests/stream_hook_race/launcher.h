// Starting `jox` children: the product path fixed at build time and the isolated child
// environment that points every child at the test's throw-away home.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/result.h"

namespace stream_hook_race {

// The product executable, as the build fixed it.
std::filesystem::path product_path();

// How long the run waits on product children, as the build fixed it.
struct ChildBounds {
  // A send or hook-check child, from its start to its end.
  std::chrono::milliseconds command;
  // The stop child, likewise.
  std::chrono::milliseconds stop;
  // A child that has been ended, and the threads reading its output.
  std::chrono::milliseconds reap;
  // The listener, from its stop to its exit, before it is ended.
  std::chrono::milliseconds exit_window;
  // How long past the settle the listener's info.json may take to appear; 0 reads it once.
  std::chrono::milliseconds info_wait{0};
};
ChildBounds child_bounds();

// Writes options.input_bytes to the child's stdin (closing it then) while it reads the
// child's stdout and stderr to their ends, keeping what the options' limits say. When
// their deadline passes first, the child and everything it started are ended and the
// result is std::errc::timed_out; `ended_at`, when given, is set to the moment the end was
// asked for.
platform::Result<platform::DrainedOutput> drain_command(
    platform::Process& child, const platform::DrainOptions& options,
    platform::MonotonicClock::time_point* ended_at = nullptr);

// Waits for the child to end and gives its exit code; past `deadline` as drain_command.
platform::Result<std::int32_t> await_command(
    platform::Process& child, platform::MonotonicClock::time_point deadline,
    platform::MonotonicClock::time_point* ended_at = nullptr);

// "cannot start <product path>", leading the description of a failed start.
std::string cannot_start();

// The description of a child that overran its bound, for the failure message:
//   ("send", 30 s) -> "send did not end within 30 s; it was ended with everything it started"
std::string overran_description(std::string_view what, std::chrono::milliseconds bound);

// HOME and USERPROFILE set to `home`, then QEV_HOME to `home` joined with ".qev".
std::vector<platform::EnvSetting> isolated_environment(const std::filesystem::path& home);

// Starts every product child from now on as `wrapper <product path> <args...>`: a program
// that runs the product under its control (a tracer), as the product's child, with the
// product's streams and environment. Set once, before any run; empty starts the product
// itself.
void set_product_wrapper(std::filesystem::path wrapper);

// A new process description for the product with `args`, in the isolated environment
// (through the wrapper, when one is set); every stream inherited until the caller says
// otherwise.
platform::ProcessOptions product_process(const std::filesystem::path& home,
                                         std::vector<std::string> args);

// Starts the product with `args` in the isolated environment followed by `extra_env`,
// stdout and stderr on pipes, stdin inherited. Fails the test with "spawn failed" and the
// error when the start fails.
platform::Process spawn_product(const std::filesystem::path& home, std::vector<std::string> args,
                                const std::vector<platform::EnvSetting>& extra_env,
                                std::source_location where = std::source_location::current());

}  // namespace stream_hook_race
