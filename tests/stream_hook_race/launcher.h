// Starting `jox` children: the product path fixed at build time and the isolated child
// environment that points every child at the test's throw-away home.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace stream_hook_race {

// The product executable, as the build fixed it.
std::filesystem::path product_path();

// HOME and USERPROFILE set to `home`, then QEV_HOME to `home` joined with ".qev".
std::vector<platform::EnvSetting> isolated_environment(const std::filesystem::path& home);

// A new process description for the product with `args`, in the isolated environment;
// every stream inherited until the caller says otherwise.
platform::ProcessOptions product_process(const std::filesystem::path& home,
                                         std::vector<std::string> args);

// Starts the product with `args` in the isolated environment followed by `extra_env`,
// stdout and stderr on pipes, stdin inherited. Fails the test with "spawn failed" and the
// error when the start fails.
platform::Process spawn_product(const std::filesystem::path& home, std::vector<std::string> args,
                                const std::vector<platform::EnvSetting>& extra_env,
                                std::source_location where = std::source_location::current());

}  // namespace stream_hook_race
