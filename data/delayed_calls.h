#pragma once
// TqrwSharedTimer: method calls run after a delay in milliseconds, all on one GUI-thread timer.
//
// A call carries options (doRepeat, doReplaceQueued, doNotIfQueued) and an identifier (compared
// case-sensitively). A call that is already due runs inside the call that queued it, when
// processing is not suspended. The timer is armed for the first call's due time, for 10 ms when
// that is already past, and for one day when the list is empty or the first call is further off.
//
// Handles: calls are shared; a handle returned for a call that has already run (and left the
// list) stays valid. Within one pass over the due calls (a tick, or a request) each call runs at
// most once, and a call is never run again while it is executing, so a repeating call with delay
// 0 runs once per tick instead of looping. A failure raised by a call passes to the caller of the pass
// (Schedule or the tick); the timer is armed again all the same. While a call runs the timer stays
// armed for the calls behind it, so a call that opens a modal dialog holds none of them back: they
// run at their time from that dialog's event loop, each tick a pass of its own.
//
// Clock: Now64 is the scheduler's 32-bit tick count extended to 64 bits by counting wrap-arounds.
//
// The scheduler must outlive the timer. GUI thread only; calls may queue and cancel calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/scheduler.h"

namespace tvdata {

enum TDelayOption : unsigned { doRepeat = 1, doReplaceQueued = 2, doNotIfQueued = 4 };
using TDelayOptions = unsigned;

inline constexpr int64_t OneDayMs = 86400000;
inline constexpr int64_t DueNowIntervalMs = 10;

class EBadIdentifier : public ESharedTimer {
 public:
  using ESharedTimer::ESharedTimer;
};
class EBadOptions : public ESharedTimer {
 public:
  using ESharedTimer::ESharedTimer;
};

class TqrwSharedTimer;

class TDelayedCall {
 public:
  TDelayedCall(int32_t delayMs, TDelayOptions options, std::string identifier);
  virtual ~TDelayedCall() = default;
  TDelayedCall(const TDelayedCall&) = delete;
  TDelayedCall& operator=(const TDelayedCall&) = delete;

  virtual void Execute() {}

  int32_t Delay() const { return FDelay; }
  TDelayOptions Options() const { return FOptions; }
  const std::string& Identifier() const { return FIdentifier; }
  int64_t Due() const { return FDue; }
  // True while the call is in the timer's list.
  bool Queued() const { return FQueued; }

 private:
  friend class TqrwSharedTimer;
  int32_t FDelay;
  TDelayOptions FOptions;
  std::string FIdentifier;
  int64_t FDue = 0;
  bool FQueued = false;
  bool FExecuting = false;
  uint64_t FLastPass = 0;
};

using TNotifyEvent = std::function<void(void* sender)>;

class TDelayedNotifyEvent : public TDelayedCall {
 public:
  TDelayedNotifyEvent(int32_t delayMs, void* sender, TDelayOptions options, std::string identifier,
                      TNotifyEvent event);
  void Execute() override;

 private:
  void* FSender;
  TNotifyEvent FEvent;
};

using TDelayedCallHandle = std::shared_ptr<TDelayedCall>;

class TqrwSharedTimer {
 public:
  explicit TqrwSharedTimer(TScheduler& scheduler);
  TqrwSharedTimer(const TqrwSharedTimer&) = delete;
  TqrwSharedTimer& operator=(const TqrwSharedTimer&) = delete;

  // The scheduler it runs on, for other timers of the data layer.
  TScheduler& Scheduler() const { return FScheduler; }

  // Queues the event; raises EBadOptions or EBadIdentifier for a bad combination (nothing is
  // queued then). Returns the call queued, or the one already queued that doNotIfQueued kept.
  TDelayedCallHandle DelayedNotifyEx(int32_t delayMs, void* sender, TDelayOptions options,
                                     const std::string& identifier, TNotifyEvent event);
  // Queues a call made by the caller (its options and identifier checked as above).
  TDelayedCallHandle Schedule(std::shared_ptr<TDelayedCall> call);
  // Removes calls with the identifier: mode 0 the first, 1 the last, any other every one.
  void Cancel(const std::string& identifier, int mode);
  // While suspended no call runs; Resume runs what fell due meanwhile.
  void Suspend();
  void Resume();
  bool Suspended() const { return !FAllowed; }

  int64_t Now64();
  size_t QueuedCount() const { return FList.size(); }

 private:
  struct TPassScope {
    explicit TPassScope(TqrwSharedTimer& timer);
    ~TPassScope();
    TqrwSharedTimer& FTimer;
  };
  void InsertByDue(const TDelayedCallHandle& call);
  void Reschedule();
  void Arm();
  void RunDue();
  void OnTick();

  TScheduler& FScheduler;
  std::unique_ptr<TTimer> FTimer;
  std::vector<TDelayedCallHandle> FList;  // sorted by due time, earliest first
  uint32_t FLastTick = 0;
  uint64_t FWraps = 0;
  bool FTickRead = false;
  bool FAllowed = true;
  bool FRunRequested = false;
  int FRunDepth = 0;
  uint64_t FPass = 0;
};

// The program's shared timer on AppScheduler(), made on first use.
TqrwSharedTimer& SharedTimer();
TDelayedCallHandle DelayedNotify(int32_t delayMs, void* sender, TNotifyEvent event);
TDelayedCallHandle DelayedNotifyEx(int32_t delayMs, void* sender, TDelayOptions options,
                                   const std::string& identifier, TNotifyEvent event);

}  // namespace tvdata
