#pragma once
// The data module's catalogue as data: every dataset with its SQL text or table, live flag,
// parameters with their types, master source, index and filter, and the calculated and lookup
// fields it shows; the data sources; which new-record handler serves which datasets; the editors
// of the record-view dialogs; the actions with their lists, categories and shortcut keys; and the
// three pop-up menus. TDataModuleData builds its components from these tables, and the tests walk
// them. Plain constant data, thread-safe to read.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/editor_spec.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/fields.h"

namespace tvdata {

enum class TCatalogueKind { Query, Table };

struct TParamSpec {
  std::string Name;
  tvds::TFieldType Type;
};

// A calculated or lookup field. Lookups read LookupResultField of the LookupDataSet row whose
// LookupKeyFields equal this dataset's KeyFields.
struct TFieldSpec {
  std::string Name;
  tvds::TFieldType Type;
  int Size = 0;
  tvds::TFieldKind Kind = tvds::TFieldKind::fkCalculated;
  std::string LookupDataSet;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
};

struct TDataSetSpec {
  std::string Name;
  TCatalogueKind Kind = TCatalogueKind::Query;
  std::string Sql;        // queries; empty only for sqlTemp and the inactive maintenance queries
  bool RequestLive = false;
  // The data layer writes to the table through this query: its result must be live (one table,
  // no join or grouping) so the edits reach the table.
  bool WritesTable = false;
  std::vector<TParamSpec> Params;
  std::string MasterSource;  // the data source whose current row feeds the parameters
  std::string TableName;     // tables
  std::string IndexName;
  std::string Filter;        // the design filter, switched on
  std::vector<TFieldSpec> Fields;  // calculated and lookup fields
  // Names the allocation maintenance that the PartialPayments option keeps inactive: no
  // operation runs it and its text is not given, so it is declared without one.
  bool Inactive = false;
  // The custom fields CustomString1..3, CustomNumber1..3, CustomDate1 take the Tags base+1 ..
  // base+7 (0: none); CustomStringText gives the three texts the "/n" line-break handlers.
  int CustomFieldBase = 0;
  bool CustomStringText = false;
};

struct TDataSourceSpec {
  std::string Name;
  std::string DataSet;
};

// Which new-record handler fills the new rows of which datasets.
struct TNewRecordWiring {
  std::string Handler;
  std::vector<std::string> DataSets;
};

// The record-view editors are described where the widgets that build them can read them too.
using tvds::TEditorKind;
using tvds::TEditorSpec;

struct TActionSpec {
  std::string Name;
  std::string Caption;
  std::string Hint;
  std::string Category;
  std::string ShortCut;  // "Alt+I", "Ctrl+Shift+E", ... empty without one
  int List = 1;          // 1 record actions, 2 database commands, 3 the "add" menu
};

// A menu entry: an action name, or "-" for a separator.
struct TMenuSpec {
  std::string Name;
  std::vector<std::string> Items;
};

const std::vector<TDataSetSpec>& DataSetCatalogue();
const TDataSetSpec* FindDataSetSpec(const std::string& name);
const std::vector<TDataSourceSpec>& DataSourceCatalogue();
const std::vector<TNewRecordWiring>& NewRecordWiring();
const std::vector<TEditorSpec>& EditorCatalogue();
const std::vector<TActionSpec>& ActionCatalogue();
const std::vector<TMenuSpec>& MenuCatalogue();

}  // namespace tvdata
