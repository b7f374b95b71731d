/*
 * Builds a manual-reset event from a flag under a mutex and a condition variable that announces
 * its change, with null-checking free functions over its methods.
 */
#include "platform/os/os_sync.h"

#include <chrono>
#include <new>

namespace tvos {

void TEvent::Signal() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FSignalled = true;
  }
  // Notified after the lock is released, so a woken thread need not block on a mutex still held
  // here.
  FChanged.notify_all();
}

void TEvent::Unsignal() {
  std::lock_guard<std::mutex> guard(FMutex);
  FSignalled = false;
}

bool TEvent::IsSignalled() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FSignalled;
}

int TEvent::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (milliseconds == kInfiniteWait) {
    FChanged.wait(lock, [this] { return FSignalled; });
    return kWaitSignalled;
  }
  // A fixed deadline on the steady clock keeps early wake-ups and changes of the system time from
  // stretching the wait; 0 milliseconds tests the flag and returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return FChanged.wait_until(lock, deadline, [this] { return FSignalled; }) ? kWaitSignalled : kWaitTimedOut;
}

std::unique_ptr<TEvent> NewManualEvent() {
  try {
    return std::make_unique<TEvent>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool SignalEvent(TEvent* event) {
  if (event == nullptr) return false;
  event->Signal();
  return true;
}

bool UnsignalEvent(TEvent* event) {
  if (event == nullptr) return false;
  event->Unsignal();
  return true;
}

int WaitForEvent(TEvent* event, uint32_t milliseconds) {
  return event == nullptr ? kWaitFailed : event->Wait(milliseconds);
}

void CloseEventHandle(std::unique_ptr<TEvent>& event) {
  event.reset();
}

}  // namespace tvos
