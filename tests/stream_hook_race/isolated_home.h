// The throw-away home every `jox` child of one run sees, with the coding assistant's
// settings folder in it.
#pragma once

#include <filesystem>
#include <memory>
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
// interruption of the program removes it too.
class IsolatedHome {
 public:
  explicit IsolatedHome(platform::TempDir dir);
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  // The directory, removed with everything in it when the home is released.
  platform::TempDir dir_;
  // Removes the directory if the program is interrupted; released before dir_.
  std::unique_ptr<platform::InterruptCleanup> on_interrupt_;
};

// Makes a new home with .claude/settings.json and .claude/LIVE_AGENT_IDS.json. Any failure
// ends the test with the generic error text; a directory made already is removed again.
IsolatedHome setup_home(std::source_location where = std::source_location::current());

}  // namespace stream_hook_race
