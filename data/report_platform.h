#pragma once
// The report platform as the data layer sees it. The data layer stands below the Qt layers, so it
// runs report templates through this interface; the program hands it an implementation over the
// report engine (ui/report_platform_qt.h) at start, the tests hand theirs.
//
// TReportDocument is one report: a template loaded from a file, its description lines, its first
// query (the first query object the template declares: the one the data layer filters), its
// variables (expression texts), the functions its expressions may call, and the ways to run it
// (preview, print, edit, timed preparation, PDF). Templates carry no general script: expressions
// and the registered functions only.
//
// Errors: LoadFromFile raises when the file does not load as a template; the run operations pass
// the engine's and the platform's errors on. GUI thread only; documents are not shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dezivadb {
class TDEZIVADatabase;
class TDEZIVAQuery;
}  // namespace dezivadb

namespace tvdata {

// A value an expression hands to a function or takes from one; dates are days since 1899-12-30.
struct TReportScriptValue {
  enum class TKind : uint8_t { Null, Boolean, Number, Text, Date };
  TKind Kind = TKind::Null;
  double Number = 0;
  std::string Text;

  static TReportScriptValue FromBool(bool v) { return {TKind::Boolean, v ? 1.0 : 0.0, {}}; }
  static TReportScriptValue FromNumber(double v) { return {TKind::Number, v, {}}; }
  static TReportScriptValue FromText(std::string v) { return {TKind::Text, 0, std::move(v)}; }
  static TReportScriptValue FromDate(double v) { return {TKind::Date, v, {}}; }
  bool operator==(const TReportScriptValue&) const = default;
};

using TReportScriptFunction = std::function<TReportScriptValue(const std::vector<TReportScriptValue>& args)>;

class TReportDocument {
 public:
  virtual ~TReportDocument() = default;

  // Clears the report, then loads the template file (its functions stay registered).
  virtual void LoadFromFile(const std::string& path) = 0;
  // The file last loaded; "" before.
  virtual std::string FileName() const = 0;
  virtual std::vector<std::string> Description() const = 0;
  // The first query declared; nullptr when the template has none. Valid until the next load.
  virtual dezivadb::TDEZIVAQuery* FirstQuery() = 0;

  // `expression` is an expression text: a text value needs its quotes ("'Tenant List'").
  virtual void SetVariable(const std::string& name, const std::string& expression) = 0;
  // The expression text; "" for a variable the report does not have.
  virtual std::string Variable(const std::string& name) const = 0;
  // Names compare ignoring case; argCount -1 takes any number of arguments.
  virtual void RegisterFunction(const std::string& name, int argCount, TReportScriptFunction function) = 0;

  // Prepares the report and shows it in the preview; `filterAction` (when set) is what the
  // preview's Filter button runs.
  virtual void Preview(std::function<void()> filterAction) = 0;
  // Prepares the report again and shows it in the preview already up.
  virtual void RefreshPreview() = 0;
  virtual void Print() = 0;
  // The editing window on the template, modal; it saves only into `customFolder`.
  virtual void Edit(const std::string& customFolder) = 0;
  // Prepares the report (and draws it, without a device); the seconds taken.
  virtual double TimedPreparation() = 0;
  // Prepares the report and writes every page into a PDF file.
  virtual void ExportPdf(const std::string& path) = 0;
  // Opens the first query as a run does (its parameters from the report's expressions) and
  // answers whether it holds a row; true for a report without a query.
  virtual bool HasRows() = 0;
};

class TReportPlatform {
 public:
  virtual ~TReportPlatform() = default;
  virtual std::unique_ptr<TReportDocument> NewReport() = 0;
  // The database the templates' data objects use when they name none.
  virtual void SetDefaultDatabase(dezivadb::TDEZIVADatabase* database) = 0;
  // Empties the first-query slot, so that the next template loaded fills it.
  virtual void ClearFirstQuery() = 0;
};

// The platform the reports module uses; nullptr until the program or a test installs one (the
// platform must outlive its use).
void SetReportPlatform(TReportPlatform* platform);
// Raises ENonLoggedException "Reports are not available" when none is installed.
TReportPlatform& ReportPlatform();

}  // namespace tvdata
