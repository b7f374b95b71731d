#pragma once
// TQtScheduler: the data layer's scheduler on Qt's event loop. The tick count is
// std::chrono::steady_clock in milliseconds (its low 32 bits, wrapping as the interface says);
// each timer is a precise QTimer that fires every interval until stopped, re-armed by Start.
//
// Callbacks run on the GUI thread, in the loops of modal dialogs too, each in the application's
// guard: one that raises reaches the error display and its timer stays armed. While the kernel
// lets pending messages run (TApplication::ProcessPendingMessages) no callback runs: a timer that
// falls due meanwhile fires once after it has returned, in the order the timers fell due (a timer
// stopped or re-armed meanwhile not at all), so nothing enters the data layer in the middle of
// the operation that asked for the repaint.
//
// The scheduler must outlive its timers and go before the application. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data/scheduler.h"

namespace tvui {

class TQtScheduler : public tvdata::TScheduler {
 public:
  TQtScheduler();
  ~TQtScheduler() override;
  TQtScheduler(const TQtScheduler&) = delete;
  TQtScheduler& operator=(const TQtScheduler&) = delete;

  uint32_t TickCount() override;
  std::unique_ptr<tvdata::TTimer> CreateTimer(std::function<void()> onTick) override;

  class TQtTimer;

 private:
  friend class TQtTimer;
  void RunDeferred();

  std::vector<TQtTimer*> FTimers;
  uint64_t FNextOrder = 0;
  int FReleaseHandler = 0;
};

}  // namespace tvui
