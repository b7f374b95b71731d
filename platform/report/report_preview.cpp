/*
 * Shows a prepared report one page at a time, as an image in a scroll area under a row of buttons.
 * The state is the report, its picture cache, the page and the zoom; the methods that change these
 * end in ShowPage, which renders the page anew. Pages count from 1, and page 0 means there is
 * nothing to show. The report is not owned, so whoever set it must replace it or set null before
 * its pages go.
 */
#include "platform/report/report_preview.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/widgets/dialogs.h"

namespace tvreport {

TReportPreview::TReportPreview(QWidget* parent) : QWidget(parent) {
  auto* bar = new QHBoxLayout;
  // Creates a button, connects it and adds it to the row, so the order of the calls is the order
  // on screen.
  const auto button = [&](const QString& text, const QString& hint, auto action) {
    auto* b = new QPushButton(text, this);
    b->setToolTip(hint);
    connect(b, &QPushButton::clicked, this, action);
    bar->addWidget(b);
    return b;
  };
  button("|<", "First page", [this] { FirstPage(); });
  button("<", "Previous page", [this] { PriorPage(); });
  button(">", "Next page", [this] { NextPage(); });
  button(">|", "Last page", [this] { LastPage(); });
  // Each step is a factor of 1.25, so zooming in and then out returns to the same zoom, except at
  // the limits: from 8 a step in stays at 8, and a step out then gives 6.4.
  button("+", "Zoom in", [this] { SetZoom(FZoom * 1.25); });
  button("-", "Zoom out", [this] { SetZoom(FZoom / 1.25); });
  button("Print", "Print", [this] {
    if (!FReport || !FPictures) return;
    // No exception may leave a slot: a printer that fails is told to the user.
    try {
      PrintWithDialog(this, *FReport, *FPictures);
    } catch (const EReportOutputError& error) {
      QMessageBox::warning(this, "Print", QString::fromStdString(error.what()));
    }
  });
  FExport = button("Export PDF", "Export the report to a PDF file", [this] { ExportPdfClick(); });
  FExport->setObjectName("ButtonExportPdf");
  FFilter = button("Filter", "Filter", [this] {
    if (FFilterAction) FFilterAction();
  });
  FFilter->hide();
  FPageText = new QLabel(this);
  bar->addWidget(FPageText);
  bar->addStretch();

  FView = new QLabel;
  FView->setAlignment(Qt::AlignCenter);
  FScroll = new QScrollArea(this);
  FScroll->setWidget(FView);
  FScroll->setWidgetResizable(true);
  FScroll->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(FScroll, 1);
  // Comes last, because it writes to the page label and the view created above.
  ShowPage();
}

TReportPreview::~TReportPreview() = default;

void TReportPreview::ExportPdfClick() {
  if (!FReport || !FPictures) return;
  tvwidgets::TFileDialogSpec spec;
  spec.Title = "Export to PDF";
  spec.Filter = "PDF files|*.pdf";
  spec.DefaultExt = "pdf";
  spec.InitialDir =
      QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).toStdString();
  // The path goes in as the suggested name and comes back as the user's choice; a cancelled dialog
  // ends the export without a message.
  std::string path = QFile::encodeName(FDocumentName + ".pdf").toStdString();
  if (!tvwidgets::SaveFileDialog(spec, path)) return;
  // No exception may leave a slot: a file that cannot be written is told to the user.
  try {
    ExportPdf(*FReport, path, *FPictures);
  } catch (const std::exception& error) {
    tvwidgets::ShowWarning(QString::fromStdString(error.what()));
    return;
  }
  tvwidgets::ShowInfo("The report was exported to " + QFile::decodeName(path.c_str()) + ".");
}

void TReportPreview::SetReport(const TPreparedReport* report, const std::string& pictureFolder,
                               TTraceHook trace) {
  FReport = report;
  // The cache is made anew for each report: its keys are picture indexes, and "#0" of the last
  // report would otherwise be shown for this one.
  FPictures = report ? std::make_unique<TReportPictures>(*report, pictureFolder, std::move(trace)) : nullptr;
  FPage = PageCount() > 0 ? 1 : 0;
  ShowPage();
}

int TReportPreview::PageCount() const {
  return FReport ? static_cast<int>(FReport->Pages.size()) : 0;
}

void TReportPreview::SetPage(int page) {
  const int count = PageCount();
  // The empty case is split off because clamp needs a lower bound not above the upper one. With 5
  // pages, 0 becomes 1 and 9 becomes 5.
  FPage = count == 0 ? 0 : std::clamp(page, 1, count);
  ShowPage();
}

void TReportPreview::SetZoom(double zoom) {
  FZoom = std::clamp(zoom, 0.25, 8.0);
  ShowPage();
}

// An empty function hides the button, so it shows only when it has something to do.
void TReportPreview::SetFilterAction(std::function<void()> action) {
  FFilterAction = std::move(action);
  FFilter->setVisible(static_cast<bool>(FFilterAction));
}

QImage TReportPreview::PageImage() const {
  if (!FReport || FPage < 1 || !FPictures) return {};
  // Converts the zoom from points to screen pixels: at 96 dpi and zoom 1 the factor is 1.33, and a
  // page 595 points wide becomes 793 pixels.
  return RenderPageImage(*FReport, static_cast<size_t>(FPage - 1), FZoom * logicalDpiX() / 72.0, *FPictures);
}

void TReportPreview::ShowPage() {
  const QImage image = PageImage();
  // Without a page the image is null, and an empty pixmap clears what was shown before.
  FView->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
  FPageText->setText(FPage ? QString("Page %1 of %2").arg(FPage).arg(PageCount()) : QString());
}

}  // namespace tvreport
