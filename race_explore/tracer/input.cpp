// Reading a command's whole input before its product starts.
#include "race_explore/tracer/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/handle.h"

namespace race_explore {
namespace {

// The comparison in the read loop is strict, so an input of exactly 1,048,576 bytes is still
// accepted.
constexpr std::size_t input_limit = std::size_t{1} << 20;
// One deadline covers the whole input, not each read, so a writer that trickles bytes cannot
// extend it.
constexpr auto input_bound = std::chrono::seconds(30);

std::string system_error_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string settle_whole_input(const std::vector<std::string>& command) {
  if (command.size() < 2 || (command[1] != "send" && command[1] != "hook-check")) return "";
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return "";
  std::string input;
  const auto deadline = std::chrono::steady_clock::now() + input_bound;
  char buffer[4096];
  for (;;) {
    // Recomputed on every pass, so retries eat into the same 30 s. Once the deadline has passed
    // this is negative, and a negative timeout would make poll wait for ever; clamping it to 0
    // makes poll only check and return.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd polled{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return system_error_text("cannot wait for the product's input");
    if (ready == 0) return "the product's input did not end within 30 s";
    // A pipe whose writers have all closed also wakes poll; read then returns 0, which is the end
    // of the input.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return system_error_text("cannot read the product's input");
    if (got == 0) break;
    // Checked before the append, so the buffer never exceeds the limit: with 1,048,000 bytes held,
    // a read of 4,096 would make 1,052,096 and is refused.
    if (input.size() + static_cast<std::size_t>(got) > input_limit) {
      return "the product's input is larger than 1 MiB";
    }
    input.append(buffer, static_cast<std::size_t>(got));
  }
  int ends[2];
  // Both ends close at exec. The copy dup2 puts on descriptor 0 does not inherit the flag, so that
  // one stays open for the product.
  if (::pipe2(ends, O_CLOEXEC) != 0) return system_error_text("cannot make the product's input");
  platform::OwnedHandle read_end(ends[0]);
  platform::OwnedHandle write_end(ends[1]);
  // The whole input fits the pipe, so that writing it never waits for a reader.
  if (input.size() > 65536 && ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(input.size())) <
                                  static_cast<int>(input.size())) {
    return system_error_text("cannot make the product's input pipe large enough");
  }
  // A write may take only part of the data, so each pass continues from the count already written.
  for (std::size_t written = 0; written < input.size();) {
    const ssize_t put = ::write(ends[1], input.data() + written, input.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return system_error_text("cannot write the product's input");
    written += static_cast<std::size_t>(put);
  }
  // Without this close a write end would stay open here, and a reader of the pipe would not see
  // its end.
  write_end.reset();
  if (::dup2(ends[0], STDIN_FILENO) < 0)
    return system_error_text("cannot give the product its input");
  return "";
}

}  // namespace race_explore
