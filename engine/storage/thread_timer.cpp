#include "engine/storage/thread_timer.h"

#include <chrono>

namespace deziva {

namespace {
std::atomic<uint64_t> threadStarts{0};
}

TTimerThread::TTimerThread(TThreadTimer& timer, uint32_t interval, std::function<void(TThreadTimer&)> handler)
    : FState(std::make_shared<TState>()) {
  FThread = std::thread(&TTimerThread::Execute, FState, &timer, interval, std::move(handler));
  threadStarts.fetch_add(1, std::memory_order_relaxed);
}

TTimerThread::~TTimerThread() {
  Stop();
  if (!FThread.joinable()) return;
  // A worker destroying its own timer from the handler cannot wait for itself; it holds its state
  // through the shared pointer and ends at its next check of the stop flag.
  if (IsWorkerThread())
    FThread.detach();
  else
    FThread.join();
}

void TTimerThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(FState->Section);
    FState->Stopped = true;
  }
  FState->Wake.notify_all();
}

void TTimerThread::Start() {
  {
    std::lock_guard<std::mutex> guard(FState->Section);
    FState->Started = true;
  }
  FState->Wake.notify_all();
}

void TTimerThread::Join() {
  Stop();
  if (FThread.joinable()) FThread.join();
}

void TTimerThread::Execute(std::shared_ptr<TState> state, TThreadTimer* timer, uint32_t interval,
                           std::function<void(TThreadTimer&)> handler) {
  const auto wait = std::chrono::milliseconds(interval);
  std::unique_lock<std::mutex> lock(state->Section);
  // Created suspended: the owner has stored this worker before the first wait begins.
  state->Wake.wait(lock, [&] { return state->Started || state->Stopped; });
  for (;;) {
    if (state->Wake.wait_for(lock, wait, [&] { return state->Stopped; })) return;
    lock.unlock();
    handler(*timer);  // no lock held while the handler runs
    lock.lock();
  }
}

TThreadTimer::~TThreadTimer() {
  FEnabled = false;
  UpdateTimer();
  FRetired.clear();  // joins every worker that a setter inside the handler had to leave running
}

void TThreadTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  UpdateTimer();
}

void TThreadTimer::SetInterval(int32_t interval) {
  if (interval == FInterval) return;
  FInterval = interval;
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TTimerEvent handler) {
  FOnTimer = std::move(handler);
  UpdateTimer();
}

void TThreadTimer::Timer() {
  if (FOnTimer) FOnTimer(*this);
}

uint64_t TThreadTimer::ThreadStartCount() {
  return threadStarts.load(std::memory_order_relaxed);
}

void TThreadTimer::RetireWorker() {
  if (!FWorker) return;
  if (FWorker->IsWorkerThread()) {
    FWorker->Stop();
    FRetired.push_back(std::move(FWorker));
  } else {
    FWorker->Join();
    FWorker.reset();
  }
}

void TThreadTimer::UpdateTimer() {
  RetireWorker();
  if (FInterval != 0 && FEnabled && FOnTimer) {
    FWorker = std::make_unique<TTimerThread>(*this, static_cast<uint32_t>(FInterval), FOnTimer);
    FWorker->Start();
  }
}

}  // namespace deziva
