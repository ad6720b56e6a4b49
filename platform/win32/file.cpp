// Win32 backend: opening a file for writing, whole-file reads, emptying an output file,
// the file lock, the temporary folder and directories.
#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/common/backend.h"
#include "platform/error.h"
#include "platform/pipe.h"
#include "platform/temp_dir.h"

namespace platform {

// Opens, reads, empties and locks files through Win32 handles, and converts paths to and from
// UTF-8. A handle that CreateFileW returns goes straight into an owning object, before any later
// step can fail. Failures come back as the system's own code, except that a lock already held and
// a directory that already exists become std::errc values, which callers can test without knowing
// Windows numbers.
Result<std::filesystem::path> system_temp_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::temp_directory_path(error);
  if (error) return error;
  return path;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::error_code OutputFile::clear() {
  const HANDLE file = reinterpret_cast<HANDLE>(file_.get());
  if (::GetFileType(file) != FILE_TYPE_DISK) return {};
  // SetEndOfFile cuts at the current position, so the pointer moves to the start first; the next
  // write then begins at offset 0. Pipes and consoles were left alone above, with success.
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return last_system_error();
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  Pipe owner(reinterpret_cast<Pipe::native_handle>(file));
  return owner.read_to_end();
}

Result<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  OwnedHandle owner(reinterpret_cast<std::intptr_t>(file));
  // The zeroed offset and the two MAXDWORD length halves cover the file from byte 0 to far past
  // its end, so a newly created, empty file can be locked too. The open shares everything, so a
  // second holder fails here with a lock violation and not at CreateFileW.
  OVERLAPPED whole_file{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole_file)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return last_system_error();
  }
  return FileLock(std::move(owner));
}

namespace backend {

// Without `emptied` an existing file keeps its content, and writing starts over it at offset 0.
// Others may read meanwhile, but a second open for writing fails with a sharing violation.
Result<OwnedHandle> open_for_writing(const std::filesystem::path& path, bool emptied) {
  // No security attributes: the handle is not inheritable.
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    emptied ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  return OwnedHandle(reinterpret_cast<OwnedHandle::native_type>(file));
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  // The user's temporary directory is private to the user already.
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  // Read once and kept, since both the test and the returned code need it.
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace backend
}  // namespace platform
