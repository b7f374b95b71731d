/*
 * Binding matches a token's column name without regard to case and writes the type, the size and a
 * field number into the token. Fetching uses that number to find the row's cell and copies its
 * bytes, so ResolveColumn has to run before FetchColumn. The setters replace cells of the same row
 * between fetches.
 */
#pragma once
// A table of typed columns and one current row, serving expression tests as the column binder
// and the column values.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/name_compare.h"
#include "engine/expr/value_resolver.h"
#include "engine/storage/field_types.h"

namespace deziva::testing {

struct TTestColumn {
  std::string Name;
  uint8_t Type;
  uint8_t SubType = fstNone;
  int32_t Size = 0;  // 0: the type's value size
  uint8_t Scale = 0;
};

class TTestRows : public IColumnBinder, public IColumnValues {
 public:
  // Row takes its size from the member Columns, because the parameter has been moved from by then;
  // this needs Columns declared before Row. Cells start empty, which reads as NULL.
  explicit TTestRows(std::vector<TTestColumn> columns) : Columns(std::move(columns)), Row(Columns.size()) {}

  bool ResolveColumn(TExpToken& column) override {
    for (size_t i = 0; i < Columns.size(); ++i) {
      if (!SameNameNoCase(Columns[i].Name, column.ColumnName)) continue;
      const TTestColumn& c = Columns[i];
      column.Source = this;
      // Numbers start at 1 and FetchColumn subtracts 1 again; a number of 0 would wrap to a huge
      // index and make at() throw.
      column.FieldNumber = static_cast<int16_t>(i + 1);
      column.DataType = c.Type;
      column.SubType = c.SubType;
      column.Scale = c.Scale;
      column.SetValueSize(c.Size ? c.Size : FieldTypeValueSize(c.Type, c.SubType));
      return true;
    }
    return false;
  }

  void FetchColumn(std::span<const uint8_t>, TExpToken& column) override {
    const auto& value = Row.at(static_cast<size_t>(column.FieldNumber - 1));
    column.ClearValue();
    column.IsNull = !value.has_value();
    if (value) {
      if (column.ValueCapacity() < static_cast<int32_t>(value->size()))
        column.SetBufferCapacity(value->size());
      std::memcpy(column.Value(), value->data(), value->size());
      // A BLOB is read whole, as a cursor reads it: its size is its length and a zero byte.
      if (column.DataType == ftBlob) column.SetValueSize(static_cast<int32_t>(value->size()));
    }
    ++Fetches;
  }

  template <typename T>
  void Set(const std::string& name, T value) {
    // The cell's length is that of T, not of the column, so a plain int given to a two-byte column
    // stores four bytes.
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    Row.at(IndexOf(name)) = bytes;
  }
  void SetText(const std::string& name, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Row.at(IndexOf(name)) = bytes;
  }
  void SetNull(const std::string& name) { Row.at(IndexOf(name)).reset(); }

  size_t IndexOf(const std::string& name) const {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (SameNameNoCase(Columns[i].Name, name)) return i;
    // An unknown name gives an index one past the end, which makes Row.at throw in the setters.
    return Columns.size();
  }

  std::vector<TTestColumn> Columns;
  std::vector<std::optional<std::vector<uint8_t>>> Row;
  int Fetches = 0;
};

}  // namespace deziva::testing
