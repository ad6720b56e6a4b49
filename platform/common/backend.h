// Hooks each OS backend provides to the portable code of the platform layer. Not public.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::backend {

// A short word for the kind of an errno value ("not found", "permission denied", ...).
const char* errno_kind(int code);

// The kind and the system's message text of an error of the backend's system category.
const char* system_error_kind(std::error_code error);
std::string system_error_message(std::error_code error);

// Creates one directory that only the current user can enter (mode 0700 on POSIX).
// An existing entry of that name gives std::errc::file_exists.
std::error_code create_private_directory(const std::filesystem::path& path);

}  // namespace platform::backend
