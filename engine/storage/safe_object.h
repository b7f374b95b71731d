#pragma once
// TSafeObject: the base of every engine object whose reference is handed out as a handle
// (directories, cursors, open BLOB buffers, statements).
//
// Validity is answered from a process-wide registry of live objects, never by reading the object:
// a stale pointer to a destroyed object is simply not in the registry. Each live object also has a
// 32-bit handle number, for places where a reference has to be stored in bytes (records, keys,
// frames); numbers are not reused while the process runs (they wrap only after 2^32 - 1 objects),
// so a stale number names no object rather than a newer one.
//
// Thread-safety: construction, destruction, IsValid and FromHandle may run on any thread. A pointer
// obtained from FromHandle stays valid only as long as its owner keeps the object alive.
// Raises: nothing.

#include <cstdint>
#include <string_view>

namespace deziva {

// The signature that marks a live engine object (also the default engine signature).
inline constexpr std::string_view SafeObjectSignature = "HGODMU_VJN";

class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True when `object` is a live engine object; false for nullptr and for destroyed objects.
  // Never dereferences `object` unless it is live.
  static bool IsValid(const TSafeObject* object);

  // The live object with this handle number, or nullptr.
  static TSafeObject* FromHandle(uint32_t handle);

  // This object's handle number (never 0).
  uint32_t Handle() const { return FHandle; }

  // "HGODMU_VJN" while live.
  std::string_view Signature() const { return {FSignature, FSignatureLength}; }

 private:
  uint32_t FHandle = 0;
  uint8_t FSignatureLength = 0;
  char FSignature[10] = {};
};

}  // namespace deziva
