// The product path, compiled into each program from the header the build generates for it.
#include "stream_hook_race/product_path.h"

#include "platform/file.h"
#include "stream_hook_race/launcher.h"

namespace stream_hook_race {

std::filesystem::path product_path() { return platform::path_from_utf8(product_path_text); }

}  // namespace stream_hook_race
