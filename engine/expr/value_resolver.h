#pragma once
// How expressions reach the columns and services of the cursor or statement they run over.
//
// IColumnBinder is asked by the verifier to bind a column node by its name; IColumnValues by the
// evaluator to fill a bound column node from the current record, and for the services that only
// the cursor or the query behind a column can give (text search, the last auto-increment value,
// sub-selects). Cursor filters and statements implement them; tests fill them from plain rows.
// Implementations must outlive the trees they serve.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace deziva {

class TExpToken;

// The table a LASTAUTOINC or IDENT_CURRENT node names, as a statement attaches it: the node's
// Source holds an IAutoIncSource*.
class IAutoIncSource {
 public:
  virtual ~IAutoIncSource() = default;
  // The last auto-increment value handed out for the table.
  virtual int32_t LastAutoIncValue() = 0;
};

class IColumnBinder {
 public:
  virtual ~IColumnBinder() = default;
  // Sets the column's Source, FieldNumber, DataType, SubType, Size and Scale; false when the name
  // is unknown.
  virtual bool ResolveColumn(TExpToken& column) = 0;
  // Gives a LASTAUTOINC or IDENT_CURRENT node that has no source yet the table it names (its
  // Source, an IAutoIncSource*). Only a statement has tables to attach; others leave the node
  // without one, and the function gives 0.
  virtual void AttachAutoIncSource(TExpToken& /*node*/, const std::string& /*tableName*/) {}
};

class IColumnValues {
 public:
  virtual ~IColumnValues() = default;
  // Fills the column node's value and IsNull from the current record.
  virtual void FetchColumn(std::span<const uint8_t> record, TExpToken& column) = 0;
  // TEXTSEARCH / TEXTOCCURS over the column's text: true when every word occurs, and `occurs`
  // the number of words that do. Columns without a source answer false and 0.
  virtual bool TextSearch(const TExpToken& /*column*/, std::string_view /*words*/, int32_t& occurs) {
    occurs = 0;
    return false;
  }
  // LASTAUTOINC of the source table attached to the node (IAutoIncSource); 0 without one.
  virtual int32_t LastAutoIncValue(const TExpToken& node);
  // The table name a column argument of a custom function is described by (its source table's
  // name); the column's qualifier by default.
  virtual std::string TableNameOf(const TExpToken& column);
  // Runs the sub-query of an IN (SELECT ...) node for its tested value; true when the sub-query
  // yields at least one record. No sub-queries are served by default.
  virtual bool SubQueryHasRecords(TExpToken& /*inNode*/) { return false; }
};

}  // namespace deziva
