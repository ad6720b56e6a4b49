// Thread start with inheritance; portable apart from the native start.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/common/backend.h"
#include "platform/fault_injection.h"
#include "platform/thread.h"

namespace platform {
namespace {

// The calling thread's name, kept in the frame of run_thread for the thread's whole life.
// A plain pointer, because the C++ runtime of the Windows build (mingw-w64) registers the
// destructor of a thread_local object in a way that corrupts the heap when several threads
// end at once; no thread_local here or elsewhere may need destroying.
thread_local std::string* this_thread_name = nullptr;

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
  const std::size_t stack_size =
      options.stack_size != 0 ? options.stack_size : default_stack_size.load();
  if (std::error_code error = injected_failure(FaultPoint::thread_start)) return error;
  std::uintptr_t handle = 0;
  auto start = std::make_unique<backend::ThreadStart>(
      backend::ThreadStart{std::move(options.name), std::move(body)});
  if (std::error_code error = backend::start_thread(std::move(start), stack_size, handle)) {
    return error;
  }
  return Thread(handle);
}

void backend::run_thread(std::unique_ptr<ThreadStart> start) {
  std::string name = std::move(start->name);
  const std::function<void()> body = std::move(start->body);
  start.reset();
  this_thread_name = &name;
  give_os_name(name);
  body();
  this_thread_name = nullptr;
}

const std::string& current_thread_name() {
  static const std::string none;
  return this_thread_name != nullptr ? *this_thread_name : none;
}

void set_current_thread_name(std::string name) {
  // A thread not started by Thread::start (the main thread) gets a name that is kept until
  // the process ends.
  if (this_thread_name == nullptr) this_thread_name = new std::string();
  *this_thread_name = std::move(name);
  backend::give_os_name(*this_thread_name);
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
