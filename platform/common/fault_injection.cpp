// The armed fault points, shared by all threads.
#include "platform/fault_injection.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr int point_count = 4;

struct Armed {
  bool armed = false;
  unsigned pass = 0;
  std::error_code error;
};

// Constant-initialised, so a point can be armed before main.
std::atomic<bool> any_armed{false};

std::atomic<bool> hold_armed{false};

// The points and their lock, made on first use for the same reason.
struct Points {
  std::mutex lock;
  Armed armed[point_count];
};
Points& points() {
  static Points instance;
  return instance;
}

}  // namespace

void inject_failure(FaultPoint point, std::error_code error, unsigned pass) noexcept {
  Points& all = points();
  std::lock_guard<std::mutex> guard(all.lock);
  all.armed[static_cast<int>(point)] = {true, pass, error};
  any_armed.store(true);
}

std::error_code injected_failure(FaultPoint point) noexcept {
  if (!any_armed.load(std::memory_order_relaxed)) return {};
  Points& all = points();
  std::lock_guard<std::mutex> guard(all.lock);
  Armed& slot = all.armed[static_cast<int>(point)];
  if (!slot.armed) return {};
  if (slot.pass > 0) {
    --slot.pass;
    return {};
  }
  slot.armed = false;
  return slot.error;
}

void hold_after_next_start() noexcept { hold_armed.store(true); }

void held_after_start() noexcept {
  if (!hold_armed.load(std::memory_order_relaxed) || !hold_armed.exchange(false)) return;
  for (;;) sleep_for(std::chrono::hours(1));
}

}  // namespace platform
