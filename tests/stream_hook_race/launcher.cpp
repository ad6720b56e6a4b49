#include "stream_hook_race/launcher.h"

#include "harness/check.h"
#include "platform/file.h"

namespace stream_hook_race {

std::vector<platform::EnvSetting> isolated_environment(const std::filesystem::path& home) {
  const std::string text = platform::path_to_utf8(home);
  return {{"HOME", text}, {"USERPROFILE", text}, {"QEV_HOME", platform::path_to_utf8(home / ".qev")}};
}

platform::ProcessOptions product_process(const std::filesystem::path& home,
                                         std::vector<std::string> args) {
  return platform::ProcessOptions{.program = platform::path_to_utf8(product_path()),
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
  if (!child) harness::fail_with_error("spawn failed", child.error(), where);
  return std::move(*child);
}

}  // namespace stream_hook_race
