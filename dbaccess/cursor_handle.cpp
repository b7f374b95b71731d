/*
 * Keeps a cursor pointer next to an optional owner: callers read FCursor in both cases, while
 * FOwned is set only when this handle must free the cursor. Assignment and destruction release the
 * old cursor through Reset, with its exceptions swallowed.
 */
#include "dbaccess/cursor_handle.h"

#include <utility>

#include "engine/cursor/cursor.h"

namespace dezivadb {

TCursorHandle::TCursorHandle() = default;

TCursorHandle TCursorHandle::Owned(std::unique_ptr<deziva::TDataCursor> cursor) {
  TCursorHandle handle;
  handle.FCursor = cursor.get();
  handle.FOwned = std::move(cursor);
  return handle;
}

TCursorHandle TCursorHandle::Borrowed(deziva::TDataCursor& cursor) {
  TCursorHandle handle;
  handle.FCursor = &cursor;
  return handle;
}

// Moving a raw pointer only copies it, so the exchange clears the source, which would otherwise
// still report a cursor.
TCursorHandle::TCursorHandle(TCursorHandle&& other) noexcept
    : FCursor(std::exchange(other.FCursor, nullptr)), FOwned(std::move(other.FOwned)) {}

TCursorHandle& TCursorHandle::operator=(TCursorHandle&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    FCursor = std::exchange(other.FCursor, nullptr);
    FOwned = std::move(other.FOwned);
  }
  return *this;
}

TCursorHandle::~TCursorHandle() {
  CloseQuietly();
}

void TCursorHandle::Reset() {
  FCursor = nullptr;
  // Both members are empty before Close runs, so if it throws the handle is already reset and this
  // local still frees the cursor.
  std::unique_ptr<deziva::TDataCursor> owned = std::move(FOwned);
  if (owned) owned->Close();
}

void TCursorHandle::CloseQuietly() noexcept {
  try {
    Reset();
  } catch (...) {
    // A destructor or an assignment cannot report a failed close; the cursor is freed anyway.
  }
}

}  // namespace dezivadb
