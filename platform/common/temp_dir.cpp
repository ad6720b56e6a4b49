// Temporary directories; portable apart from the directory creation itself.
#include "platform/temp_dir.h"

#include <random>
#include <utility>

#include "platform/common/backend.h"

namespace platform {
namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned max_names = 1u << 16;

std::mt19937_64& random_engine() {
  // Seeded once per thread from the OS's random source.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    // Two draws fill the upper and lower halves of the 64-bit seed.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  return engine;
}

}  // namespace

std::string random_temp_suffix() {
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = name_alphabet[pick(random_engine())];
  return suffix;
}

Result<TempDir> TempDir::create() {
  Result<std::filesystem::path> parent = system_temp_directory();
  if (!parent) return parent.error();
  return create_in(*parent);
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& parent) {
  // Only a name already taken leads to another try; any other error is returned at once. After
  // 65536 taken names the caller gets file_exists.
  for (unsigned attempt = 0; attempt < max_names; ++attempt) {
    std::filesystem::path candidate = parent / (".tmp" + random_temp_suffix());
    const std::error_code error = backend::create_private_directory(candidate);
    if (!error) {
      // Registered only once the creation has succeeded, so a directory that was already there
      // under this name is never listed for removal.
      backend::remove_after_death(candidate);
      return TempDir(std::move(candidate));
    }
    if (error != std::errc::file_exists) return error;
  }
  return std::make_error_code(std::errc::file_exists);
}

// The exchange leaves the source's path empty, which remove() takes as owning nothing, so only one
// object deletes the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far is deleted before the new path replaces it, as its path would
    // otherwise be lost.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // Needs the path, so it comes before the clear; it runs even when the deletion failed.
  backend::forget_after_death(path_);
  path_.clear();
}

}  // namespace platform
