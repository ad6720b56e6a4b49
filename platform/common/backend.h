// Hooks each OS backend provides to the portable code of the platform layer. Not public.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/handle.h"
#include "platform/result.h"

namespace platform::backend {

// A short word for the kind of an errno value ("not found", "permission denied", ...).
const char* errno_kind(int code);

// The kind and the system's message text of an error of the backend's system category.
const char* system_error_kind(std::error_code error);
std::string system_error_message(std::error_code error);

// Creates one directory that only the current user can enter (mode 0700 on POSIX).
// An existing entry of that name gives std::errc::file_exists.
std::error_code create_private_directory(const std::filesystem::path& path);

// Opens `path` for writing, created if it is missing and emptied when `emptied` is set,
// through a handle that no child inherits.
Result<OwnedHandle> open_for_writing(const std::filesystem::path& path, bool emptied);

// Writes a control sequence to standard output, unflushed (colour devices).
std::error_code write_sequence(std::string_view sequence);

// What a new thread runs: the name it gives itself, then its body.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

// Starts a thread that calls run_thread(start); gives the pthread_t or HANDLE.
std::error_code start_thread(std::unique_ptr<ThreadStart> start, std::size_t stack_size,
                             std::uintptr_t& handle);

// The portable part of a new thread's life, called first on it: names the thread (for the
// OS and current_thread_name()) and runs its body.
void run_thread(std::unique_ptr<ThreadStart> start);

// Gives the calling thread `name` at the OS, cut to what the OS keeps.
void give_os_name(const std::string& name);

// Ends every child Process::start made that may still run, with all it started (POSIX:
// the process groups of children not yet waited for; Windows: the program's job). Safe to
// call from any thread at any time.
void end_all_children() noexcept;

// Has the folder `path` removed with all in it should this process die, however it dies,
// before forget_after_death(path) (POSIX: by the supervisor, once the children it ends
// have gone; Windows: nothing is done).
void remove_after_death(const std::filesystem::path& path) noexcept;
void forget_after_death(const std::filesystem::path& path) noexcept;

// Makes sure an interruption from here on ends the children and runs the clean-ups, once
// handle_interruptions() has run (POSIX: starts the thread that does it). Called before a
// child starts and when a clean-up is registered.
void watch_interruptions() noexcept;

// What an interruption does before the process ends: ends all children, then runs the
// registered clean-ups, newest first. Leaves the clean-up list locked for good.
void end_after_interruption() noexcept;

}  // namespace platform::backend
