#include "stream_hook_race/isolated_home.h"

#include <algorithm>

#include "harness/check.h"
#include "harness/json_escape.h"
#include "platform/file.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {

std::string settings_text(std::string_view product) {
  std::string path(product);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string escaped = harness::json_escape(path);
  return R"({"env":{"JOX":")" + escaped + R"(","LIVE":")" + escaped + R"( live"},"hooks":{}})";
}

IsolatedHome::IsolatedHome(platform::TempDir dir)
    : dir_(std::move(dir)),
      on_interrupt_(std::make_unique<platform::InterruptCleanup>([path = dir_.path()] {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      })) {}

IsolatedHome setup_home(std::source_location where) {
  auto dir = platform::TempDir::create();
  if (!dir) harness::fail_unexpected(dir.error(), where);
  IsolatedHome home(std::move(*dir));
  // From here on a failure removes the directory as `home` goes out of scope.
  const std::filesystem::path claude = home.path() / ".claude";
  std::error_code error;
  std::filesystem::create_directories(claude, error);
  if (error) harness::fail_unexpected(error, where);
  error = platform::write_file(claude / "settings.json",
                               settings_text(platform::path_to_utf8(product_path())));
  if (error) harness::fail_unexpected(error, where);
  error = platform::write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids_text);
  if (error) harness::fail_unexpected(error, where);
  return home;
}

}  // namespace stream_hook_race
