// Thread start with inheritance; portable apart from the native start.
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/common/backend.h"
#include "platform/thread.h"

namespace platform {
namespace {

std::mutex hook_lock;
ThreadInheritHook inherit_hook;
std::atomic<std::size_t> default_stack_size{0};

}  // namespace

void set_default_stack_size(std::size_t bytes) { default_stack_size = bytes; }

void set_thread_inherit_hook(ThreadInheritHook hook) {
  std::lock_guard<std::mutex> guard(hook_lock);
  inherit_hook = std::move(hook);
}

Result<Thread> Thread::start(ThreadOptions options, std::function<void()> body) {
  std::function<void()> inherit;
  {
    std::lock_guard<std::mutex> guard(hook_lock);
    if (inherit_hook) inherit = inherit_hook();
  }
  if (inherit) {
    body = [inherit = std::move(inherit), body = std::move(body)] {
      inherit();
      body();
    };
  }
  const std::size_t stack_size = options.stack_size != 0 ? options.stack_size : default_stack_size.load();
  std::uintptr_t handle = 0;
  if (std::error_code error =
          backend::start_thread(std::move(options.name), stack_size, std::move(body), handle)) {
    return error;
  }
  return Thread(handle);
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

Thread::~Thread() { detach(); }

}  // namespace platform
