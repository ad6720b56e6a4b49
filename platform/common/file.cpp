// Writing files, over the backend's opening of a file for writing; the same on every OS.
#include "platform/file.h"

#include <utility>

#include "platform/common/backend.h"
#include "platform/pipe.h"

namespace platform {

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  Result<OwnedHandle> opened = backend::open_for_writing(path, true);
  if (!opened) return opened.error();
  // A Pipe is just an owned handle with a write loop that retries what was interrupted and
  // continues partial writes.
  Pipe file(opened->release());
  if (std::error_code error = file.write_all(bytes)) return error;
  // Closed here to tell a failure of the close (a write-back error, say).
  return OwnedHandle(file.release()).close();
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  Result<OwnedHandle> file = backend::open_for_writing(path, true);
  if (!file) return file.error();
  return OutputFile(std::move(*file));
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
  Result<OwnedHandle> file = backend::open_for_writing(path, false);
  if (!file) return file.error();
  return OutputFile(std::move(*file));
}

std::error_code OutputFile::write(std::string_view bytes) {
  // A Pipe is just an owned handle with a write loop; it borrows this one.
  Pipe borrowed(file_.get());
  const std::error_code error = borrowed.write_all(bytes);
  (void)borrowed.release();
  return error;
}

}  // namespace platform
