// POSIX backend: threads; the kernel thread id is Linux only and marked.
#include "platform/thread.h"
#include "platform/common/backend.h"

#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <memory>
#include <utility>

namespace platform {
namespace {

void* trampoline(void* raw) {
  backend::run_thread(
      std::unique_ptr<backend::ThreadStart>(static_cast<backend::ThreadStart*>(raw)));
  return nullptr;
}

}  // namespace

namespace backend {

// Linux keeps at most 15 bytes of a thread name (16 with the terminator) and refuses a
// longer one outright, so the OS gets a cut copy; the full name stays with the thread.
void give_os_name(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::error_code start_thread(std::unique_ptr<ThreadStart> start, std::size_t stack_size,
                             std::uintptr_t& handle) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int failed = stack_size != 0 ? ::pthread_attr_setstacksize(&attributes, stack_size) : 0;
  pthread_t thread{};
  if (failed == 0) failed = ::pthread_create(&thread, &attributes, trampoline, start.get());
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) return std::error_code(failed, std::system_category());
  start.release();  // the new thread owns it now
  handle = static_cast<std::uintptr_t>(thread);
  return {};
}

}  // namespace backend

std::error_code Thread::join() {
  if (!joinable()) return std::make_error_code(std::errc::invalid_argument);
  const int failed = ::pthread_join(static_cast<pthread_t>(std::exchange(handle_, 0)), nullptr);
  return failed == 0 ? std::error_code{} : std::error_code(failed, std::system_category());
}

void Thread::detach() noexcept {
  if (!joinable()) return;
  ::pthread_detach(static_cast<pthread_t>(std::exchange(handle_, 0)));
}

std::uint64_t current_thread_id() {
#ifdef __linux__
  // The kernel's id, the one debuggers and /proc show.
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(::pthread_self()));
#endif
}

}  // namespace platform
