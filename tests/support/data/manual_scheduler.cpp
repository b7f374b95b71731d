/*
 * Simulates time with a 64-bit millisecond counter that Advance moves from one due timer to the
 * next, running handlers on the caller's thread. Timers enter themselves in the scheduler's list
 * when made and leave it when destroyed; Start sets the due time that Advance compares. Only
 * TickCount cuts the counter to 32 bits, so its wrap does not disturb the firing order.
 */
#include "tests/support/data/manual_scheduler.h"

#include <algorithm>

namespace tvtest {

TManualScheduler::TManualScheduler(uint32_t firstTick) : FStart(firstTick), FNow(firstTick) {}

TManualScheduler::~TManualScheduler() {
  for (TManualTimer* timer : FTimers) timer->FActive = false;
}

std::unique_ptr<tvdata::TTimer> TManualScheduler::CreateTimer(std::function<void()> onTick) {
  return std::make_unique<TManualTimer>(*this, std::move(onTick), FNextOrder++);
}

std::vector<int64_t> TManualScheduler::ActiveIntervals() const {
  std::vector<TManualTimer*> timers = FTimers;
  std::sort(timers.begin(), timers.end(), [](auto* a, auto* b) { return a->FOrder < b->FOrder; });
  std::vector<int64_t> intervals;
  for (TManualTimer* timer : timers) {
    if (timer->FActive) intervals.push_back(timer->FInterval);
  }
  return intervals;
}

void TManualScheduler::Advance(int64_t ms) {
  // A negative step counts as zero. From 1000, Advance(100) with a 40 ms timer just started fires
  // at 1040 and 1080 and ends at 1100.
  uint64_t target = FNow + static_cast<uint64_t>(ms < 0 ? 0 : ms);
  for (;;) {
    // The list is searched afresh after each firing, because a handler may create, stop, restart
    // or destroy timers.
    TManualTimer* next = nullptr;
    for (TManualTimer* timer : FTimers) {
      if (!timer->FActive || timer->FDue > target) continue;
      if (!next || timer->FDue < next->FDue || (timer->FDue == next->FDue && timer->FOrder < next->FOrder))
        next = timer;
    }
    if (!next) break;
    FNow = std::max(FNow, next->FDue);
    // A periodic timer is due again one interval on, unless its handler stops or re-arms it.
    next->FDue = FNow + static_cast<uint64_t>(std::max<int64_t>(next->FInterval, 1));
    ++FFired;
    // The handler runs from a copy, since it may destroy its own timer and the function stored in
    // it.
    std::function<void()> onTick = next->FOnTick;
    onTick();
  }
  // A handler may have advanced further itself (a dialog's loop in a test): time never goes back.
  FNow = std::max(FNow, target);
}

TManualScheduler::TManualTimer::TManualTimer(TManualScheduler& owner, std::function<void()> onTick,
                                             uint64_t order)
    : FOwner(owner), FOnTick(std::move(onTick)), FOrder(order) {
  FOwner.FTimers.push_back(this);
}

TManualScheduler::TManualTimer::~TManualTimer() {
  auto& timers = FOwner.FTimers;
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void TManualScheduler::TManualTimer::Start(int64_t intervalMs) {
  FInterval = intervalMs;
  FActive = true;
  // At least 1 ms, so a zero interval cannot keep Advance firing at one moment forever.
  FDue = FOwner.FNow + static_cast<uint64_t>(std::max<int64_t>(intervalMs, 1));
}

}  // namespace tvtest
