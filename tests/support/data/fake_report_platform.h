#pragma once
// TFakeReportPlatform: the report platform of the data layer's tests, without the report engine.
//
// A document reads from a template file only what the data layer relies on: the <description>
// lines, the first <sql> as its first query (a real query on the default database, so that a
// filter set on it selects rows), and the <variable name= expression=/> entries; a file without
// "<report" does not load. Each run operation is recorded with the variables and the first
// query's filter as they stand then, and an ExportPdf writes a small file where it is asked to.
// HasRows looks at the first query's rows only while CheckRows is set.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/report_platform.h"
#include "dbaccess/query.h"

namespace tvtest {

struct TReportRun {
  std::string Operation;  // "Preview", "RefreshPreview", "Print", "Edit", "TimedPreparation", "ExportPdf"
  std::string FileName;
  std::string Argument;                          // Edit: the custom folder; ExportPdf: the path
  std::map<std::string, std::string> Variables;  // by name as set
  std::string Filter;                            // the first query's, when filtered
  std::vector<std::string> Functions;            // the names registered, in order
  std::function<void()> FilterAction;            // Preview's
};

class TFakeReportPlatform : public tvdata::TReportPlatform {
 public:
  std::unique_ptr<tvdata::TReportDocument> NewReport() override;
  void SetDefaultDatabase(dezivadb::TDEZIVADatabase* database) override { Database = database; }
  void ClearFirstQuery() override { ++FirstQueryClears; }

  dezivadb::TDEZIVADatabase* Database = nullptr;
  int FirstQueryClears = 0;
  std::vector<TReportRun> Runs;
  double Seconds = 0.25;  // what TimedPreparation answers
  // HasRows opens the first query under its filter; false: every report has rows.
  bool CheckRows = false;
};

}  // namespace tvtest
