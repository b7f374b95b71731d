#include "data/delayed_calls.h"

#include <algorithm>

namespace tvdata {

namespace {

TScheduler*& InstalledScheduler() {
  static TScheduler* scheduler = nullptr;
  return scheduler;
}

std::unique_ptr<TqrwSharedTimer>& SharedTimerInstance() {
  static std::unique_ptr<TqrwSharedTimer> timer;
  return timer;
}

void CheckOptions(TDelayOptions options, const std::string& identifier) {
  if ((options & doReplaceQueued) && (options & doNotIfQueued))
    throw EBadOptions("Can't have both doReplaceQueued doNotIfQueued in Options.");
  if ((options & (doReplaceQueued | doNotIfQueued)) && identifier.empty())
    throw EBadIdentifier(
        "If doReplaceQueued or doNotIfQueued are in Options then Identifier must not be ''.");
}

}  // namespace

TScheduler& AppScheduler() {
  if (!InstalledScheduler()) throw ESharedTimer("No scheduler is installed for the application's timers");
  return *InstalledScheduler();
}

void SetAppScheduler(TScheduler* scheduler) {
  SharedTimerInstance().reset();
  InstalledScheduler() = scheduler;
}

TDelayedCall::TDelayedCall(int32_t delayMs, TDelayOptions options, std::string identifier)
    : FDelay(delayMs), FOptions(options), FIdentifier(std::move(identifier)) {
  CheckOptions(FOptions, FIdentifier);
}

TDelayedNotifyEvent::TDelayedNotifyEvent(int32_t delayMs, void* sender, TDelayOptions options,
                                         std::string identifier, TNotifyEvent event)
    : TDelayedCall(delayMs, options, std::move(identifier)), FSender(sender), FEvent(std::move(event)) {}

void TDelayedNotifyEvent::Execute() {
  if (FEvent) FEvent(FSender);
}

TqrwSharedTimer::TqrwSharedTimer(TScheduler& scheduler) : FScheduler(scheduler) {}

// Each due call runs at most once per pass; nested runs (a call that queues calls) belong to the
// pass around them.
TqrwSharedTimer::TPassScope::TPassScope(TqrwSharedTimer& timer) : FTimer(timer) {
  if (FTimer.FRunDepth++ == 0) ++FTimer.FPass;
}

TqrwSharedTimer::TPassScope::~TPassScope() {
  --FTimer.FRunDepth;
}

int64_t TqrwSharedTimer::Now64() {
  uint32_t tick = FScheduler.TickCount();
  if (FTickRead && tick < FLastTick) ++FWraps;
  FLastTick = tick;
  FTickRead = true;
  return static_cast<int64_t>((FWraps << 32) | tick);
}

TDelayedCallHandle TqrwSharedTimer::DelayedNotifyEx(int32_t delayMs, void* sender, TDelayOptions options,
                                                    const std::string& identifier, TNotifyEvent event) {
  return Schedule(
      std::make_shared<TDelayedNotifyEvent>(delayMs, sender, options, identifier, std::move(event)));
}

TDelayedCallHandle TqrwSharedTimer::Schedule(std::shared_ptr<TDelayedCall> call) {
  CheckOptions(call->FOptions, call->FIdentifier);
  call->FDue = Now64() + call->FDelay;
  if (call->FOptions & doReplaceQueued) {
    Cancel(call->FIdentifier, 0);
  } else if (call->FOptions & doNotIfQueued) {
    for (const TDelayedCallHandle& queued : FList) {
      if (queued->FIdentifier == call->FIdentifier) return queued;
    }
  }
  InsertByDue(call);
  call->FQueued = true;
  Reschedule();
  return call;
}

// Behind the calls due at the same time or earlier, so that equal times keep their order.
void TqrwSharedTimer::InsertByDue(const TDelayedCallHandle& call) {
  auto at = std::upper_bound(FList.begin(), FList.end(), call->FDue,
                             [](int64_t due, const TDelayedCallHandle& c) { return due < c->FDue; });
  FList.insert(at, call);
}

void TqrwSharedTimer::Reschedule() {
  if (!FTimer) FTimer = FScheduler.CreateTimer([this] { OnTick(); });
  FTimer->Stop();
  // The timer is armed again even when a call fails, so that the calls behind it still run.
  struct TArm {
    TqrwSharedTimer& Owner;
    ~TArm() { Owner.Arm(); }
  } arm{*this};
  RunDue();
}

// For the first call that is not running: a call that runs (in a dialog's event loop, say) must
// not hold the timer at "due now" for itself.
void TqrwSharedTimer::Arm() {
  int64_t interval = OneDayMs;
  auto first =
      std::find_if(FList.begin(), FList.end(), [](const TDelayedCallHandle& c) { return !c->FExecuting; });
  if (first != FList.end()) {
    interval = (*first)->FDue - Now64();
    if (interval <= 0) interval = DueNowIntervalMs;
    if (interval > OneDayMs) interval = OneDayMs;
  }
  FTimer->Start(interval);
}

void TqrwSharedTimer::RunDue() {
  if (!FAllowed) {
    FRunRequested = true;
    return;
  }
  TPassScope pass(*this);
  // Passes started later (ticks from the event loop of a dialog that a call of this pass opened)
  // have higher numbers; what they ran counts as run here too.
  const uint64_t passId = FPass;
  for (;;) {
    int64_t now = Now64();
    auto next = std::find_if(FList.begin(), FList.end(), [&](const TDelayedCallHandle& c) {
      return c->FDue <= now && !c->FExecuting && c->FLastPass < passId;
    });
    if (next == FList.end()) return;
    FRunRequested = false;
    TDelayedCallHandle call = *next;
    call->FLastPass = passId;
    if (call->FOptions & doRepeat) {
      FList.erase(next);
      call->FDue = now + call->FDelay;
      InsertByDue(call);
    } else {
      FList.erase(next);
      call->FQueued = false;
    }
    call->FExecuting = true;
    struct TExecuting {
      TDelayedCall& Call;
      ~TExecuting() { Call.FExecuting = false; }
    } executing{*call};
    // The calls behind this one run at their time even if it opens a modal dialog: the timer
    // stays armed for them and fires from that dialog's event loop.
    Arm();
    call->Execute();
  }
}

void TqrwSharedTimer::OnTick() {
  FTimer->Stop();
  // Every tick starts a pass of its own, also one fired inside a call of an earlier pass; the
  // tick's run and the run of its re-arming are one pass.
  ++FPass;
  TPassScope pass(*this);
  try {
    RunDue();
  } catch (...) {
    try {
      Reschedule();
    } catch (...) {
      // the first failure is the one reported
    }
    throw;
  }
  Reschedule();
}

void TqrwSharedTimer::Cancel(const std::string& identifier, int mode) {
  Suspend();
  auto matches = [&](const TDelayedCallHandle& c) { return c->FIdentifier == identifier; };
  auto remove = [&](std::vector<TDelayedCallHandle>::iterator at) {
    (*at)->FQueued = false;
    FList.erase(at);
  };
  if (mode == 0) {
    auto at = std::find_if(FList.begin(), FList.end(), matches);
    if (at != FList.end()) remove(at);
  } else if (mode == 1) {
    auto at = std::find_if(FList.rbegin(), FList.rend(), matches);
    if (at != FList.rend()) remove(std::next(at).base());
  } else {
    for (auto& c : FList) {
      if (matches(c)) c->FQueued = false;
    }
    FList.erase(std::remove_if(FList.begin(), FList.end(), matches), FList.end());
  }
  Resume();
}

void TqrwSharedTimer::Suspend() {
  FAllowed = false;
}

void TqrwSharedTimer::Resume() {
  FAllowed = true;
  if (FRunRequested) RunDue();
}

TqrwSharedTimer& SharedTimer() {
  auto& timer = SharedTimerInstance();
  if (!timer) timer = std::make_unique<TqrwSharedTimer>(AppScheduler());
  return *timer;
}

TDelayedCallHandle DelayedNotify(int32_t delayMs, void* sender, TNotifyEvent event) {
  return SharedTimer().DelayedNotifyEx(delayMs, sender, 0, "", std::move(event));
}

TDelayedCallHandle DelayedNotifyEx(int32_t delayMs, void* sender, TDelayOptions options,
                                   const std::string& identifier, TNotifyEvent event) {
  return SharedTimer().DelayedNotifyEx(delayMs, sender, options, identifier, std::move(event));
}

}  // namespace tvdata
