// Threads with a name and a stack size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

struct ThreadOptions {
  // The thread's name. The OS may keep a shortened copy (Linux keeps 15 bytes); the full
  // name is always available to the thread through current_thread_name().
  std::string name;
  // Stack size in bytes; 0 takes the process default (set_default_stack_size).
  std::size_t stack_size = 0;
};

// A started thread. Move-only. Releasing a thread that was neither joined nor detached
// detaches it: a thread is never ended from outside.
class Thread {
 public:
  // Starts `body` on a new thread. A refusal because of a thread limit comes back as
  // std::errc::resource_unavailable_try_again.
  static Result<Thread> start(ThreadOptions options, std::function<void()> body);

  Thread() noexcept = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const noexcept { return handle_ != 0; }
  // Waits until the thread has ended.
  std::error_code join();
  // Lets the thread run on by itself.
  void detach() noexcept;

 private:
  explicit Thread(std::uintptr_t handle) noexcept : handle_(handle) {}
  // pthread_t or HANDLE, widened; 0 when there is no thread.
  std::uintptr_t handle_ = 0;
};

// The stack size of threads started without one; 0, the initial value, keeps the
// system's default.
void set_default_stack_size(std::size_t bytes);

// Something a new thread inherits from the thread that starts it: called on the starting
// thread, it returns what the new thread runs before its body (an output capture target,
// for one). There is one hook per process; setting it replaces the one before.
using ThreadInheritHook = std::function<std::function<void()>()>;
void set_thread_inherit_hook(ThreadInheritHook hook);

// The full name given to the calling thread by Thread::start or set_current_thread_name;
// empty for a thread that has none.
const std::string& current_thread_name();

// Names the calling thread (the main thread, for instance), for the OS and for
// current_thread_name().
void set_current_thread_name(std::string name);

// The OS's id of the calling thread.
std::uint64_t current_thread_id();

}  // namespace platform
