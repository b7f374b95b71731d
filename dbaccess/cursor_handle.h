#pragma once
// TCursorHandle: the engine cursor a dataset reads through, with who frees it in its type. An
// owned handle closes and frees its cursor when it goes (a table component's own cursor); a
// borrowed one leaves the cursor to its owner (a query's result cursor belongs to the statement,
// which must outlive the handle).
//
// Move-only. Not thread-safe. Reset raises what the cursor's Close raises; the destructor closes
// quietly, since nothing can be reported from there.

#include <memory>

namespace deziva {
class TDataCursor;
}  // namespace deziva

namespace dezivadb {

class TCursorHandle {
 public:
  TCursorHandle();
  static TCursorHandle Owned(std::unique_ptr<deziva::TDataCursor> cursor);
  static TCursorHandle Borrowed(deziva::TDataCursor& cursor);

  TCursorHandle(TCursorHandle&& other) noexcept;
  TCursorHandle& operator=(TCursorHandle&& other) noexcept;
  TCursorHandle(const TCursorHandle&) = delete;
  TCursorHandle& operator=(const TCursorHandle&) = delete;
  ~TCursorHandle();

  deziva::TDataCursor* Get() const { return FCursor; }
  bool Owns() const { return FOwned != nullptr; }
  explicit operator bool() const { return FCursor != nullptr; }

  // Closes and frees an owned cursor (freed also when Close fails) and lets a borrowed one go.
  void Reset();

 private:
  void CloseQuietly() noexcept;

  deziva::TDataCursor* FCursor = nullptr;
  std::unique_ptr<deziva::TDataCursor> FOwned;
};

}  // namespace dezivadb
