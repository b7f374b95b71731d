#pragma once
// TQtReportPlatform: the data layer's report platform (data/report_platform.h) over the report
// engine: templates loaded into TReport, the preview control, the printer, the template editor,
// the timed preparation and PDF files.
//
// The preview is the main window's preview control once it is given (SetPreviewControl), else a
// window of the platform's own, made on first use. Printing goes to the printer given
// (SetPrinter: no dialog), else through the print dialog. The editor is shown by ShowEditor
// (modal by default). A document that goes takes its pages out of the preview first.
//
// Owns one report adapter (TReportDEZIVAComponents) whose default database is the one set. Must
// outlive its documents and its installation. Needs a QApplication; GUI thread only.
//
// Money in the templates takes the program's currency settings (tvdata::CurrencySettings) as they
// stand when a report is prepared; today (the templates' Date) comes from Clock when it is set.

#include <functional>
#include <memory>
#include <string>

#include "data/report_platform.h"
#include "platform/report/report_data.h"
#include "platform/report/report_preview.h"
#include "platform/report/template_editor.h"

class QPrinter;

namespace tvreport {

class TQtReportPlatform : public tvdata::TReportPlatform {
 public:
  TQtReportPlatform();
  ~TQtReportPlatform() override;

  std::unique_ptr<tvdata::TReportDocument> NewReport() override;
  void SetDefaultDatabase(dezivadb::TDEZIVADatabase* database) override {
    FComponents.SetDefaultDatabase(database);
  }
  void ClearFirstQuery() override { tvreport::ClearFirstQuery(); }

  // The control previews go to (nullptr: the platform's own window). It must outlive its use.
  void SetPreviewControl(TReportPreview* preview) { FPreviewControl = preview; }
  TReportPreview& Preview();
  // Prints go to this printer without a dialog (nullptr: the print dialog). It must outlive its use.
  void SetPrinter(QPrinter* printer) { FPrinter = printer; }
  QPrinter* Printer() const { return FPrinter; }
  std::function<void(TReportTemplateEditor& editor)> ShowEditor;
  // Today as days since 1899-12-30; the system date when unset.
  std::function<double()> Clock;

 private:
  TReportDEZIVAComponents FComponents;
  std::unique_ptr<TReportPreview> FOwnPreview;
  TReportPreview* FPreviewControl = nullptr;
  QPrinter* FPrinter = nullptr;
};

}  // namespace tvreport
