/*
 * Draws prepared pages, whose primitives are measured in points, and drives every output through
 * one path. DrawPage turns the primitives of a page into painter calls and expects a painter
 * already scaled to points; RenderPageImage, PrintPages and TimedPreparation each supply one.
 * ExportPdf and PrintWithDialog only set up a device and hand it to PrintPages. One
 * TReportPictures goes along with all pages of a run, so a picture repeated on several pages need
 * not be decoded for each.
 */
#include "platform/report/report_output.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPicture>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextLayout>

#include <chrono>
#include <filesystem>

#include "platform/report/image_qt.h"
#include "platform/report/rich_text.h"
#include "platform/report/text_metrics.h"
#include "platform/widgets/text_bridge.h"

namespace tvreport {
namespace {

// Lays the text out as a single line and draws it at the item's position. The alignment shifts
// only the start of the line; nothing is clipped to the box.
void DrawTextRun(QPainter& painter, const TPrimitive& item) {
  QTextLayout layout(tvwidgets::TextToQString(item.Text), QtFont(item.Font), &PointDevice());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) {
    layout.endLayout();
    return;
  }
  // A width far beyond any page keeps the line from wrapping; only one line is created, so wrapped
  // words would be lost.
  line.setLineWidth(1e6);
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  double x = item.X;
  const double width = line.naturalTextWidth();
  // With X 100, Width 200 and a text 50 wide, centred text starts at 175 and right-aligned text at
  // 250. A text wider than its box gets a negative shift and starts left of it.
  if (item.Align == TTextAlign::Center) x += (item.Width - width) / 2;
  if (item.Align == TTextAlign::Right) x += item.Width - width;
  painter.setPen(Qt::black);
  layout.draw(&painter, QPointF(x, item.Y));
}

void DrawPicture(QPainter& painter, const TPrimitive& item, TReportPictures& pictures) {
  const QImage& picture = pictures.Picture(item);
  // A null picture has width and height 0, so this test also keeps the scale below from dividing
  // by zero.
  if (picture.isNull() || item.Width <= 0 || item.Height <= 0) return;
  // The smaller ratio makes both sides fit: a 400 x 200 picture in a 100 x 100 box gets scale
  // 0.25, is drawn 100 x 50 and starts 25 below the top of the box.
  const double scale = std::min(item.Width / picture.width(), item.Height / picture.height());
  const double width = picture.width() * scale, height = picture.height() * scale;
  const QRectF target(item.X + (item.Width - width) / 2, item.Y + (item.Height - height) / 2, width, height);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, picture);
  painter.restore();
}

QPen LinePen(const TPrimitive& item) {
  QPen pen(Qt::black);
  pen.setWidthF(item.LineWidth);
  return pen;
}

// The device takes the report's page size, without margins, in points.
void SetPageOf(QPagedPaintDevice& device, const TPreparedPage& page) {
  // ExactMatch keeps Qt from replacing the size by a similar standard one. The orientation stays
  // Portrait even for a wide page, since Landscape would swap the width and height given here.
  const QPageSize size(QSizeF(page.Width, page.Height), QPageSize::Point, QString(), QPageSize::ExactMatch);
  device.setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
}

}  // namespace

TReportPictures::TReportPictures(const TPreparedReport& report, std::string folder, TTraceHook trace,
                                 size_t cacheBytes)
    : FReport(report), FFolder(std::move(folder)), FTrace(std::move(trace)), FCacheLimit(cacheBytes) {}

// Builds a key and a deferred decoder first, so that nothing is decoded when the key is cached. A
// valid picture index wins over a file name; the prefixes "#" and "file:" keep the two kinds of
// key apart.
const QImage& TReportPictures::Picture(const TPrimitive& item) {
  static const QImage none;
  std::string key;
  std::function<tvimage::TImage()> load;
  if (item.Picture >= 0 && static_cast<size_t>(item.Picture) < FReport.Pictures.size()) {
    key = "#" + std::to_string(item.Picture);
    load = [&] { return tvimage::DecodeImage(FReport.Pictures[static_cast<size_t>(item.Picture)]); };
  } else if (!item.PictureFile.empty()) {
    std::filesystem::path path(item.PictureFile);
    if (path.is_relative() && !FFolder.empty()) path = std::filesystem::path(FFolder) / path;
    key = "file:" + path.string();
    load = [path] { return tvimage::DecodeImageFile(path.string()); };
  } else {
    return none;
  }
  // A hit may be a null image kept from an earlier failure; it is returned as it is, without
  // another try or trace line.
  if (const auto found = FCache.find(key); found != FCache.end()) return found->second;
  QImage image;
  try {
    image = ToQImage(load());
  } catch (const tvimage::EImageError& error) {
    if (FTrace) FTrace("Picture " + item.PictureSource + " not drawn: " + error.what());
  }
  const size_t bytes = static_cast<size_t>(image.sizeInBytes());
  // With a limit of 512 MB, 500 MB held and a new picture of 20 MB, all decoded pictures go and
  // the count restarts at 20 MB. A single picture above the limit is still stored and drawn.
  // Dropping entries is what ends the life of references returned earlier.
  if (FCacheBytes + bytes > FCacheLimit) {
    // The failures stay, so that each is traced once.
    std::erase_if(FCache, [](const auto& entry) { return !entry.second.isNull(); });
    FCacheBytes = 0;
  }
  FCacheBytes += bytes;
  return FCache.emplace(key, std::move(image)).first->second;
}

// On a 600 dpi printer one point becomes 600 / 72, about 8.33 device units.
void PointScale(QPainter& painter, const QPaintDevice& device) {
  painter.scale(device.logicalDpiX() / 72.0, device.logicalDpiY() / 72.0);
}

