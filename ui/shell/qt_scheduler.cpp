/*
 * Timers here are QTimer wrappers that enter themselves in the scheduler's FTimers list when built
 * and leave it when destroyed. A timeout runs the callback through the application's Guard or,
 * while callbacks are held, only marks the timer as deferred. The release handler then replays the
 * marked timers through RunDeferred.
 */
#include "ui/shell/qt_scheduler.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/widgets/application.h"

namespace tvui {

namespace {
// Monotonic, so changes to the wall clock do not disturb the ordering of due times.
uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

class TQtScheduler::TQtTimer : public tvdata::TTimer {
 public:
  TQtTimer(TQtScheduler& owner, std::function<void()> onTick, uint64_t order)
      : FOwner(owner), FOnTick(std::move(onTick)), FOrder(order) {
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Fire(); });
    FOwner.FTimers.push_back(this);
  }
  ~TQtTimer() override { std::erase(FOwner.FTimers, this); }

  void Start(int64_t intervalMs) override {
    FInterval = std::max<int64_t>(intervalMs, 0);
    FDeferred = false;
    // The cap fits the int passed to QTimer: 3,000,000,000 ms is armed as 2,147,483,647, while
    // Interval() still reports the full value.
    FTimer.start(static_cast<int>(std::min<int64_t>(FInterval, INT32_MAX)));
  }
  void Stop() override {
    FTimer.stop();
    FDeferred = false;
  }
  bool Active() const override { return FTimer.isActive(); }
  int64_t Interval() const override { return FInterval; }

  void Fire() {
    if (tvwidgets::TApplication::Instance().CallbacksHeld()) {
      // Only the first timeout of a hold sets the due time: timeouts at 100 and 150 leave 100 and
      // lead to one call.
      if (!FDeferred) {
        FDeferred = true;
        FDueAt = SteadyMs();
      }
      return;
    }
    // Cleared before the callback, so that a timeout deferred while it runs keeps its mark.
    FDeferred = false;
    tvwidgets::TApplication::Instance().Guard(FOnTick);
  }

 private:
  friend class TQtScheduler;
  TQtScheduler& FOwner;
  std::function<void()> FOnTick;
  uint64_t FOrder;
  QTimer FTimer;
  int64_t FInterval = 0;
  bool FDeferred = false;
  uint64_t FDueAt = 0;
};

TQtScheduler::TQtScheduler() {
  FReleaseHandler = tvwidgets::TApplication::Instance().AddReleaseHandler([this] { RunDeferred(); });
}

TQtScheduler::~TQtScheduler() {
  tvwidgets::TApplication::Instance().RemoveReleaseHandler(FReleaseHandler);
}

uint32_t TQtScheduler::TickCount() {
  return static_cast<uint32_t>(SteadyMs());
}

std::unique_ptr<tvdata::TTimer> TQtScheduler::CreateTimer(std::function<void()> onTick) {
  return std::make_unique<TQtTimer>(*this, std::move(onTick), FNextOrder++);
}

void TQtScheduler::RunDeferred() {
  // Held again before this ran: the next release comes back here.
  if (tvwidgets::TApplication::Instance().CallbacksHeld()) return;
  std::vector<TQtTimer*> due;
  for (TQtTimer* timer : FTimers)
    if (timer->FDeferred) due.push_back(timer);
  // Timers with due times 120, 100, 120 and orders 0, 1, 2 run as 1, 0, 2.
  std::stable_sort(due.begin(), due.end(), [](const TQtTimer* a, const TQtTimer* b) {
    return a->FDueAt != b->FDueAt ? a->FDueAt < b->FDueAt : a->FOrder < b->FOrder;
  });
  // Numbers are kept instead of pointers because a destroyed timer's address could be reused,
  // while FNextOrder gives each timer a new number.
  std::vector<uint64_t> orders;
  for (TQtTimer* timer : due) orders.push_back(timer->FOrder);
  // A callback may stop, re-arm or destroy the others: each is looked up again before it runs.
  for (uint64_t order : orders) {
    auto it = std::find_if(FTimers.begin(), FTimers.end(),
                           [order](const TQtTimer* t) { return t->FOrder == order; });
    if (it == FTimers.end() || !(*it)->FDeferred || !(*it)->Active()) continue;
    (*it)->Fire();
  }
}

}  // namespace tvui
