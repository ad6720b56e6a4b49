// Pipe operations built on each backend's close and read; portable.
#include <algorithm>
#include <utility>

#include "platform/pipe.h"

namespace platform {

Result<std::string> Pipe::read_to_end() {
  std::string all;
  char buffer[8192];
  for (;;) {
    Result<std::size_t> got = read_some(buffer, sizeof buffer);
    if (!got) return got.error();
    if (*got == 0) return all;
    all.append(buffer, *got);
  }
}

Result<DrainedOutput> read_both_to_end(Pipe& first, Pipe& second, const DrainOptions& options) {
  Pipe no_input;
  return exchange(no_input, first, second, options);
}

void OutputKeeper::append(std::string_view bytes) {
  // head_ never grows past limits_.head, so the subtraction cannot wrap.
  const std::size_t into_head = std::min(bytes.size(), limits_.head - head_.size());
  head_.append(bytes.substr(0, into_head));
  bytes.remove_prefix(into_head);
  if (bytes.empty()) return;
  // Leaving here also keeps the modulo by tail_.size() below from dividing by zero.
  if (limits_.tail == 0) {
    left_out_ += bytes.size();
    return;
  }
  if (bytes.size() >= limits_.tail) {
    // The new bytes replace the whole tail.
    left_out_ += tail_.size() + (bytes.size() - limits_.tail);
    tail_.assign(bytes.substr(bytes.size() - limits_.tail));
    next_ = 0;
    return;
  }
  const std::size_t into_free = std::min(bytes.size(), limits_.tail - tail_.size());
  tail_.append(bytes.substr(0, into_free));
  bytes.remove_prefix(into_free);
  // The ring is full: each new byte pushes out the oldest.
  left_out_ += bytes.size();
  // With a tail limit of 4 and tail_ "abcd", appending "xy" gives "xycd" and next_ 2. A run that
  // reaches the ring's end wraps next_ to 0, so the bytes may need a second pass.
  while (!bytes.empty()) {
    const std::size_t run = std::min(bytes.size(), tail_.size() - next_);
    tail_.replace(next_, run, bytes.substr(0, run));
    bytes.remove_prefix(run);
    next_ = (next_ + run) % tail_.size();
  }
}

std::string OutputKeeper::take() && {
  std::string all = std::move(head_);
  // While next_ is 0 this takes the whole tail and the next line adds nothing; for "xycd" with
  // next_ 2 the two give "cd", then "xy".
  all.append(tail_, next_, std::string::npos);
  all.append(tail_, 0, next_);
  return all;
}

}  // namespace platform
