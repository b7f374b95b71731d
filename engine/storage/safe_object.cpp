/*
 * Keeps two maps of the live objects, one by address and one by handle number, behind one mutex.
 * Construction adds an object to both and destruction removes it from both under a single lock, so
 * a lookup from any thread finds the two maps in agreement.
 */
#include "engine/storage/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace deziva {

namespace {

struct TLiveObjects {
  std::mutex Section;
  std::unordered_map<const TSafeObject*, uint32_t> ByAddress;
  std::unordered_map<uint32_t, TSafeObject*> ByHandle;
  uint32_t LastHandle = 0;
};

// Built on the first object's construction, so it outlives every object with static storage.
TLiveObjects& LiveObjects() {
  static TLiveObjects live;
  return live;
}

}  // namespace

TSafeObject::TSafeObject() {
  std::memcpy(FSignature, SafeObjectSignature.data(), sizeof(FSignature));
  FSignatureLength = sizeof(FSignature);
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> guard(live.Section);
  // After 4294967295 the counter wraps to 0, which is skipped, as is a number that a live object
  // still holds.
  do {
    ++live.LastHandle;
  } while (live.LastHandle == 0 || live.ByHandle.contains(live.LastHandle));
  FHandle = live.LastHandle;
  live.ByAddress.emplace(this, FHandle);
  live.ByHandle.emplace(FHandle, this);
}

TSafeObject::~TSafeObject() {
  {
    TLiveObjects& live = LiveObjects();
    std::lock_guard<std::mutex> guard(live.Section);
    live.ByAddress.erase(this);
    live.ByHandle.erase(FHandle);
  }
  FSignatureLength = 0;
}

bool TSafeObject::IsValid(const TSafeObject* object) {
  if (object == nullptr) return false;
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> guard(live.Section);
  if (!live.ByAddress.contains(object)) return false;
  // Read with the mutex still held: a destructor on another thread has to wait at its own registry
  // step, so the object's memory is still there.
  return object->Signature() == SafeObjectSignature;
}

TSafeObject* TSafeObject::FromHandle(uint32_t handle) {
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> guard(live.Section);
  auto it = live.ByHandle.find(handle);
  return it == live.ByHandle.end() ? nullptr : it->second;
}

}  // namespace deziva
