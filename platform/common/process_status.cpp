// Reading a process's status from the text of its /proc/<id>/stat; the same on every OS,
// so that the tests can check it anywhere.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/system.h"

namespace platform {
namespace {

// Takes the number at the start of `text`, after any spaces, off `text`; false when there
// is none.
bool take_number(std::string_view& text, std::uint32_t& number) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  const char* const end = text.data() + text.size();
  const auto [after, error] = std::from_chars(text.data() + start, end, number);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(after - text.data()));
  return true;
}

}  // namespace

std::optional<ProcessStatus> parse_process_status(std::string_view stat) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view before_name = stat.substr(0, name_end);
  std::string_view after_name = stat.substr(name_end + 1);
  ProcessStatus status;
  if (!take_number(before_name, status.id) || !before_name.starts_with(" (")) return std::nullopt;
  // After the name: the state, the parent, the group, the session.
  const std::size_t state = after_name.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  status.state = after_name[state];
  after_name.remove_prefix(state + 1);
  if (!take_number(after_name, status.parent) || !take_number(after_name, status.group) ||
      !take_number(after_name, status.session)) {
    return std::nullopt;
  }
  return status;
}

}  // namespace platform
