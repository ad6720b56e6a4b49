// Whole-file reads and writes, paths as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/handle.h"
#include "platform/result.h"

namespace platform {

// A path from UTF-8 text, and back. std::filesystem reads narrow strings in the ANSI code
// page on Windows, so every conversion goes through these.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Creates or empties the file and writes all of `bytes`, retrying interrupted and partial
// writes, then closes it.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// A file open for writing, created or emptied, that no child process inherits: a product
// started while it is open can neither write into it nor keep it open. Move-only, through
// its OwnedHandle.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  // The same, keeping what the file holds until clear(): for a caller that must open all
  // its files before it empties any.
  static Result<OutputFile> open(const std::filesystem::path& path);
  // Empties the file; writing goes on from its start.
  std::error_code clear();
  // Writes all of `bytes`, retrying interrupted and partial writes; nothing is buffered.
  std::error_code write(std::string_view bytes);

 private:
  explicit OutputFile(OwnedHandle file) noexcept : file_(std::move(file)) {}
  OwnedHandle file_;
};

// An exclusive lock on a file, held while the owner lives; the OS drops it when the
// holding process ends, however it ends. Move-only.
class FileLock {
 public:
  // Takes the lock on `path` (creating the file) without waiting. A lock held elsewhere
  // comes back as std::errc::resource_unavailable_try_again.
  static Result<FileLock> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(OwnedHandle file) noexcept : file_(std::move(file)) {}
  // The open file that carries the lock.
  OwnedHandle file_;
};

}  // namespace platform
