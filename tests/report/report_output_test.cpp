#include "platform/report/report_output.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <fstream>

#include "dbaccess/query.h"
#include "platform/report/report_preview.h"
#include "tests/image/image_fixtures.h"
#include "tests/report/rent_roll.h"
#include "tests/report/report_fixture.h"

namespace tvtest {
namespace {

using namespace tvreport;

// The rent roll with a title band: a logo from a BLOB field and a rich-text block.
std::string RentRollWithTitle() {
  std::string text = KRentRoll;
  const std::string anchor = "  <band type=\"pageHeader\"";
  text.insert(text.find(anchor), R"(  <query name="qryLogo"><sql>SELECT Image FROM Logos WHERE Id = 1</sql></query>
  <band type="reportTitle" height="24">
    <picture width="30" height="20" field="qryLogo.Image"/>
    <richText left="40" width="80" height="20" expression="'{\rtf1\qc {\b Lets} of the year\par Second line}'"/>
  </band>
)");
  return text;
}

// The output folder of the tests under the build tree, for review.
std::string OutputFile(const std::string& name) {
  QDir().mkpath(TV_TEST_OUTPUT_DIR);
  return std::string(TV_TEST_OUTPUT_DIR) + "/" + name;
}

// A poppler tool's standard output; fails the test when it cannot run.
QString RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed (installed by scripts/setup): "
                  << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

struct TWord {
  QString Text;
  QRectF Box;  // points
};

// The words of each page as `pdftotext -bbox` gives them.
std::vector<std::vector<TWord>> PdfWords(const std::string& pdf) {
  const QString html = RunTool("pdftotext", {"-bbox", QString::fromStdString(pdf), "-"});
  std::vector<std::vector<TWord>> pages;
  static const QRegularExpression tag(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto match = tag.globalMatch(html); match.hasNext();) {
    const QRegularExpressionMatch m = match.next();
    if (m.captured(0).startsWith("<page")) {
      pages.emplace_back();
      continue;
    }
    QString text = m.captured(5);
    text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"");
    pages.back().push_back({text, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                         QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
  }
  return pages;
}

// The box of the pixels of `image` inside `area` (pixels) darker than `gray`; empty when there are none.
QRect InkBox(const QImage& image, const QRect& area, int gray = 128) {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  const QRect clipped = area & image.rect();
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (qGray(image.pixel(x, y)) < gray) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
      }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect Pixels(const TPrimitive& item, double zoom, double growX = 0) {
  return QRectF((item.X - growX) * zoom, item.Y * zoom, (item.Width + 2 * growX) * zoom, item.Height * zoom)
      .toAlignedRect();
}

class ReportOutputTest : public TReportDatabaseTest {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    TReportDatabaseTest::SetUp();
    Adapter.SetDefaultDatabase(&Database);
    Exec("CREATE TABLE Logos (Id INTEGER, Image BLOB, PRIMARY KEY (Id))");
    const std::string logo = EncodePng(Gradient(60, 40));
    AddLogo(1, logo);
    AddLogo(2, logo.substr(0, logo.size() / 2));
    Path = Dir.File("RentRoll.fr3");
    std::ofstream(Path) << RentRollWithTitle();
    Report.LoadFromFile(Path);
    PrepareRentRoll(Report);
  }
  void AddLogo(int id, const std::string& bytes) {
    dezivadb::TDEZIVAQuery insert;
    insert.SetDatabaseName("DB");
    insert.SetSQL("INSERT INTO Logos VALUES (" + std::to_string(id) + ", :Image)");
    insert.ParamByName("Image")->SetAsBlob(bytes);
    insert.ExecSQL();
  }
  std::vector<const TPrimitive*> Items(size_t page, TPrimitiveKind kind) const {
    std::vector<const TPrimitive*> items;
    for (const TPrimitive& item : Report.Prepared().Pages[page].Items)
      if (item.Kind == kind) items.push_back(&item);
    return items;
  }
  // Every text run of the report has its words, in order, inside its box on its page of the PDF.
  void ExpectTextsInTheirBoxes(const std::string& pdf) {
    const std::vector<std::vector<TWord>> words = PdfWords(pdf);
    ASSERT_EQ(words.size(), Report.Prepared().Pages.size());
    for (size_t p = 0; p < words.size(); ++p) {
      std::vector<bool> used(words[p].size());
      for (const TPrimitive* item : Items(p, TPrimitiveKind::Text)) {
        const QRectF box = QRectF(item->X, item->Y, item->Width, item->Height).adjusted(-1, -1, 1, 1);
        for (const QString& word : QString::fromLatin1(item->Text.c_str()).split(' ', Qt::SkipEmptyParts)) {
          bool found = false;
          for (size_t w = 0; w < words[p].size() && !found; ++w)
            if (!used[w] && words[p][w].Text == word && box.contains(words[p][w].Box)) found = used[w] = true;
          EXPECT_TRUE(found) << "page " << p + 1 << ": \"" << word.toStdString() << "\" of \"" << item->Text << "\"";
        }
      }
      // The rich-text block's words are in its box too.
      for (const TPrimitive* item : Items(p, TPrimitiveKind::RichText)) {
        const QRectF box = QRectF(item->X, item->Y, item->Width, item->Height).adjusted(-1, -1, 1, 1);
        for (const char* word : {"Lets", "of", "the", "year", "Second", "line"}) {
          bool found = false;
          for (const TWord& w : words[p]) found = found || (w.Text == word && box.contains(w.Box));
          EXPECT_TRUE(found) << word;
        }
      }
    }
  }

  TReportDEZIVAComponents Adapter;
  std::string Path;
  TReport Report;
  std::vector<std::string> Trace;
};

TEST_F(ReportOutputTest, PdfEmbedsDejaVuPutsTextsInTheirBandsAndMatchesThePreview) {
  const TPreparedReport& prepared = Report.Prepared();
  ASSERT_GE(prepared.Pages.size(), 2u);
  const std::string pdf = OutputFile("rent_roll.pdf");
  TReportPictures pictures(prepared, TemplateFolder(Report), [&](const std::string& line) { Trace.push_back(line); });
  ExportPdf(prepared, pdf, pictures);
  EXPECT_TRUE(Trace.empty());

  // pdffonts: a header of two lines, then one line per font whose "emb" column says yes.
  const QStringList fonts = RunTool("pdffonts", {QString::fromStdString(pdf)}).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(fonts.size(), 3);
  bool sans = false, bold = false;
  for (qsizetype i = 2; i < fonts.size(); ++i) {
    const QStringList columns = fonts[i].split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(columns.size(), 5) << fonts[i].toStdString();
    EXPECT_EQ(columns[columns.size() - 5], "yes") << "not embedded: " << fonts[i].toStdString();
    // A subset's name has a tag before "+".
    const QString name = columns[0].section('+', -1);
    sans = sans || name == "DejaVuSans";
    bold = bold || name == "DejaVuSans-Bold";
  }
  EXPECT_TRUE(sans);
  EXPECT_TRUE(bold);

  ExpectTextsInTheirBoxes(pdf);

  // The pages as PNG for review, and the same pages drawn through the preview path: every text
  // and the picture sit where the PDF has them, within a point (two pixels at 144 dpi).
  const double zoom = 2;
  const std::string prefix = OutputFile("rent_roll");
  RunTool("pdftoppm", {"-png", "-r", "144", QString::fromStdString(pdf), QString::fromStdString(prefix)});
  for (size_t p = 0; p < prepared.Pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const QImage fromPdf(QString::fromStdString(prefix + "-" + std::to_string(p + 1) + ".png"));
    ASSERT_FALSE(fromPdf.isNull());
    const QImage preview = RenderPageImage(prepared, p, zoom, pictures);
    // The sizes may differ by the rounding of a fraction of a pixel.
    ASSERT_LE(std::abs(preview.width() - fromPdf.width()) + std::abs(preview.height() - fromPdf.height()), 2);
    preview.save(QString::fromStdString(prefix + "-preview-" + std::to_string(p + 1) + ".png"));
    std::vector<const TPrimitive*> drawn = Items(p, TPrimitiveKind::Text);
    for (const TPrimitive* item : Items(p, TPrimitiveKind::Picture)) drawn.push_back(item);
    for (const TPrimitive* item : Items(p, TPrimitiveKind::RichText)) drawn.push_back(item);
    for (const TPrimitive* item : drawn) {
      const QRect area = Pixels(*item, zoom, 2);
      const QRect a = InkBox(preview, area), b = InkBox(fromPdf, area);
      ASSERT_FALSE(a.isNull()) << item->Text;
      ASSERT_FALSE(b.isNull()) << item->Text;
      for (const auto& [x, y] : {std::pair(a.left(), b.left()), {a.top(), b.top()}, {a.right(), b.right()},
                                 {a.bottom(), b.bottom()}})
        EXPECT_LE(std::abs(x - y), 2) << item->Text;
    }
  }
  // The picture keeps its proportions (3:2) and is centred in its 30 x 20 mm box.
  const TPrimitive& logo = *Items(0, TPrimitiveKind::Picture).at(0);
  const QRect ink = InkBox(RenderPageImage(prepared, 0, zoom, pictures), Pixels(logo, zoom), 250);
  EXPECT_NEAR(ink.width() / double(ink.height()), 1.5, 0.05);
  EXPECT_NEAR(ink.center().x(), (logo.X + logo.Width / 2) * zoom, 2);
}

TEST_F(ReportOutputTest, PreviewShowsPagesAndAPrinterGivesThePdfsPositions) {
  TReportPreview preview;
  preview.resize(700, 600);
  preview.SetReport(&Report.Prepared(), TemplateFolder(Report));
  const int pages = preview.PageCount();
  ASSERT_GE(pages, 2);
  preview.NextPage();
  EXPECT_EQ(preview.Page(), 2);
  preview.SetZoom(1.5);
  preview.show();
  QApplication::processEvents();
  EXPECT_TRUE(preview.grab().save(QString::fromStdString(OutputFile("preview_page2.png"))));
  const QImage shown = preview.PageImage();
  EXPECT_EQ(shown.width(), qRound(Report.Prepared().Pages[1].Width * 1.5 * preview.logicalDpiX() / 72.0));
  EXPECT_FALSE(InkBox(shown, shown.rect()).isNull());
  // Page moves stop at the ends; zoom is bounded.
  preview.LastPage();
  preview.NextPage();
  EXPECT_EQ(preview.Page(), pages);
  preview.FirstPage();
  preview.PriorPage();
  EXPECT_EQ(preview.Page(), 1);
  preview.SetZoom(100);
  EXPECT_EQ(preview.Zoom(), 8);
  // The Filter button is there once the caller gives it an action, and runs it.
  EXPECT_TRUE(preview.FilterButton()->isHidden());
  int filtered = 0;
  preview.SetFilterAction([&] { ++filtered; });
  EXPECT_FALSE(preview.FilterButton()->isHidden());
  EXPECT_EQ(preview.FilterButton()->text(), "Filter");
  preview.FilterButton()->click();
  EXPECT_EQ(filtered, 1);
  preview.SetReport(nullptr);
  EXPECT_EQ(preview.Page(), 0);
  EXPECT_TRUE(preview.PageImage().isNull());

  // A printer set to PDF output, with no dialog: the words where ExportPdf puts them.
  TReportPictures pictures(Report.Prepared(), TemplateFolder(Report), {});
  const std::string exported = OutputFile("rent_roll_export.pdf"), printed = OutputFile("rent_roll_printer.pdf");
  ExportPdf(Report.Prepared(), exported, pictures);
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(printed));
    PrintPages(printer, Report.Prepared(), pictures);
  }
  const auto a = PdfWords(exported), b = PdfWords(printed);
  ASSERT_EQ(a.size(), b.size());
  for (size_t p = 0; p < a.size(); ++p) {
    ASSERT_EQ(a[p].size(), b[p].size());
    for (size_t w = 0; w < a[p].size(); ++w) {
      EXPECT_EQ(a[p][w].Text, b[p][w].Text);
      EXPECT_NEAR(a[p][w].Box.left(), b[p][w].Box.left(), 0.1);
      EXPECT_NEAR(a[p][w].Box.top(), b[p][w].Box.top(), 0.1);
    }
  }
  // A page range prints those pages only.
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(OutputFile("rent_roll_page2.pdf")));
    PrintPages(printer, Report.Prepared(), pictures, 2, 2);
  }
  const auto second = PdfWords(OutputFile("rent_roll_page2.pdf"));
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(second[0].size(), a[1].size());
  EXPECT_EQ(second[0][0].Text, a[1][0].Text);
}