// Draws the items in their stored order, so a later one covers an earlier one. With no brush set,
// rectangles are outlines and leave what lies under them visible. The outer save and restore give
// the caller its painter state back.
void DrawPage(QPainter& painter, const TPreparedReport& report, size_t index, TReportPictures& pictures) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (const TPrimitive& item : report.Pages.at(index).Items) {
    switch (item.Kind) {
      case TPrimitiveKind::Text:
        DrawTextRun(painter, item);
        break;
      case TPrimitiveKind::RichText:
        DrawRichText(painter, QRectF(item.X, item.Y, item.Width, item.Height), item.Text, item.Font);
        break;
      case TPrimitiveKind::Picture:
        DrawPicture(painter, item, pictures);
        break;
      case TPrimitiveKind::Line:
        painter.setPen(LinePen(item));
        // For a line, Width and Height are the distance to its end point, so a Height of 0 gives a
        // horizontal line.
        painter.drawLine(QPointF(item.X, item.Y), QPointF(item.X + item.Width, item.Y + item.Height));
        break;
      case TPrimitiveKind::Rectangle:
        painter.setPen(LinePen(item));
        painter.drawRect(QRectF(item.X, item.Y, item.Width, item.Height));
        break;
    }
  }
  painter.restore();
}

QImage RenderPageImage(const TPreparedReport& report, size_t index, double zoom, TReportPictures& pictures) {
  const TPreparedPage& page = report.Pages.at(index);
  // A page of 595 x 842 points at zoom 1.5 gives 893 x 1263 pixels. At least one pixel each way
  // keeps the image from being null.
  QImage image(std::max(1, qRound(page.Width * zoom)), std::max(1, qRound(page.Height * zoom)),
               QImage::Format_RGB32);
  // The resolution grows with the zoom (72 dots per 0.0254 m is 2835 at zoom 1), so the image
  // keeps the page's physical size. The fill below is needed because a new QImage has undefined
  // contents.
  image.setDotsPerMeterX(qRound(72 * zoom / 0.0254));
  image.setDotsPerMeterY(qRound(72 * zoom / 0.0254));
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.scale(zoom, zoom);
  DrawPage(painter, report, index, pictures);
  return image;
}

void PrintPages(QPagedPaintDevice& device, const TPreparedReport& report, TReportPictures& pictures, int first,
                int last) {
  const int count = static_cast<int>(report.Pages.size());
  if (count == 0) return;
  // Brings the range into the report. With 10 pages, 0 to 0 becomes 1 to 10, 3 to 2 becomes page 3
  // alone, and 12 to 20 becomes page 10 alone.
  first = first < 1 ? 1 : std::min(first, count);
  last = last < 1 || last > count ? count : std::max(last, first);
  // The size must be set before painting begins, or the first page would start with the device's
  // own size.
  SetPageOf(device, report.Pages[static_cast<size_t>(first - 1)]);
  QPainter painter;
  if (!painter.begin(&device)) throw EReportOutputError("The printer or file cannot be written");
  PointScale(painter, device);
  for (int page = first; page <= last; ++page) {
    if (page > first) {
      // Pages may differ in size, so each size is set before newPage starts the page it is for.
      // The point scale set once above stays in force, as a new page does not reset the painter.
      SetPageOf(device, report.Pages[static_cast<size_t>(page - 1)]);
      if (!device.newPage()) throw EReportOutputError("The printer or file cannot take another page");
    }
    DrawPage(painter, report, static_cast<size_t>(page - 1), pictures);
  }
  // Ended explicitly so that a failure can be reported; the painter's destructor could not tell
  // the caller.
  if (!painter.end()) throw EReportOutputError("The printer or file cannot be written");
}

void ExportPdf(const TPreparedReport& report, const std::string& path, TReportPictures& pictures) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setCreator("Tenvora");
  try {
    // Only the output error is reworded to name the file; other exceptions pass unchanged.
    PrintPages(writer, report, pictures);
  } catch (const EReportOutputError&) {
    throw EReportOutputError("Cannot write the PDF file \"" + path + "\"");
  }
}

bool PrintWithDialog(QWidget* parent, const TPreparedReport& report, TReportPictures& pictures) {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, parent);
  // The upper bound is at least 1, so the dialog gets a valid range for a report without pages
  // too.
  dialog.setMinMax(1, std::max(1, static_cast<int>(report.Pages.size())));
  if (dialog.exec() != QDialog::Accepted) return false;
  if (printer.printRange() == QPrinter::PageRange)
    PrintPages(printer, report, pictures, printer.fromPage(), printer.toPage());
  else
    PrintPages(printer, report, pictures);
  return true;
}

// Uses a steady clock, which changes of the system time do not affect. The picture cache is new
// for each call, so decoding is part of the time measured.
double TimedPreparation(TReport& report, const std::string& pictureFolder, const TTraceHook& trace) {
  const auto start = std::chrono::steady_clock::now();
  const TPreparedReport& prepared = report.Prepare();
  TReportPictures pictures(prepared, pictureFolder, trace);
  for (size_t i = 0; i < prepared.Pages.size(); ++i) {
    QPicture recording;
    QPainter painter(&recording);
    DrawPage(painter, prepared, i, pictures);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "reports/a/list.x" gives "reports/a"; a bare file name gives "", and relative picture names are
// then used as they stand.
std::string TemplateFolder(const TReport& report) {
  const std::string& file = report.Template().FileName;
  return file.empty() ? std::string() : std::filesystem::path(file).parent_path().string();
}

}  // namespace tvreport
