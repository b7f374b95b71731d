#pragma once
// TCursorHandle: the engine cursor a dataset reads through, with who frees it in its type. An
// owned handle closes and frees its cursor when it goes (a table component's own cursor); a
// borrowed one leaves the cursor to its owner (a query's result cursor belongs to the statement,
// which must outlive the handle).
//
// Move-only. Not thread-safe. Reset raises what the cursor's Close raises; the destructor closes
// quietly, since nothing can be reported from there.

#include <memory>
#include <utility>

#include "engine/cursor/cursor.h"

namespace dezivadb {

class TCursorHandle {
 public:
  TCursorHandle() = default;
  static TCursorHandle Owned(std::unique_ptr<deziva::TDataCursor> cursor) {
    TCursorHandle handle;
    handle.FCursor = cursor.get();
    handle.FOwned = std::move(cursor);
    return handle;
  }
  static TCursorHandle Borrowed(deziva::TDataCursor& cursor) {
    TCursorHandle handle;
    handle.FCursor = &cursor;
    return handle;
  }

  TCursorHandle(TCursorHandle&& other) noexcept
      : FCursor(std::exchange(other.FCursor, nullptr)), FOwned(std::move(other.FOwned)) {}
  TCursorHandle& operator=(TCursorHandle&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      FCursor = std::exchange(other.FCursor, nullptr);
      FOwned = std::move(other.FOwned);
    }
    return *this;
  }
  TCursorHandle(const TCursorHandle&) = delete;
  TCursorHandle& operator=(const TCursorHandle&) = delete;
  ~TCursorHandle() { CloseQuietly(); }

  deziva::TDataCursor* Get() const { return FCursor; }
  bool Owns() const { return FOwned != nullptr; }
  explicit operator bool() const { return FCursor != nullptr; }

  // Closes and frees an owned cursor (freed also when Close fails) and lets a borrowed one go.
  void Reset() {
    FCursor = nullptr;
    std::unique_ptr<deziva::TDataCursor> owned = std::move(FOwned);
    if (owned) owned->Close();
  }

 private:
  void CloseQuietly() noexcept {
    try {
      Reset();
    } catch (...) {
      // A destructor or an assignment cannot report a failed close; the cursor is freed anyway.
    }
  }

  deziva::TDataCursor* FCursor = nullptr;
  std::unique_ptr<deziva::TDataCursor> FOwned;
};

}  // namespace dezivadb
