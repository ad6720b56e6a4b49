// Capturing std::cout, std::cerr and std::clog per thread into the thread's target.
#include "harness/capture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <streambuf>

#include "harness/failure_notice.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace harness {
namespace {

// The calling thread's capture target, owned by whoever set it (see set_thread_capture).
// A plain pointer: a thread_local that needs destroying is unsafe in the Windows build.
thread_local const std::shared_ptr<CaptureBuffer>* capture_target = nullptr;

CaptureBuffer* current_target() {
  return capture_target != nullptr ? capture_target->get() : nullptr;
}

// Sends each write to the calling thread's capture target if it has one, and to the
// stream's original buffer otherwise. It keeps no buffer of its own, so writes of
// different threads never mix inside it.
class RoutingBuffer : public std::streambuf {
 public:
  explicit RoutingBuffer(std::streambuf* console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (CaptureBuffer* target = current_target()) {
      target->append(std::string_view(&byte, 1));
      return c;
    }
    return console_->sputc(byte);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (CaptureBuffer* target = current_target()) {
      target->append(std::string_view(bytes, static_cast<std::size_t>(count)));
      return count;
    }
    return console_->sputn(bytes, count);
  }

  int sync() override { return current_target() != nullptr ? 0 : console_->pubsync(); }

 private:
  // Where uncaptured output goes: the stream's buffer before installation.
  std::streambuf* console_;
};

// A failure that cannot be caught ends the process; the dying thread's captured output is
// written out first so it is not lost with it.
[[noreturn]] void end_after_uncaught_failure() {
  static std::mutex console_lock;
  std::lock_guard<std::mutex> guard(console_lock);
  if (CaptureBuffer* target = current_target()) {
    capture_target = nullptr;
    const std::string captured = target->contents();
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
  }
  std::string message = "the process ends: a failure could not be caught";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      message += ": ";
      message += error.what();
    } catch (...) {
    }
  }
  write_failure_notice(nullptr, message);
  platform::restore_console_output();
  std::abort();
}

}  // namespace

void install_output_capture() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never freed: threads abandoned by the run may still write while the process ends.
    std::cout.rdbuf(new RoutingBuffer(std::cout.rdbuf()));
    std::cerr.rdbuf(new RoutingBuffer(std::cerr.rdbuf()));
    std::clog.rdbuf(new RoutingBuffer(std::clog.rdbuf()));
    std::set_terminate(end_after_uncaught_failure);
    // A new thread shares its starter's target: the function below, which holds a share of
    // it, lives as long as the new thread runs.
    platform::set_thread_inherit_hook([] {
      if (current_target() == nullptr) return std::function<void()>();
      return std::function<void()>([target = *capture_target] { capture_target = &target; });
    });
  });
}

void set_thread_capture(const std::shared_ptr<CaptureBuffer>* target) { capture_target = target; }

}  // namespace harness
