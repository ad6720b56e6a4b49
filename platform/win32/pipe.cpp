// Win32 backend: pipes, and draining two of them while writing a third, a thread each.
#include "platform/pipe.h"

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/thread.h"

namespace platform {
namespace {

HANDLE handle_of(const Pipe& pipe) { return reinterpret_cast<HANDLE>(pipe.get()); }

}  // namespace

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
  if (std::error_code error = injected_failure(FaultPoint::pipe_creation)) return error;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Not inheritable: a child receives only the ends named in its handle list.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return last_system_error();
  return PipePair{Pipe(reinterpret_cast<Pipe::native_handle>(read_end)),
                  Pipe(reinterpret_cast<Pipe::native_handle>(write_end))};
}

namespace {

// Two pipes being drained and one written, shared with the threads that do it, which may
// outlive the call.
struct DrainState {
  explicit DrainState(const DrainOptions& options)
      : keepers{OutputKeeper(options.first), OutputKeeper(options.second)},
        watch_first(options.watch_first),
        input_bytes(options.input_bytes) {}
  std::mutex lock;
  std::condition_variable changed;
  // Threads that have not finished their pipe yet.
  int running = 0;
  // Set when the call has returned: the watcher is not called any more.
  bool abandoned = false;
  // The two read and the one written.
  Pipe pipes[3];
  OutputKeeper keepers[2];
  std::function<void(std::string_view)> watch_first;
  // A copy: the writer may still hold it after the call has returned.
  std::string input_bytes;
  std::error_code errors[3];
};

void drain_one(const std::shared_ptr<DrainState>& state, int which) {
  constexpr std::size_t buffer_size = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(buffer_size);
  std::error_code error;
  for (;;) {
    Result<std::size_t> got = state->pipes[which].read_some(buffer.get(), buffer_size);
    if (!got) error = got.error();
    if (!got || *got == 0) break;
    const std::string_view chunk(buffer.get(), *got);
    std::lock_guard<std::mutex> guard(state->lock);
    if (which == 0 && state->watch_first && !state->abandoned) state->watch_first(chunk);
    state->keepers[which].append(chunk);
  }
  state->pipes[which].close();
  std::lock_guard<std::mutex> guard(state->lock);
  state->errors[which] = error;
  --state->running;
  state->changed.notify_all();
}

void write_input(const std::shared_ptr<DrainState>& state) {
  // Blocks while the reader does not read; ends with an error once it has been ended.
  const std::error_code error = state->pipes[2].write_all(state->input_bytes);
  state->pipes[2].close();
  std::lock_guard<std::mutex> guard(state->lock);
  state->errors[2] = error;
  --state->running;
  state->changed.notify_all();
}

}  // namespace

Result<DrainedOutput> exchange(Pipe& input, Pipe& first, Pipe& second,
                               const DrainOptions& options) {
  // Anonymous pipes have no asynchronous reads or writes, so each pipe gets a thread of its
  // own. The threads own the pipes and the kept output: when the deadline passes they are
  // left to end by themselves, which they do once the child has been ended. Otherwise each
  // is joined before the call returns, so that none is still ending (its thread-local
  // storage being freed) when the program exits: the C++ runtime of this build can crash
  // when a thread ends while the process exits.
  auto state = std::make_shared<DrainState>(options);
  Thread workers[3];
  state->pipes[0] = std::move(first);
  state->pipes[1] = std::move(second);
  state->pipes[2] = std::move(input);
  if (state->input_bytes.empty()) state->pipes[2].close();
  for (int which = 0; which < 3; ++which) {
    if (!state->pipes[which].is_open()) continue;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      ++state->running;
    }
    // A system thread, not std::thread: the C++ runtime's threads on this platform now and
    // then start with their state missing when many start and end at once.
    Result<Thread> worker = Thread::start(
        ThreadOptions{.name = which == 2 ? "pipe writer" : "pipe reader", .stack_size = 256 * 1024},
        [state, which] { which == 2 ? write_input(state) : drain_one(state, which); });
    if (worker) {
      workers[which] = std::move(*worker);
    } else {
      state->pipes[which].close();
      std::lock_guard<std::mutex> guard(state->lock);
      state->errors[which] = worker.error();
      --state->running;
    }
  }
  std::unique_lock<std::mutex> guard(state->lock);
  const auto all_ended = [&] { return state->running == 0; };
  if (!options.deadline) {
    state->changed.wait(guard, all_ended);
  } else if (!state->changed.wait_until(guard, *options.deadline, all_ended)) {
    state->abandoned = true;
    return std::make_error_code(std::errc::timed_out);  // the workers are let go
  }
  // Each has done its part and only returns now.
  guard.unlock();
  for (Thread& worker : workers) {
    if (worker.joinable()) (void)worker.join();
  }
  guard.lock();
  for (int which = 0; which < 2; ++which) {
    if (state->errors[which]) return state->errors[which];
  }
  return DrainedOutput{.first = std::move(state->keepers[0]).take(),
                       .second = std::move(state->keepers[1]).take(),
                       .first_left_out = state->keepers[0].left_out(),
                       .second_left_out = state->keepers[1].left_out(),
                       .input_error = state->errors[2]};
}

}  // namespace platform
