// Output capture: while a thread has a capture target, what it writes to std::cout,
// std::cerr and std::clog goes into that target instead of the console. Threads started
// by a capturing thread (through platform::Thread) capture into the same target. C stdio
// and raw handles are not captured, and neither is the output of child processes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace harness {

// The bytes one test has written; shared by its thread and the threads it starts.
class CaptureBuffer {
 public:
  void append(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_.append(bytes);
  }
  std::string contents() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
  }

 private:
  mutable std::mutex lock_;
  std::string bytes_;
};

// Routes the three standard streams through the per-thread capture; once per process.
void install_output_capture();

// Makes `*target` the calling thread's capture target; nullptr (or an empty pointer) writes
// to the console again. `*target` is not copied: it must stay alive until the thread sets
// another target or ends.
void set_thread_capture(const std::shared_ptr<CaptureBuffer>* target);

}  // namespace harness
