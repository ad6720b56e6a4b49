// The built-in eight-colour description; portable.
#include <cstdio>
#include <string>

#include "platform/common/backend.h"
#include "platform/console.h"

namespace platform {

std::error_code backend::write_sequence(std::string_view sequence) {
  if (std::fwrite(sequence.data(), 1, sequence.size(), stdout) != sequence.size()) {
    return std::make_error_code(std::errc::io_error);
  }
  return {};
}

namespace {

class EightColourDevice final : public ColourDevice {
 public:
  std::error_code apply_colour(unsigned colour) override {
    if (colour >= 8) colour -= 8;  // no bright colours here: fall back to the basic one
    return backend::write_sequence("\x1b[3" + std::to_string(colour) + "m");
  }
  std::error_code reset() override { return backend::write_sequence("\x1b[0m"); }
};

}  // namespace

std::unique_ptr<ColourDevice> make_eight_colour_device() {
  return std::make_unique<EightColourDevice>();
}

}  // namespace platform
