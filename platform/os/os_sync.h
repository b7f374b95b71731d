#pragma once
// Critical sections and manual-reset events.
//
// A critical section is re-entrant: a thread that holds one may enter it again (the file layer's operation
// section relies on it). Hold it with TSectionGuard.
//
// TEvent is a manual-reset event: Signal wakes every waiter and the event stays signalled until Unsignal.
// All members are thread-safe; an event must outlive every thread waiting on it. The free functions are the
// flat interface the engine uses; each is total (a null event gives false or kWaitFailed).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tvos {

using TCriticalSection = std::recursive_mutex;
using TSectionGuard = std::lock_guard<TCriticalSection>;

// Results of WaitForEvent / TEvent::Wait. "Abandoned" (0) cannot occur for these events.
inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimedOut = 2;
inline constexpr int kWaitFailed = 3;
// Time-out that never expires.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

class TEvent {
 public:
  TEvent() = default;  // not signalled
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Signal();
  void Unsignal();
  bool IsSignalled() const;
  // Waits until the event is signalled (kWaitSignalled, at once when it already is) or milliseconds have
  // passed (kWaitTimedOut); kInfiniteWait waits without limit.
  int Wait(uint32_t milliseconds);

 private:
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

// A new manual-reset event, not signalled; nullptr only when memory runs out.
std::unique_ptr<TEvent> NewManualEvent();
bool SignalEvent(TEvent* event);
bool UnsignalEvent(TEvent* event);
// kWaitSignalled, kWaitTimedOut, or kWaitFailed for a null event.
int WaitForEvent(TEvent* event, uint32_t milliseconds);
// Frees the event and leaves the pointer null. REQUIRES: no thread waits on it any more.
void CloseEventHandle(std::unique_ptr<TEvent>& event);

}  // namespace tvos
