// What the project's own tests need of the OS beyond the platform layer: facts only a test
// asks for, clean-up after a failed check, and the variables that name a child's temporary
// folder. One backend per OS, chosen by CMake, as for the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/environment.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace selftest {

// The exit code a parent sees for a child that called abort(): none on POSIX, where a
// signal ends it, and 3 from the Windows C runtime.
#ifdef _WIN32
inline constexpr std::int32_t abort_exit_code = 3;
#else
inline constexpr std::int32_t abort_exit_code = platform::no_exit_code;
#endif

// The stack size the system reserved for the calling thread.
std::size_t stack_size_of_this_thread();

// Ends the process with `id` if it still runs; clean-up after a check found it alive.
void kill_process(std::uint32_t id);

// A pipe whose ends any child may inherit, as a library that knows nothing of the
// platform layer might make one.
platform::PipePair make_inheritable_pipe();

// Settings that make `folder` a child's system temporary directory (TMPDIR on POSIX, TMP
// and TEMP on Windows).
std::vector<platform::EnvSetting> temp_folder_settings(const std::filesystem::path& folder);

}  // namespace selftest
