#pragma once
// The laid-out pages of a report (report.h) drawn onto a QPainter: the one renderer behind the
// preview, the printer, PDF files and the timed preparation.
//
// Drawing: the painter's unit is taken as one point (PointScale sets that up for a device). Texts
// are laid out on the 72 dpi device of text_metrics.h, as the layout measured them, and drawn in
// black; rich text goes through DrawRichText; lines and rectangles in black at their line width.
// Pictures are decoded by platform/image and drawn centred in their box, scaled to fit it with
// their proportions kept; a picture that does not decode leaves its box empty, drawing goes on,
// and the trace hook gets a line naming the picture's object, field and row and the cause.
//
// Errors: EReportOutputError when a PDF file or a printer cannot be written. Needs a
// QGuiApplication (QApplication for the dialogs); GUI thread only.

#include <QImage>
#include <QPainter>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/report/report.h"

class QPagedPaintDevice;
class QPrinter;
class QWidget;

namespace tvreport {

class EReportOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TTraceHook = std::function<void(const std::string& line)>;

// The decoded pictures of one prepared report. A picture is decoded once while the decoded ones
// take at most `cacheBytes` (a photo sheet of many large photos would not fit in memory); past
// that the cache starts again. A picture that does not decode is traced once. The report must
// outlive it.
constexpr size_t KPictureCacheBytes = 512u * 1024 * 1024;
class TReportPictures {
 public:
  // `folder` is where relative picture file names are found (the template's folder).
  TReportPictures(const TPreparedReport& report, std::string folder, TTraceHook trace,
                  size_t cacheBytes = KPictureCacheBytes);
  // The picture of a picture primitive; a null image when it has none or it does not decode.
  // The reference stays valid until the next call.
  const QImage& Picture(const TPrimitive& item);

 private:
  const TPreparedReport& FReport;
  std::string FFolder;
  TTraceHook FTrace;
  size_t FCacheLimit;
  size_t FCacheBytes = 0;
  std::map<std::string, QImage> FCache;  // by "#" + field picture index, or "file:" + path
};

// Scales the painter so that its unit is one point on `device`.
void PointScale(QPainter& painter, const QPaintDevice& device);

// REQUIRES: index < report.Pages.size().
void DrawPage(QPainter& painter, const TPreparedReport& report, size_t index, TReportPictures& pictures);

// Page `index` drawn at `zoom` (1 = 72 pixels an inch) on white: the preview's image.
QImage RenderPageImage(const TPreparedReport& report, size_t index, double zoom, TReportPictures& pictures);

// Pages `first` to `last` (1-based, inclusive; 0 for all) onto a printer or PDF writer that is not
// yet painting; the device's page size is set to the report's, without margins.
void PrintPages(QPagedPaintDevice& device, const TPreparedReport& report, TReportPictures& pictures, int first = 0,
                int last = 0);

// A PDF file of every page, with the fonts embedded.
void ExportPdf(const TPreparedReport& report, const std::string& path, TReportPictures& pictures);

// The print dialog over the pages; prints the range chosen. False when the dialog was cancelled
// (nothing printed).
bool PrintWithDialog(QWidget* parent, const TPreparedReport& report, TReportPictures& pictures);

// Prepares the report and draws every page into a recording (no device): the seconds both took.
double TimedPreparation(TReport& report, const std::string& pictureFolder, const TTraceHook& trace);

// The folder of the template's file ("" when it has none).
std::string TemplateFolder(const TReport& report);

}  // namespace tvreport
