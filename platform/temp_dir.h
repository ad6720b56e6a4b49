// A uniquely named temporary directory that is removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace platform {

// Owns one new directory in the system's temporary directory. Move-only; releasing it
// removes the whole tree, ignoring errors (a file something still holds open may stay).
// On POSIX the tree is also removed when this process dies without releasing it, killed
// outright say: by the supervisor process, once the children it ends have gone.
class TempDir {
 public:
  // Creates ".tmp" + six characters from A-Z, a-z, 0-9 in the system temporary directory,
  // private to the user on POSIX. A name that exists is never reused: another is drawn,
  // up to 2^16 names, after which creation fails with std::errc::file_exists.
  static Result<TempDir> create();

  // The same inside `parent`, which must exist.
  static Result<TempDir> create_in(const std::filesystem::path& parent);

  // Owns nothing, until a created one is moved in.
  TempDir() noexcept = default;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Removes the tree now; afterwards the TempDir owns nothing.
  void remove() noexcept;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  // The directory, or empty once removed or moved from.
  std::filesystem::path path_;
};

// The system's temporary directory for the current user. POSIX: the first of TMPDIR, TMP,
// TEMP and TEMPDIR that is set and not empty, else /tmp; Windows: what GetTempPath says.
Result<std::filesystem::path> system_temp_directory();

// The random part of a temporary name: six characters from A-Z, a-z, 0-9.
std::string random_temp_suffix();

}  // namespace platform
