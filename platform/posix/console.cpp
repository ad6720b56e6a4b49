// POSIX backend: whether standard output is a terminal, and the colour device made from
// the terminal's description (terminfo library).
#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/common/backend.h"
#include "platform/console.h"

namespace platform {
namespace {

// The capabilities the device uses, copied out of the description.
struct Capabilities {
  std::string setaf;
  std::string reset;  // sgr0, else sgr with every attribute off, else op
  int colours = 0;
};

std::string capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

class TerminalDescriptionDevice final : public ColourDevice {
 public:
  explicit TerminalDescriptionDevice(Capabilities capabilities)
      : capabilities_(std::move(capabilities)) {}

  std::error_code apply_colour(unsigned colour) override {
    const int count = capabilities_.colours;
    if (colour >= 8 && static_cast<int>(colour) >= count) colour -= 8;
    if (static_cast<int>(colour) >= count) return {};
    return write(tiparm(capabilities_.setaf.c_str(), static_cast<int>(colour)));
  }

  std::error_code reset() override { return write(capabilities_.reset.c_str()); }

 private:
  // tiparm returns null for a sequence it cannot expand: nothing is written then.
  static std::error_code write(const char* sequence) {
    return sequence == nullptr ? std::error_code{} : backend::write_sequence(sequence);
  }

  Capabilities capabilities_;
};

}  // namespace

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<unsigned> stderr_terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

// Terminals take the bytes as they are.
void use_utf8_console_output() {}
void restore_console_output() {}

std::unique_ptr<ColourDevice> make_terminal_description_device(std::string_view term) {
  // The library keeps one current terminal; loading a description is done under a lock.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  int status = 0;
  const std::string name(term);
  if (setupterm(name.c_str(), STDOUT_FILENO, &status) != OK) return nullptr;
  Capabilities capabilities;
  capabilities.setaf = capability("setaf");
  const bool has_colours = !capabilities.setaf.empty() && !capability("setab").empty();
  const int colours = tigetnum(const_cast<char*>("colors"));
  capabilities.colours = has_colours && colours > 0 ? colours : 0;
  capabilities.reset = capability("sgr0");
  if (capabilities.reset.empty()) {
    const std::string sgr = capability("sgr");
    if (!sgr.empty()) {
      const char* all_off = tiparm(sgr.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0);
      capabilities.reset = all_off != nullptr ? all_off : "";
    }
  }
  if (capabilities.reset.empty()) capabilities.reset = capability("op");
  del_curterm(cur_term);
  return std::make_unique<TerminalDescriptionDevice>(std::move(capabilities));
}

std::unique_ptr<ColourDevice> make_console_device() { return nullptr; }

}  // namespace platform
