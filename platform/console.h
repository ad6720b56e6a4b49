// The console: whether standard output is a terminal, and devices that colour it.
#pragma once

#include <memory>
#include <string_view>
#include <system_error>

namespace platform {

// The eight basic terminal colours; 8 to 15 are their bright forms.
enum class Colour : unsigned { black, red, green, yellow, blue, magenta, cyan, white };

// Sets and resets the foreground colour of standard output.
class ColourDevice {
 public:
  virtual ~ColourDevice() = default;
  virtual std::error_code apply_colour(unsigned colour) = 0;
  virtual std::error_code reset() = 0;
};

// True when standard output is a terminal (on Windows also an msys or cygwin pty pipe).
bool stdout_is_terminal();

// A device driven by the compiled terminal description `term`; null when the system has
// no such description.
std::unique_ptr<ColourDevice> make_terminal_description_device(std::string_view term);

// The Windows console device; null where there is none (POSIX).
std::unique_ptr<ColourDevice> make_console_device();

// The built-in description with 8 colours: ESC "[3{n}m" sets, ESC "[0m" resets.
std::unique_ptr<ColourDevice> make_eight_colour_device();

}  // namespace platform
