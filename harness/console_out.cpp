// Writing and colouring report text on standard output.
#include "harness/console_out.h"

#include <cerrno>

namespace harness {

std::error_code ConsoleOut::write_text(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() ||
      std::fflush(stream_) != 0) {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }
  return {};
}

std::error_code ConsoleOut::write_coloured(std::string_view word, platform::Colour colour) {
  if (!colour_) return write_text(word);
  std::fflush(stream_);  // an error here is ignored: the colour is set regardless
  if (auto error = device_->apply_colour(static_cast<unsigned>(colour))) return error;
  if (auto error = write_text(word)) return error;
  if (auto error = device_->reset()) return error;
  if (std::fflush(stream_) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace harness
