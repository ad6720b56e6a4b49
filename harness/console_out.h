// ConsoleOut: standard output as the reports write it, every write flushed, words
// coloured through a colour device when colour is on.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/console.h"

namespace harness {

class ConsoleOut {
 public:
  // `device` may be null (plain output); `colour` says whether to use it.
  ConsoleOut(std::FILE* stream, std::unique_ptr<platform::ColourDevice> device, bool colour)
      : stream_(stream), device_(std::move(device)), colour_(colour && device_ != nullptr) {}

  std::error_code write_text(std::string_view text);
  std::error_code write_coloured(std::string_view word, platform::Colour colour);
  bool colour() const { return colour_; }

 private:
  std::FILE* stream_;
  std::unique_ptr<platform::ColourDevice> device_;
  bool colour_;
};

}  // namespace harness
