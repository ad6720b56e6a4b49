// Win32 backend: only Win32-specific code belongs here.
#include "platform/pipe.h"

#include <windows.h>

#include <thread>
#include <utility>

#include "platform/error.h"

namespace platform {
namespace {

HANDLE handle_of(const Pipe& pipe) { return reinterpret_cast<HANDLE>(pipe.get()); }

}  // namespace

void Pipe::close() noexcept {
  if (!is_open()) return;
  ::CloseHandle(handle_of(*this));
  handle_ = invalid;
}

std::error_code Pipe::write_all(std::string_view bytes) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(*this), bytes.data(), chunk, &written, nullptr)) {
      return last_system_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> Pipe::read_some(char* buffer, std::size_t size) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const DWORD chunk = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(handle_of(*this), buffer, chunk, &got, nullptr)) {
    // A pipe whose writer has closed reports "broken pipe" where POSIX reports the end.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_system_error();
  }
  return static_cast<std::size_t>(got);
}

Result<PipePair> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Not inheritable: a child receives only the ends named in its handle list.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return last_system_error();
  return PipePair{Pipe(reinterpret_cast<Pipe::native_handle>(read_end)),
                  Pipe(reinterpret_cast<Pipe::native_handle>(write_end))};
}

Result<DrainedOutput> read_both_to_end(Pipe& first, Pipe& second) {
  // Anonymous pipes have no asynchronous reads, so the second pipe gets a thread of its own.
  Result<std::string> second_output = std::string();
  std::thread second_reader;
  if (second.is_open()) {
    second_reader = std::thread([&] {
      second_output = second.read_to_end();
      second.close();
    });
  }
  Result<std::string> first_output = std::string();
  if (first.is_open()) {
    first_output = first.read_to_end();
    first.close();
  }
  if (second_reader.joinable()) second_reader.join();
  if (!first_output) return first_output.error();
  if (!second_output) return second_output.error();
  return DrainedOutput{std::move(*first_output), std::move(*second_output)};
}

}  // namespace platform
