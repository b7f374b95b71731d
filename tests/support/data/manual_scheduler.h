#pragma once
// A scheduler whose time moves only when the test advances it. Advance fires every timer that
// falls due on the way, in the order of their due times (equal times in the order the timers were
// made), each at its own moment, so a handler sees the time it was due at.
//
// The tick count starts at `firstTick` and wraps at 2^32 like the real one.

#include <cstdint>
#include <vector>

#include "data/scheduler.h"

namespace tvtest {

class TManualScheduler : public tvdata::TScheduler {
 public:
  explicit TManualScheduler(uint32_t firstTick = 1000);
  ~TManualScheduler() override;

  uint32_t TickCount() override { return static_cast<uint32_t>(FNow); }
  std::unique_ptr<tvdata::TTimer> CreateTimer(std::function<void()> onTick) override;

  // Moves time on by `ms`, firing what falls due.
  void Advance(int64_t ms);
  // Milliseconds since the start.
  int64_t Elapsed() const { return static_cast<int64_t>(FNow - FStart); }
  // The intervals of the running timers, in the order they were made.
  std::vector<int64_t> ActiveIntervals() const;
  // The number of timers fired so far.
  int Fired() const { return FFired; }

  class TManualTimer;

 private:
  friend class TManualTimer;
  uint64_t FStart;
  uint64_t FNow;
  int FFired = 0;
  uint64_t FNextOrder = 0;
  std::vector<TManualTimer*> FTimers;
};

class TManualScheduler::TManualTimer : public tvdata::TTimer {
 public:
  TManualTimer(TManualScheduler& owner, std::function<void()> onTick, uint64_t order);
  ~TManualTimer() override;
  void Start(int64_t intervalMs) override;
  void Stop() override { FActive = false; }
  bool Active() const override { return FActive; }
  int64_t Interval() const override { return FInterval; }

 private:
  friend class TManualScheduler;
  TManualScheduler& FOwner;
  std::function<void()> FOnTick;
  uint64_t FOrder;
  bool FActive = false;
  int64_t FInterval = 0;
  uint64_t FDue = 0;
};

}  // namespace tvtest
