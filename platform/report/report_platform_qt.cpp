/*
 * Connects the data module's report interface to the report engine and its Qt outputs. The
 * platform hands out documents, each owning one TReport, and all of them show their pages in the
 * platform's one preview. Each output calls Ready to take over the current settings, then prepares
 * the report, then passes the prepared pages on. The preview only points at those pages, so a
 * document has to withdraw them before it goes, and the platform must outlive its documents.
 */
#include "platform/report/report_platform_qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPrinter>
#include <QScreen>
#include <algorithm>
#include <vector>

#include "data/data_module.h"
#include "data/trace_log.h"
#include "platform/report/report.h"
#include "platform/report/report_output.h"

namespace tvreport {

namespace {

// A preview opened while a modal dialog is open is shown modal over it (without a loop of its
// own, so the report's caller returns at once): Qt gives a modeless window no input meanwhile, so
// it could never be paged or filtered. Otherwise it stays modeless. The first showing sizes it to
// a page's whole width and centres it on the window it is shown over.
void ShowPreview(TReportPreview& preview) {
  QWidget* over = QApplication::activeModalWidget();
  if (over == &preview) over = nullptr;
  const Qt::WindowModality modality = over ? Qt::ApplicationModal : Qt::NonModal;
  // Qt applies a new modality only when a window is shown again, so a visible preview is hidden
  // before the change.
  if (preview.isVisible() && preview.windowModality() != modality) preview.hide();
  preview.setWindowModality(modality);
  // The mark stays on the widget, so later showings leave the size and place the user gave the
  // window.
  if (!preview.property("tvPlaced").toBool()) {
    preview.setProperty("tvPlaced", true);
    QWidget* anchor = over ? over : QApplication::activeWindow();
    QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The report must already be set, as the size comes from the rendered page. Without a page the
    // image is 0 x 0 and the minimums below apply.
    const QSize page = preview.PageImage().size();
    // The page and the scroll area's frame and bar, the tool row above it.
    const int width = std::min(area.width(), std::max(page.width() + 80, 640));
    // On an area of 1280 x 800 a page image of 793 x 1123 pixels gives a window of 873 x 720: the
    // width fits, and the height stops at nine tenths of the area.
    const int height = std::min(area.height() * 9 / 10, std::max(page.height() + 120, 480));
    preview.resize(width, height);
    const QPoint centre = anchor ? anchor->frameGeometry().center() : area.center();
    QRect placed(QPoint(0, 0), preview.size());
    placed.moveCenter(centre);
    // Kept on the screen.
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width())));
    // The outer max wins, so a window too large for the area keeps its top left corner on the
    // screen rather than its far edges.
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height())));
    preview.move(placed.topLeft());
  }
  preview.show();
  preview.raise();
}

// The kind is carried over by its number, here and in ToData, so both enums must keep their kinds
// in the same order.
TReportValue ToReport(const tvdata::TReportScriptValue& v) {
  return {static_cast<TReportValue::TKind>(v.Kind), v.Number, v.Text};
}

tvdata::TReportScriptValue ToData(const TReportValue& v) {
  return {static_cast<tvdata::TReportScriptValue::TKind>(v.Kind), v.Number, v.Text};
}

// Stops the build when Date gets a different number in one of the two enums, as when a kind is
// inserted before it in only one.
static_assert(static_cast<int>(TReportValue::TKind::Date) ==
              static_cast<int>(tvdata::TReportScriptValue::TKind::Date));

void Trace(const std::string& line) {
  tvdata::LogMessage(line);
}

// The program's currency settings as the money format of the templates.
TCurrencyFormat ProgramCurrency() {
  const tvdata::TCurrencySettings& settings = tvdata::CurrencySettings();
  TCurrencyFormat format;
  // The format is a number from 0 to 3: with "$" and 5 they give "$5", "5$", "$ 5" and "5 $". Any
  // other value acts as 0. The blank becomes part of Symbol, on the side facing the amount.
  const bool after = settings.CurrencyFormat == 1 || settings.CurrencyFormat == 3;
  const bool blank = settings.CurrencyFormat == 2 || settings.CurrencyFormat == 3;
  format.Symbol = blank ? (after ? " " + settings.CurrencyString : settings.CurrencyString + " ")
                        : settings.CurrencyString;
  format.SymbolAfter = after;
  format.Decimals = std::max(0, settings.CurrencyDecimals);
  format.ThousandSeparator = settings.ThousandSeparator;
  format.DecimalSeparator = settings.DecimalSeparator;
  return format;
}

// One report behind the data module's interface. It keeps its own list of script functions besides
// registering them on its report, because the editor's reports need them too.
class TQtReportDocument : public tvdata::TReportDocument {
 public:
  explicit TQtReportDocument(TQtReportPlatform& platform) : FPlatform(platform) {}
  ~TQtReportDocument() override {
    // The preview must not keep pages that go with this report.
    if (FShown) FPlatform.Preview().SetReport(nullptr);
  }

