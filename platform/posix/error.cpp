// POSIX backend: the kinds and texts of errno values.
#include <cerrno>
#include <cstring>

#include "platform/common/backend.h"
#include "platform/error.h"

namespace platform {

std::error_code last_system_error() { return {errno, std::system_category()}; }

namespace backend {

const char* system_error_kind(std::error_code error) { return errno_kind(error.value()); }

std::string system_error_message(std::error_code error) { return error.message(); }

}  // namespace backend
}  // namespace platform
