// A temporary file standing in for standard output, so tests can read back what a report
// wrote, byte for byte.
#pragma once

#include <cstdio>
#include <string>

namespace selftest {

class CapturedStream {
 public:
  CapturedStream() = default;
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  ~CapturedStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }

  std::FILE* get() const { return stream_; }

  // Everything written so far.
  std::string written() const {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  std::FILE* stream_ = std::tmpfile();
};

}  // namespace selftest
