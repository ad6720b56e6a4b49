// The clean-ups of an interruption; portable.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/common/backend.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

struct Cleanups {
  std::mutex lock;
  std::uint64_t last_id = 0;
  // Registered clean-ups in the order of registration.
  std::vector<std::pair<std::uint64_t, std::function<void()>>> steps;
};

// Never destroyed: an interruption may arrive while the process exits, and the clean-ups
// must still be there for it.
Cleanups& cleanups() {
  static Cleanups& registry = *new Cleanups;
  return registry;
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::function<void()> action) {
  backend::watch_interruptions();
  Cleanups& registry = cleanups();
  std::lock_guard<std::mutex> guard(registry.lock);
  id_ = ++registry.last_id;
  registry.steps.emplace_back(id_, std::move(action));
}

InterruptCleanup::~InterruptCleanup() {
  Cleanups& registry = cleanups();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::erase_if(registry.steps, [this](const auto& entry) { return entry.first == id_; });
}

void backend::end_after_interruption() noexcept {
  end_all_children();
  // Held to the end: a clean-up whose owner is being released meanwhile waits here, and
  // the process ends before that owner goes on.
  Cleanups& registry = cleanups();
  registry.lock.lock();
  for (auto entry = registry.steps.rbegin(); entry != registry.steps.rend(); ++entry) {
    try {
      entry->second();
    } catch (...) {
      // One failed step must not keep the others from running.
    }
  }
}

}  // namespace platform
