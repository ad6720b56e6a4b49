// What the build fixed, compiled into each program from the header generated for it.
#include "stream_hook_race/build_settings.h"

#include "platform/file.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {

std::filesystem::path product_path() { return platform::path_from_utf8(product_path_text); }

ChildBounds child_bounds() {
  return {.command = std::chrono::milliseconds(command_bound_ms),
          .stop = std::chrono::milliseconds(stop_bound_ms),
          .reap = std::chrono::milliseconds(reap_bound_ms),
          .exit_window = std::chrono::milliseconds(exit_window_ms),
          .info_wait = std::chrono::milliseconds(info_wait_ms)};
}

}  // namespace stream_hook_race
