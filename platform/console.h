// The console: whether standard output is a terminal, and devices that colour it.
#pragma once

#include <memory>
#include <optional>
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

// True when standard output, or standard error, is a terminal (on Windows also an msys or
// cygwin pty pipe).
bool stdout_is_terminal();
bool stderr_is_terminal();

// The width in columns of the terminal or console that standard error shows on; none when
// it is not one or does not say.
std::optional<unsigned> stderr_terminal_columns();

// The report is UTF-8. A Windows console shows bytes in its output code page, so while
// standard output is a console this switches that code page to UTF-8 and buffers the
// console's standard streams, so that each flush hands over whole characters;
// restore_console_output() puts back the code page it found (the console outlives the
// program). Redirected output is left alone and stays UTF-8 bytes. Nothing to do on POSIX.
// Call it before anything is written.
void use_utf8_console_output();
void restore_console_output();

// A device driven by the compiled terminal description `term`; null when the system has
// no such description.
std::unique_ptr<ColourDevice> make_terminal_description_device(std::string_view term);

// The Windows console device; null where there is none (POSIX).
std::unique_ptr<ColourDevice> make_console_device();

// The built-in description with 8 colours: ESC "[3{n}m" sets, ESC "[0m" resets.
std::unique_ptr<ColourDevice> make_eight_colour_device();

}  // namespace platform
