#pragma once
// What the optimizer and the bitmap evaluation agree on about the terms of a condition, and the
// column values a cursor gives its filter expressions. Internal to the cursor's filter files.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/value_resolver.h"

namespace deziva {

// The column a condition compares: the node itself, or the column under UPPER/LOWER when the
// comparison ignores case; nullptr when neither.
const TExpToken* FilterColumnSide(const TExpToken* node, bool caseInsensitive);
// A constant the column's index can take as a key: NULL, or a value of the column's own type (a
// constant that kept another type compares by value, which no key of the column stands for).
bool IsKeyConstant(const TExpToken* constant, const TExpToken& column);
// The TEXTSEARCH call of a node the full-text index answers: a bare call, "= TRUE" or "<> FALSE";
// nullptr for anything else (a comparison with FALSE is left to the record-level test).
const TExpToken* IndexedTextSearch(const TExpToken& node);

// Keeps the cursor's current index and its position in it while other indexes are made current
// for a while (the optimizer, index evaluations, scans in physical order): both come back at the
// end of the scope, however it ends.
class TKeepIndexScope {
 public:
  explicit TKeepIndexScope(TDataCursor& cursor) : FCursor(cursor), FSaved(cursor.IndexNumber()) {
    if (cursor.HasTree()) FPosition = std::move(cursor.Tree().Position());
  }
  ~TKeepIndexScope() noexcept(false) {
    const bool failing = std::uncaught_exceptions() > FExceptions;
    try {
      FCursor.SelectIndex(FSaved);
      if (FPosition && FCursor.HasTree()) FCursor.Tree().Position() = std::move(*FPosition);
    } catch (...) {
      if (!failing) throw;
      // The error on its way is the one reported.
    }
  }
  TKeepIndexScope(const TKeepIndexScope&) = delete;
  TKeepIndexScope& operator=(const TKeepIndexScope&) = delete;

 private:
  TDataCursor& FCursor;
  uint8_t FSaved;
  std::optional<TTreePosition> FPosition;
  int FExceptions = std::uncaught_exceptions();
};

// Column values of a filter expression from a record buffer of the cursor (table field
// numbering), and TEXTSEARCH / TEXTOCCURS over the column's text.
class TCursorFilterColumns final : public IColumnValues {
 public:
  explicit TCursorFilterColumns(TDataCursor& cursor) : FCursor(cursor) {}
  void FetchColumn(std::span<const uint8_t> record, TExpToken& column) override;
  bool TextSearch(const TExpToken& column, std::string_view words, int32_t& occurs) override;

 private:
  TDataCursor& FCursor;
  std::vector<uint8_t> FCopy;
};

}  // namespace deziva
