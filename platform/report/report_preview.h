#pragma once
// TReportPreview: the preview control of a prepared report (report.h), usable on its own window
// or as the main window's preview: one page at a time, drawn by report_output.h, with page first,
// back, forward and last, zoom in and out, Print (the print dialog), "Export PDF" (a save dialog,
// then the PDF export of report_output.h and a message naming the file written) and a "Filter"
// button that is shown only once the caller has set its action.
//
// The prepared report must outlive the preview or be replaced with SetReport first. Needs a
// QApplication; GUI thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/report/report_output.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace tvreport {

class TReportPreview : public QWidget {
 public:
  explicit TReportPreview(QWidget* parent = nullptr);
  ~TReportPreview() override;

  // Shows page 1 of `report` (nullptr: nothing). Pictures are found as TReportPictures says.
  void SetReport(const TPreparedReport* report, const std::string& pictureFolder = "", TTraceHook trace = {});
  const TPreparedReport* Report() const { return FReport; }

  int PageCount() const;
  // 1-based; 0 when there is no page.
  int Page() const { return FPage; }
  // Clamped to the pages there are.
  void SetPage(int page);
  void FirstPage() { SetPage(1); }
  void PriorPage() { SetPage(FPage - 1); }
  void NextPage() { SetPage(FPage + 1); }
  void LastPage() { SetPage(PageCount()); }

  // 1 is the page's real size on the screen; clamped to 0.25 .. 8.
  double Zoom() const { return FZoom; }
  void SetZoom(double zoom);

  // The Filter button runs `action`; an empty action hides the button.
  void SetFilterAction(std::function<void()> action);
  QPushButton* FilterButton() const { return FFilter; }

  // The page shown, as drawn at the current zoom.
  QImage PageImage() const;

  // The name the export proposes, without ".pdf" ("Report" until set).
  void SetDocumentName(const QString& name) { FDocumentName = name; }
  const QString& DocumentName() const { return FDocumentName; }
  // "Export PDF": asks for the file, writes every page there and tells the user where it went;
  // a file that cannot be written is told as a warning.
  void ExportPdfClick();
  QPushButton* ExportButton() const { return FExport; }

 private:
  void ShowPage();

  const TPreparedReport* FReport = nullptr;
  std::unique_ptr<TReportPictures> FPictures;
  int FPage = 0;
  double FZoom = 1;
  std::function<void()> FFilterAction;
  QScrollArea* FScroll = nullptr;
  QLabel* FView = nullptr;
  QLabel* FPageText = nullptr;
  QPushButton* FFilter = nullptr;
  QPushButton* FExport = nullptr;
  QString FDocumentName = "Report";
};

}  // namespace tvreport
