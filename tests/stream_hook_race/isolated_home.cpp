// Making and removing the throw-away home, also when the run is interrupted.
#include "stream_hook_race/isolated_home.h"

#include <algorithm>

#include "harness/check.h"
#include "harness/json_escape.h"
#include "platform/clock.h"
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
        // The children were killed just before, and one may still finish the call it was
        // in (creating a folder in the home, say): the home is looked at again a moment
        // after its removal and removed once more if it came back, five times at most.
        std::error_code ignored;
        for (int attempt = 0; attempt < 5; ++attempt) {
          std::filesystem::remove_all(path, ignored);
          platform::sleep_for(std::chrono::milliseconds(20));
          if (!std::filesystem::exists(path, ignored)) return;
        }
      })) {}

IsolatedHome setup_home(std::source_location where) {
  auto parent = platform::system_temp_directory();
  if (!parent) {
    harness::fail_unexpected("cannot find the temporary directory", parent.error(), where);
  }
  auto dir = platform::TempDir::create_in(*parent);
  if (!dir) {
    harness::fail_unexpected("cannot make a directory in " + platform::path_to_utf8(*parent),
                             dir.error(), where);
  }
  IsolatedHome home(std::move(*dir));
  // From here on a failure removes the directory as `home` goes out of scope.
  const std::filesystem::path claude = home.path() / ".claude";
  std::error_code error;
  std::filesystem::create_directories(claude, error);
  if (error) {
    harness::fail_unexpected("cannot create " + platform::path_to_utf8(claude), error, where);
  }
  const auto write = [&](const std::filesystem::path& file, std::string_view text) {
    if (std::error_code failed = platform::write_file(file, text)) {
      harness::fail_unexpected("cannot write " + platform::path_to_utf8(file), failed, where);
    }
  };
  write(claude / "settings.json", settings_text(platform::path_to_utf8(product_path())));
  write(claude / "LIVE_AGENT_IDS.json", live_agent_ids_text);
  return home;
}

}  // namespace stream_hook_race
