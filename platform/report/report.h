#pragma once
// TReport: a template loaded into data objects, its variables and functions, and the band layout
// that turns it into pages.
//
// Load: the first-query slot is cleared, the template read (report_template.h) and its data
// objects created in the order declared (so the first query declared holds the slot), each on its
// database object or the current adapter's default database, masters linked.
//
// Variables are expressions (texts), set and read by the caller ("CurrentId" "7", "Filter"
// "'IncomeId = 5'"); a variable's value is its expression evaluated. Functions are those of
// FunctionRegistry(); the template can call nothing else.
//
// Prepare lays the bands out into pages of device-independent primitives in points (1/72 inch):
//   page:    report title (first page), page header; bands; page footer at the page's foot
//   data:    for each row of the master data object: the group headers whose condition changed
//            (their footers closed first, innermost first, on the last row of their group), the
//            master band, then every detail band over its object's rows; at the end the open
//            footers and the report summary
//   sizes:   a band is its height, or with Stretch the bottom of its lowest grown object; a band
//            that does not fit starts a new page, as does one with StartNewPage; a group header
//            starts one when what follows it up to the first row does not fit after it, and the
//            master band when its first detail row (with keepTogether: all of them) does not;
//            group headers with reprintOnNewPage repeat below the page header while their group
//            runs on
//   totals:  SUM COUNT MIN MAX AVG in a group footer run over the rows of its group, in the
//            summary over all rows of the master
//   pages:   a template that uses [TotalPages#] is laid out twice, the second time with the count
// Text is measured with QFontMetricsF (needs a QGuiApplication); rich text through the
// RichTextHeight hook, by default RichTextBlockHeight (rich_text.h), and as its plain text when the
// hook is cleared.
//
// Errors: ETemplateError for a template that cannot be read or an expression that fails while laid
// out (naming the object's line and column); EReportSQLRefused for template SQL that would write;
// the components' errors pass through. Not thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/expression.h"
#include "platform/report/report_data.h"
#include "platform/report/report_template.h"

namespace tvreport {

enum class TPrimitiveKind : uint8_t { Text, Picture, RichText, Line, Rectangle };

struct TPrimitive {
  TPrimitiveKind Kind = TPrimitiveKind::Text;
  double X = 0, Y = 0, Width = 0, Height = 0;  // points from the page's top left
  std::string Text;                            // text run, rich text
  TFontDef Font;
  TTextAlign Align = TTextAlign::Left;
  bool Frame = false;
  double LineWidth = 0;
  std::string PictureFile;  // picture from a file
  int Picture = -1;         // picture from a field: index into TPreparedReport::Pictures
  std::string PictureSource;  // picture: "Object.Field, row n" or the file, for the trace log
  int Band = -1;            // the template band that placed it
};

struct TPreparedPage {
  double Width = 0, Height = 0;  // points
  std::vector<TPrimitive> Items;
};

struct TPreparedReport {
  std::vector<TPreparedPage> Pages;
  std::vector<std::string> Pictures;  // BLOB bytes of field pictures
  double Seconds = 0;                 // the time Prepare took
};

constexpr double MmToPoints(double mm) { return mm * 72.0 / 25.4; }

class TReport : private TReportQueryHost, private TReportEvalContext {
 public:
  TReport();
  ~TReport() override;
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  void LoadFromFile(const std::string& path);
  void Load(TReportTemplate report);
  const TReportTemplate& Template() const { return FTemplate; }

  // The query objects in the order declared; nullptr for an unknown name.
  const std::vector<TReportDEZIVAQuery*>& Queries() const { return FQueries; }
  TReportDEZIVAQuery* FindQuery(const std::string& name) const;

  void SetVariable(const std::string& name, const std::string& expression);
  // The expression text, "" for an unknown variable.
  std::string GetVariable(const std::string& name) const;
  TReportValue VariableValue(const std::string& name) { return Variable(name); }

  TReportFunctionRegistry& FunctionRegistry() { return FFunctions; }
  TCurrencyFormat Currency;
  // Today as a date (days since 1899-12-30); the system date unless replaced.
  std::function<double()> Clock;
  // Height in points of a rich-text block of the given width.
  std::function<double(const std::string& text, double width, const TFontDef& font)> RichTextHeight;

  const TPreparedReport& Prepare();
  const TPreparedReport& Prepared() const { return FPrepared; }

 private:
  struct TLayoutState;
  bool Loading() const override { return FLoading; }
  TReportValue EvaluateForQuery(TReportDEZIVAQuery& query, const TExpression& expression) override;
  TReportValue Variable(const std::string& name) override;
  TReportValue Field(const std::string& dataObject, const std::string& field) override;
  TReportValue PageNumber() override;
  TReportValue TotalPages() override;
  TReportValue Today() override;
  TReportValue AggregateValue(const TExprNode& node) override;
  const TReportFunctionRegistry* Functions() override { return &FFunctions; }

  tvds::TDataSet* DataSetOf(const std::string& name) const;
  void OpenDataObjects();
  void LayOut(int totalPages);
  std::string TextOf(const TObjectDef& object);
  TReportValue Eval(const TExpression& e, const TObjectDef& at);
  double PlaceBand(int bandIndex, bool measureOnly, double y);
  // `keepWith`: the height of what must follow on the same page (points).
  void PrintBand(int bandIndex, double keepWith = 0);
  void NewPage();
  void EndPage();
  void Accumulate();

  TReportTemplate FTemplate;
  TReportFunctionRegistry FFunctions;
  std::map<std::string, std::string> FVariables;  // by upper-cased name
  std::vector<std::unique_ptr<TReportDEZIVADatabase>> FDatabases;
  std::vector<std::unique_ptr<TReportDEZIVATable>> FTables;
  std::vector<std::unique_ptr<TReportDEZIVAQuery>> FQueryObjects;
  std::vector<TReportDEZIVAQuery*> FQueries;
  bool FLoading = false;
  int FVariableDepth = 0;
  bool FUsesTotalPages = false;
  std::unique_ptr<TLayoutState> FState;
  TPreparedReport FPrepared;
};

}  // namespace tvreport
