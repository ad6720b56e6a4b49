// Error descriptions; portable.
#include <cerrno>
#include <string>

#include "platform/common/backend.h"
#include "platform/error.h"

namespace platform {

namespace backend {

// Turns error codes into text for people: the message, a short kind word and the number. The
// error's category decides where the first two come from: system errors go to the backend's hooks,
// generic ones use the errno table here, and any other category gets the kind "other".
const char* errno_kind(int code) {
  switch (code) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "already exists";
    case EPIPE: return "broken pipe";
    case EINTR: return "interrupted";
    case EINVAL: return "invalid input";
    case EAGAIN: return "would block";
    case ETIMEDOUT: return "timed out";
    case EBUSY: return "resource busy";
    case ENOMEM: return "out of memory";
    case ENOEXEC: return "not an executable";
    case EBADF: return "bad handle";
    default: return "other";
  }
}

}  // namespace backend

std::string describe_error(std::error_code error) {
  // The category must be checked before the number is looked up, because the same value can mean
  // different things in different categories.
  const bool system = error.category() == std::system_category();
  const char* kind = system ? backend::system_error_kind(error)
                     : error.category() == std::generic_category()
                         ? backend::errno_kind(error.value())
                         : "other";
  std::string message = system ? backend::system_error_message(error) : error.message();
  message += " (kind: ";
  message += kind;
  message += ", os error ";
  message += std::to_string(error.value());
  message += ")";
  return message;
}

// Puts the attempted action in front: "open log" gives "open log: " and then the description.
std::string describe_error(std::error_code error, std::string_view doing) {
  return std::string(doing) + ": " + describe_error(error);
}

}  // namespace platform
