// The clean-ups of an interruption; portable.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/common/backend.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

std::mutex cleanup_lock;
std::uint64_t last_id = 0;
// Registered clean-ups in the order of registration.
std::vector<std::pair<std::uint64_t, std::function<void()>>> cleanups;

}  // namespace

InterruptCleanup::InterruptCleanup(std::function<void()> action) {
  backend::watch_interruptions();
  std::lock_guard<std::mutex> guard(cleanup_lock);
  id_ = ++last_id;
  cleanups.emplace_back(id_, std::move(action));
}

InterruptCleanup::~InterruptCleanup() {
  std::lock_guard<std::mutex> guard(cleanup_lock);
  std::erase_if(cleanups, [this](const auto& entry) { return entry.first == id_; });
}

void backend::end_after_interruption() noexcept {
  end_all_children();
  // Held to the end: a clean-up whose owner is being released meanwhile waits here, and
  // the process ends before that owner goes on.
  cleanup_lock.lock();
  for (auto entry = cleanups.rbegin(); entry != cleanups.rend(); ++entry) {
    try {
      entry->second();
    } catch (...) {
      // One failed step must not keep the others from running.
    }
  }
}

}  // namespace platform
