// POSIX backend: opening a file for writing, whole-file reads, emptying an output file,
// the file lock, the temporary folder and private directories.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/common/backend.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/pipe.h"
#include "platform/temp_dir.h"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

Result<std::filesystem::path> system_temp_directory() {
  // An empty value counts as unset, so that TMPDIR= falls back like an unset TMPDIR.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const std::optional<std::string> value = get_environment_variable(name);
    if (value && !value->empty()) return std::filesystem::path(*value);
  }
  return std::filesystem::path("/tmp");
}

std::error_code OutputFile::clear() {
  const int fd = static_cast<int>(file_.get());
  // A character device or pipe (/dev/stdout, /dev/full) has nothing to empty.
  struct stat kind {};
  if (::fstat(fd, &kind) == 0 && !S_ISREG(kind.st_mode)) return {};
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return last_system_error();
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_system_error();
  Pipe file(fd);
  return file.read_to_end();
}

Result<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_system_error();
  OwnedHandle file(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return last_system_error();
  }
  return FileLock(std::move(file));
}

namespace backend {

Result<OwnedHandle> open_for_writing(const std::filesystem::path& path, bool emptied) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (emptied ? O_TRUNC : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_system_error();
  return OwnedHandle(fd);
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
  return last_system_error();
}

}  // namespace backend
}  // namespace platform
