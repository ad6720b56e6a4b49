// Thread start with inheritance; portable apart from the native start.
#include <mutex>
#include <utility>

#include "platform/common/backend.h"
#include "platform/thread.h"

namespace platform {
namespace {

std::mutex hook_lock;
ThreadInheritHook inherit_hook;

}  // namespace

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
  std::uintptr_t handle = 0;
  if (std::error_code error =
          backend::start_thread(std::move(options.name), options.stack_size, std::move(body), handle)) {
    return error;
  }
  return Thread(handle);
}

}  // namespace platform