TEST_F(ReportOutputTest, ACancelledPrintDialogPrintsNothing) {
  TReportPictures pictures(Report.Prepared(), "", {});
  // The timer runs inside the dialog's own event loop and cancels the dialog once it is up.
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  cancel.start(10);
  EXPECT_FALSE(PrintWithDialog(nullptr, Report.Prepared(), pictures));
}

TEST_F(ReportOutputTest, APictureThatDoesNotDecodeLeavesItsBoxEmptyAndNamesItsRow) {
  const char* const logos = R"(<report pageWidth="100" pageHeight="100">
  <query name="qryLogos"><sql>SELECT Id, Image FROM Logos ORDER BY Id</sql></query>
  <band type="masterData" dataObject="qryLogos" height="22">
    <picture width="30" height="20" field="qryLogos.Image"/>
    <text left="40" width="30" height="6">Logo [qryLogos.Id]</text>
  </band>
  <band type="reportSummary" height="22"><picture width="30" height="20" file="missing.png"/></band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(logos, Dir.File("logos.fr3")));
  const TPreparedReport& prepared = report.Prepare();
  ASSERT_EQ(prepared.Pages.size(), 1u);
  std::vector<std::string> trace;
  TReportPictures pictures(prepared, Dir.Path(), [&](const std::string& line) { trace.push_back(line); });
  const QImage page = RenderPageImage(prepared, 0, 2, pictures);
  std::vector<QRect> boxes;
  for (const TPrimitive& item : prepared.Pages[0].Items)
    if (item.Kind == TPrimitiveKind::Picture) boxes.push_back(InkBox(page, Pixels(item, 2)));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FALSE(boxes[0].isNull());
  EXPECT_TRUE(boxes[1].isNull());
  EXPECT_TRUE(boxes[2].isNull());
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_NE(trace[0].find("Picture qryLogos.Image, row 2 not drawn: PNG image: the file ends early"), std::string::npos)
      << trace[0];
  EXPECT_NE(trace[1].find("missing.png"), std::string::npos) << trace[1];
  // The rest of the page is drawn, and a second drawing decodes nothing again.
  for (const TPrimitive& item : prepared.Pages[0].Items)
    if (item.Kind == TPrimitiveKind::Text) {
      EXPECT_FALSE(InkBox(page, Pixels(item, 2)).isNull()) << item.Text;
    }
  RenderPageImage(prepared, 0, 1, pictures);
  EXPECT_EQ(trace.size(), 2u);
  // With no room to keep decoded pictures, each is decoded again and drawn the same.
  TReportPictures uncached(prepared, Dir.Path(), {}, 1);
  EXPECT_EQ(RenderPageImage(prepared, 0, 2, uncached), page);
  EXPECT_EQ(RenderPageImage(prepared, 0, 2, uncached), page);

  // A PDF that cannot be written is an error, not a silent success.
  EXPECT_THROW(ExportPdf(prepared, Dir.File("no/such/folder/out.pdf"), pictures), EReportOutputError);
  // The timed preparation prepares and draws every page.
  EXPECT_GE(TimedPreparation(report, Dir.Path(), {}), report.Prepared().Seconds);
  EXPECT_EQ(report.Prepared().Pages.size(), 1u);
}

}  // namespace
}  // namespace tvtest
