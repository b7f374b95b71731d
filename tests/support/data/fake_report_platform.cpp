/*
 * Stands in for a report engine: a document picks its description, variables and first query out
 * of the template by plain text search, and its run operations append a snapshot to the platform's
 * Runs instead of rendering. Documents keep a reference to the platform that made them and read
 * its Database, Seconds and CheckRows when used, so the platform must outlive them.
 */
#include "tests/support/data/fake_report_platform.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dbaccess/database_component.h"
#include "platform/dataset/text.h"

namespace tvtest {

namespace {

// The texts between `open` and `close`, in order.
std::vector<std::string> Elements(const std::string& text, const std::string& open,
                                  const std::string& close) {
  std::vector<std::string> found;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t start = at + open.size();
    const size_t end = text.find(close, start);
    // An element that is never closed ends the search; those found before it are kept.
    if (end == std::string::npos) break;
    found.push_back(text.substr(start, end - start));
    at = end + close.size();
  }
  return found;
}

// Gives the raw value between the quotes, entities still encoded, or an empty string when the
// attribute is missing. The name is matched as plain text, so it also matches the tail of a longer
// attribute name.
std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return element.substr(start, element.find('"', start) - start);
}

std::string XmlText(std::string text) {
  // The ampersand comes last so that text is decoded once: "&amp;lt;" becomes "&lt;" and stays so,
  // where decoding the ampersand first would go on to turn it into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // The search resumes one character past each replacement, so a decoded character never becomes
  // the start of another entity.
  for (const auto& [from, to] : entities)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::string(from).size(), to);
  return text;
}

class TFakeReportDocument : public tvdata::TReportDocument {
 public:
  explicit TFakeReportDocument(TFakeReportPlatform& platform) : FPlatform(platform) {}

  void LoadFromFile(const std::string& path) override {
    std::ifstream file(path);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    // Checked before any member changes, so a failed load leaves the document as it was. A file
    // that cannot be opened fails here too.
    if (!file || text.find("<report") == std::string::npos)
      throw std::runtime_error("Not a report template: " + path);
    FFileName = path;
    FDescription.clear();
    for (const std::string& line : Elements(text, "<description>", "</description>"))
      FDescription.push_back(XmlText(line));
    FVariables.clear();
    // The space after the tag name keeps longer tag names that begin the same way from matching.
    for (const std::string& variable : Elements(text, "<variable ", "/>"))
      FVariables[Attribute(variable, "name")] = XmlText(Attribute(variable, "expression"));
    FQuery.reset();
    const std::vector<std::string> sql = Elements(text, "<sql>", "</sql>");
    if (!sql.empty()) {
      FQuery = std::make_unique<dezivadb::TDEZIVAQuery>();
      // The query takes its session and database names from the default database as it is at load
      // time; a later SetDefaultDatabase does not reach a query already made.
      if (FPlatform.Database) {
        FQuery->SetSessionName(FPlatform.Database->SessionName());
        FQuery->SetDatabaseName(FPlatform.Database->DatabaseName());
      }
      FQuery->SetSQL(XmlText(sql.front()));
    }
  }
  std::string FileName() const override { return FFileName; }
  std::vector<std::string> Description() const override { return FDescription; }
  dezivadb::TDEZIVAQuery* FirstQuery() override { return FQuery.get(); }
  void SetVariable(const std::string& name, const std::string& expression) override {
    FVariables[name] = expression;
  }
  std::string Variable(const std::string& name) const override {
    // SetVariable stores names exactly as given, while this lookup goes through SameText, hence
    // the walk over the map instead of a find.
    for (const auto& [key, value] : FVariables)
      if (tvds::SameText(key, name)) return value;
    return "";
  }
  void RegisterFunction(const std::string& name, int, tvdata::TReportScriptFunction) override {
    FFunctions.push_back(name);
  }

  void Preview(std::function<void()> filterAction) override {
    Record("Preview", "", std::move(filterAction));
  }
  void RefreshPreview() override { Record("RefreshPreview", ""); }
  void Print() override { Record("Print", ""); }
  void Edit(const std::string& customFolder) override { Record("Edit", customFolder); }
  double TimedPreparation() override {
    Record("TimedPreparation", "");
    return FPlatform.Seconds;
  }
  void ExportPdf(const std::string& path) override {
    Record("ExportPdf", path);
    std::ofstream(path) << "%PDF-1.4\n";
  }
  // Only when asked: the tests of prompts and filters run on SQL of their own, whose rows do not
  // matter. The fake evaluates no expressions, so a query with parameters counts as having rows.
  bool HasRows() override {
    // CheckRows is tested first, so with it off the query is never opened and the report counts as
    // having rows.
    if (!FPlatform.CheckRows || !FQuery || !FPlatform.Database || FQuery->Params().Count() > 0) return true;
    // Closing first makes Open run the query afresh, under the filter set now.
    FQuery->Close();
    FQuery->Open();
    return !FQuery->IsEmpty();
  }

 private:
  void Record(const std::string& operation, const std::string& argument, std::function<void()> action = {}) {
    // Variables and functions are copied, so changes made after this run do not alter what it
    // recorded.
    TReportRun run{operation, FFileName, argument, FVariables, "", FFunctions, std::move(action)};
    if (FQuery && FQuery->Filtered()) run.Filter = FQuery->Filter();
    FPlatform.Runs.push_back(std::move(run));
  }

  TFakeReportPlatform& FPlatform;
  std::string FFileName;
  std::vector<std::string> FDescription;
  std::map<std::string, std::string> FVariables;
  std::unique_ptr<dezivadb::TDEZIVAQuery> FQuery;
  std::vector<std::string> FFunctions;
};

}  // namespace

std::unique_ptr<tvdata::TReportDocument> TFakeReportPlatform::NewReport() {
  return std::make_unique<TFakeReportDocument>(*this);
}

}  // namespace tvtest