  void LoadFromFile(const std::string& path) override { FReport.LoadFromFile(path); }
  std::string FileName() const override { return FReport.Template().FileName; }
  std::vector<std::string> Description() const override { return FReport.Template().Description; }
  // Taken from this report's own list of queries, not from the slot that tvreport::FirstQuery
  // reads. Null when the template has no query; the caller does not own the result.
  dezivadb::TDEZIVAQuery* FirstQuery() override {
    return FReport.Queries().empty() ? nullptr : &FReport.Queries().front()->Query();
  }
  void SetVariable(const std::string& name, const std::string& expression) override {
    FReport.SetVariable(name, expression);
  }
  std::string Variable(const std::string& name) const override { return FReport.GetVariable(name); }

  void RegisterFunction(const std::string& name, int argCount,
                        tvdata::TReportScriptFunction function) override {
    FFunctions.push_back({name, argCount, function});
    Register(FReport, FFunctions.back());
  }

  // The report is set before the window is shown, because ShowPreview sizes the window from the
  // current page's image.
  void Preview(std::function<void()> filterAction) override {
    Ready();
    FReport.Prepare();
    TReportPreview& preview = FPlatform.Preview();
    preview.SetReport(&FReport.Prepared(), TemplateFolder(FReport), Trace);
    preview.SetFilterAction(std::move(filterAction));
    FShown = true;
    ShowPreview(preview);
  }

  void RefreshPreview() override {
    TReportPreview& preview = FPlatform.Preview();
    // The preview lets go of the pages first, so it does not point at them while Prepare runs. If
    // Prepare throws, the preview stays empty. The filter action is left as it was, and the view
    // returns to the first page.
    preview.SetReport(nullptr);
    Ready();
    FReport.Prepare();
    preview.SetReport(&FReport.Prepared(), TemplateFolder(FReport), Trace);
    FShown = true;
  }

  void Print() override {
    Ready();
    const TPreparedReport& prepared = FReport.Prepare();
    TReportPictures pictures(prepared, TemplateFolder(FReport), Trace);
    // A printer set on the platform gets the whole report without a question; otherwise the user
    // chooses in the dialog, and a cancelled dialog just ends the call.
    if (QPrinter* printer = FPlatform.Printer())
      PrintPages(*printer, prepared, pictures);
    else
      PrintWithDialog(nullptr, prepared, pictures);
  }

  // The editor gets the template's file name and the folder, not this document's report. The
  // functions are copied into the callback, so it does not depend on the document's list. When
  // ShowEditor is set, it takes the place of running the dialog here.
  void Edit(const std::string& customFolder) override {
    TReportTemplateEditor editor(FileName(), customFolder);
    const std::vector<TFunction> functions = FFunctions;
    editor.SetUpReport = [functions](TReport& report) {
      for (const TFunction& function : functions) Register(report, function);
    };
    if (FPlatform.ShowEditor)
      FPlatform.ShowEditor(editor);
    else
      editor.exec();
  }

  double TimedPreparation() override {
    Ready();
    // The qualified name is needed: inside the class the plain name finds this method, which takes
    // no arguments. The same holds for ExportPdf below.
    return tvreport::TimedPreparation(FReport, TemplateFolder(FReport), Trace);
  }

  void ExportPdf(const std::string& path) override {
    Ready();
    const TPreparedReport& prepared = FReport.Prepare();
    TReportPictures pictures(prepared, TemplateFolder(FReport), Trace);
    tvreport::ExportPdf(prepared, path, pictures);
  }

 private:
  // The settings of the moment: the user may have changed the currency since the load.
  void Ready() {
    FReport.Currency = ProgramCurrency();
    // Without a platform clock the report keeps the one it has.
    if (FPlatform.Clock) FReport.Clock = FPlatform.Clock;
  }
  struct TFunction {
    std::string Name;
    int ArgCount;
    tvdata::TReportScriptFunction Function;
  };
  // Wraps a data module function for the engine: the arguments are converted one by one, the
  // function is called, and its result is converted back. The wrapper holds its own copy of the
  // function, so a growing FFunctions does not affect it.
  static void Register(TReport& report, const TFunction& function) {
    report.FunctionRegistry().Register(function.Name, function.ArgCount,
                                       [f = function.Function](const std::vector<TReportValue>& args) {
                                         std::vector<tvdata::TReportScriptValue> values;
                                         values.reserve(args.size());
                                         for (const TReportValue& arg : args) values.push_back(ToData(arg));
                                         return ToReport(f(values));
                                       });
  }

  TQtReportPlatform& FPlatform;
  TReport FReport;
  std::vector<TFunction> FFunctions;
  // Set once the shared preview has been given this report's pages; the destructor reads it to
  // decide whether to empty the preview.
  bool FShown = false;
};

}  // namespace

TQtReportPlatform::TQtReportPlatform() = default;
TQtReportPlatform::~TQtReportPlatform() = default;

// The caller owns the document, which keeps a reference to this platform.
std::unique_ptr<tvdata::TReportDocument> TQtReportPlatform::NewReport() {
  return std::make_unique<TQtReportDocument>(*this);
}

// A preview control set on the platform comes first. Otherwise a window is created at the first
// call and reused, so its size, place and zoom carry over from one report to the next.
TReportPreview& TQtReportPlatform::Preview() {
  if (FPreviewControl) return *FPreviewControl;
  if (!FOwnPreview) {
    FOwnPreview = std::make_unique<TReportPreview>();
    FOwnPreview->setWindowTitle("Preview");
  }
  return *FOwnPreview;
}

}  // namespace tvreport
