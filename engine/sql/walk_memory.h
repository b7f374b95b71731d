#pragma once
// TWalkMemory: what one statement's walks hold in memory while they run (join key maps, probe
// caches, held group rows), bounded by the engine's MaxResultMemorySize of its own. It is apart from
// the engine's result-memory budget that open results hold, so that a join or a grouping of one
// statement is not starved by the views another part of the program keeps open. Every holder gives
// its bytes back when its walk ends. Not thread-safe: one statement runs on one thread.
//
// TResultMemoryShare: one holder's part of a TWalkMemory. Bytes are counted as they are used and
// taken from the walk's budget in steps; at most a `part`-th of the bound goes to this holder.
// Release gives everything back. Not thread-safe.

#include <cstdint>
#include <memory>

namespace deziva {

class TWalkMemory {
 public:
  // False, with nothing taken, when `bytes` more would pass the bound.
  bool Reserve(int64_t bytes);
  void Release(int64_t bytes) { FUsed -= bytes; }
  int64_t InUse() const { return FUsed; }

 private:
  int64_t FUsed = 0;
};

class TResultMemoryShare {
 public:
  explicit TResultMemoryShare(std::shared_ptr<TWalkMemory> budget = nullptr, int part = 1)
      : FBudget(std::move(budget)), FPart(part) {}
  ~TResultMemoryShare() { Release(); }
  TResultMemoryShare(const TResultMemoryShare&) = delete;
  TResultMemoryShare& operator=(const TResultMemoryShare&) = delete;

  // The walk budget this share takes from; a share without one takes nothing (every Reserve fails).
  // REQUIRES: nothing reserved.
  void SetBudget(std::shared_ptr<TWalkMemory> budget) { FBudget = std::move(budget); }
  // False, with nothing counted, when the share or the walk's bound has no room for `bytes`.
  bool Reserve(size_t bytes);
  void Release();

 private:
  std::shared_ptr<TWalkMemory> FBudget;
  int FPart;
  int64_t FReserved = 0;
  int64_t FUsed = 0;
};

}  // namespace deziva
