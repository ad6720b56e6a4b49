// Making and removing the throw-away home, also when the run is interrupted.
#include "stream_hook_race/isolated_home.h"

#include <algorithm>
#include <atomic>

#include "harness/check.h"
#include "harness/json_escape.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {

std::string settings_text(std::string_view product) {
  std::string path(product);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string escaped = harness::json_escape(path);
  return R"({"env":{"JOX":")" + escaped + R"(","LIVE":")" + escaped + R"( live"},"hooks":{}})";
}

namespace {

std::atomic<void (*)(HomeStep, const std::filesystem::path&)> step_observer{nullptr};

void reached(HomeStep step, const std::filesystem::path& path) {
  if (auto* observer = step_observer.load()) observer(step, path);
}

}  // namespace

void observe_home_steps(void (*observer)(HomeStep, const std::filesystem::path&)) {
  step_observer = observer;
}

IsolatedHome::IsolatedHome()
    : on_interrupt_(std::make_unique<platform::InterruptCleanup>([shared = shared_] {
        // Waits for a making or removal under way to finish, so that it finds the
        // directory made or gone, never half of either.
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->dir.path().empty()) return;
        // The children were killed just before, and one may still finish the call it was
        // in (creating a folder in the home, say): the home is looked at again a moment
        // after its removal and removed once more if it came back, five times at most.
        const std::filesystem::path path = shared->dir.path();
        platform::end_processes_of_folder(path);
        std::error_code ignored;
        for (int attempt = 0; attempt < 5; ++attempt) {
          std::filesystem::remove_all(path, ignored);
          platform::sleep_for(std::chrono::milliseconds(20));
          if (!std::filesystem::exists(path, ignored)) return;
        }
      })) {}

IsolatedHome::~IsolatedHome() {
  if (!shared_) return;  // moved from
  if (!shared_->dir.path().empty()) reached(HomeStep::removing, shared_->dir.path());
  std::lock_guard<std::mutex> guard(shared_->lock);
  // What the product left running outside the groups the run ended (a daemon) goes first:
  // it would outlive the run, and might write into the home as it is removed.
  if (!shared_->dir.path().empty()) platform::end_processes_of_folder(shared_->dir.path());
  shared_->dir.remove();
  // The clean-up is released after this, with on_interrupt_.
}

IsolatedHome setup_home(std::source_location where) {
  auto parent = platform::system_temp_directory();
  if (!parent) {
    harness::fail_unexpected("cannot find the temporary directory", parent.error(), where);
  }
  // The clean-up first, then the directory.
  IsolatedHome home;
  {
    std::lock_guard<std::mutex> guard(home.shared_->lock);
    auto dir = platform::TempDir::create_in(*parent);
    if (!dir) {
      harness::fail_unexpected("cannot make a directory in " + platform::path_to_utf8(*parent),
                               dir.error(), where);
    }
    home.shared_->dir = std::move(*dir);
  }
  reached(HomeStep::made, home.path());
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
