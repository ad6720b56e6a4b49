// The throw-away home every `jox` child of one run sees, with the coding assistant's
// settings folder in it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/interrupt.h"
#include "platform/temp_dir.h"

namespace stream_hook_race {

// The agent list the home starts with: 25 bytes, no line break.
inline constexpr std::string_view live_agent_ids_text = R"({"ids":[],"last_used":""})";

// The settings file's text for a product at `product` (UTF-8): the path with every
// backslash turned into a slash, JSON-escaped, in both places that name it.
//   C:\b\jox.exe -> {"env":{"JOX":"C:/b/jox.exe","LIVE":"C:/b/jox.exe live"},"hooks":{}}
std::string settings_text(std::string_view product);

// Owns the home directory; releasing it removes the whole tree, ignoring errors. An
// interruption of the program removes it too: the clean-up that does so is registered
// before the directory is made and released only after it has been removed, so that no
// moment is left in which an interruption would leave the home behind.
class IsolatedHome {
 public:
  IsolatedHome(IsolatedHome&&) noexcept = default;
  IsolatedHome& operator=(IsolatedHome&&) = delete;
  ~IsolatedHome();

  const std::filesystem::path& path() const { return shared_->dir.path(); }

 private:
  friend IsolatedHome setup_home(std::source_location);

  // What the owner and the interruption's clean-up share; the lock makes the making and
  // the removal of the directory whole steps for the other side.
  struct Shared {
    std::mutex lock;
    // Empty until the directory is made, and again once it is removed.
    platform::TempDir dir;
  };

  IsolatedHome();

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // Removes the directory if the program is interrupted.
  std::unique_ptr<platform::InterruptCleanup> on_interrupt_;
};

// The moments of a home's life that a test may act at: right after the directory is made,
// and right before its removal begins.
enum class HomeStep { made, removing };

// For tests: `observer` is called on the thread that makes or removes a home at each step,
// with the home's path, holding no lock. Null (the default) calls nothing.
void observe_home_steps(void (*observer)(HomeStep, const std::filesystem::path&));

// Makes a new home with .claude/settings.json and .claude/LIVE_AGENT_IDS.json. Any failure
// ends the test with the generic error text; a directory made already is removed again.
IsolatedHome setup_home(std::source_location where = std::source_location::current());

}  // namespace stream_hook_race
