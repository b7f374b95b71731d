#include "platform/report/rich_text.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/report/report.h"
#include "platform/report/rtf/rtf_reader.h"
#include "platform/report/rtf/rtf_writer.h"
#include "platform/report/text_metrics.h"
#include "platform/widgets/text_bridge.h"
#include "tests/report/report_fixture.h"
#include "tests/rtf/rich_documents.h"

namespace tvtest {
namespace {

using namespace tvreport;

class RichTextTest : public testing::Test {
 protected:
  void SetUp() override { EnsureGuiApplication(); }
};

TEST_F(RichTextTest, DocumentsCrossIntoQtAndBackUnchanged) {
  for (const TNamedDocument& item : RoundTripDocuments()) {
    SCOPED_TRACE(item.Name);
    QTextDocument document;
    FillTextDocument(document, item.Document);
    EXPECT_EQ(RichDocumentOf(document), item.Document) << document.toHtml().toStdString();
    // The stored text survives a load into an editor's document and a save from it, byte for byte.
    const std::string stored = WriteRtf(item.Document);
    QTextDocument editor;
    LoadStoredRichText(editor, stored);
    EXPECT_EQ(StoredRichText(editor), stored);
  }
}

// What the layout pages do: type, format through the toolbar's actions, store, load again.
// A document is filled in one edit block: one layout at its end instead of one after every
// paragraph (a text of thousands of paragraphs stays fast).
TEST_F(RichTextTest, ADocumentIsFilledInOneEditBlock) {
  QTextDocument document;
  int layouts = 0;
  QObject::connect(document.documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                   [&](const QSizeF&) { ++layouts; });
  TRichDocument source;
  for (int i = 0; i < 200; ++i)
    source.Paragraphs.push_back(Para({{"paragraph " + std::to_string(i), KBold}}));
  FillTextDocument(document, source);
  EXPECT_EQ(document.blockCount(), 200);
  EXPECT_LE(layouts, 2);
  EXPECT_EQ(RichDocumentOf(document), source);
}

TEST_F(RichTextTest, FormattingAppliedInAnEditorSurvivesStoring) {
  QTextDocument document;
  QTextCursor cursor(&document);
  cursor.insertText("Invoice");
  cursor.insertBlock();
  cursor.insertText("Flat 2");
  cursor.insertText(QString(QChar(QChar::LineSeparator)) + "Caf\u00e9 \u20ac5");
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  bold.setFontPointSize(20);
  cursor.mergeCharFormat(bold);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignCenter);
  cursor.mergeBlockFormat(centred);

  const std::string stored = StoredRichText(document);
  ASSERT_TRUE(stored.starts_with("{\\rtf1")) << stored;
  EXPECT_EQ(stored.back(), '}');
  QTextDocument reopened;
  LoadStoredRichText(reopened, stored);
  EXPECT_EQ(RichDocumentOf(reopened),
            Doc({Para(TRichAlign::Center, {{"Invoice", {.HalfPoints = 40, .Bold = true}}}),
                 Para({{"Flat 2\nCaf\xe9 \x80"
                        "5",
                        {}}})}));
  const QTextCharFormat first = reopened.begin().begin().fragment().charFormat();
  EXPECT_EQ(first.fontWeight(), QFont::Bold);
  EXPECT_EQ(reopened.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(RichTextTest, StoredTextsOfEmptyPlainAndForeignDocuments) {
  QTextDocument document;
  EXPECT_EQ(StoredRichText(document), "");
  // Cleared after typing: empty, not an empty RTF document.
  QTextCursor cursor(&document);
  cursor.insertText("Receipt", QTextCharFormat());
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  EXPECT_EQ(StoredRichText(document), "");
  // A plain stored text (as an older file holds) loads as plain paragraphs and is stored as RTF.
  LoadStoredRichText(document, "Set in Options -> Letter Layout\r\n");
  EXPECT_EQ(document.toPlainText(), "Set in Options -> Letter Layout");
  EXPECT_EQ(ReadStoredRichText(StoredRichText(document)),
            Doc({Para({{"Set in Options -> Letter Layout", {}}})}));
  // A picture in the editor is not part of the stored subset; the text around it is kept.
  document.clear();
  QTextCursor withImage(&document);
  withImage.insertText("logo ");
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  withImage.insertImage(picture);
  withImage.insertText(" here");
  EXPECT_EQ(ReadStoredRichText(StoredRichText(document)), Doc({Para({{"logo  here", {}}})}));
}

TEST_F(RichTextTest, ACharacterWithoutA1252FormIsRefusedByName) {
  QTextDocument document;
  QTextCursor(&document).insertText("Cost \u20ac, road \u0101");
  try {
    StoredRichText(document);
    FAIL() << "stored a character without a 1252 form";
  } catch (const tvwidgets::ETextNotRepresentable& e) {
    EXPECT_EQ(e.Character(), U'\u0101');
    EXPECT_NE(std::string(e.what()).find("U+0101"), std::string::npos);
  }
}

// The layout engine measures a rich-text block as Qt lays it out at the block's width.
class RichTextLayoutTest : public TReportDatabaseTest {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    TReportDatabaseTest::SetUp();
  }
  // The height Qt's own reader gives for the same content, laid out as the engine lays it out.
  static double QtHeight(const QString& html, double width, const TFontDef& font) {
    QTextDocument document;
    document.documentLayout()->setPaintDevice(const_cast<QImage*>(&PointDevice()));
    document.setDocumentMargin(0);
    document.setDefaultFont(QtFont(font));
    document.setHtml(html);
    document.setTextWidth(width);
    return document.size().height();
  }
};

TEST_F(RichTextLayoutTest, ABlockGrowsToTheHeightQtGivesAtItsWidth) {
  const std::string title =
      "{\\rtf1{\\fonttbl{\\f0 DejaVu Serif;}}\\pard\\qc{\\f0\\fs40\\b Invoice for the quarter to March}\\par"
      "\\pard{\\i Flat 2}\\line 12 High Street, a road long enough to wrap at this width\\par}";
  const QString html =
      "<p align=center style='margin:0'><span style='font-family:\"DejaVu Serif\"; font-size:20pt; "
      "font-weight:700'>Invoice for the quarter to March</span></p>"
      "<p style='margin:0'><i>Flat 2</i><br/>12 High Street, a road long enough to wrap at this width</p>";
  const char* const layout = R"xml(<report>
  <band type="reportTitle" height="5" stretch="true">
    <richText width="60" height="5" grow="true" expression="TitleRtf()"/>
  </band>
</report>)xml";
  TReport report;
  report.Load(ReadTemplateText(layout, "title.fr3"));
  report.FunctionRegistry().Register(
      "TitleRtf", 0, [&](const std::vector<TReportValue>&) { return TReportValue::FromText(title); });
  const TPreparedReport& prepared = report.Prepare();
  ASSERT_EQ(prepared.Pages.size(), 1u);
  const TPrimitive* block = nullptr;
  for (const TPrimitive& item : prepared.Pages[0].Items)
    if (item.Kind == TPrimitiveKind::RichText) block = &item;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Text, title);
  const TFontDef font;  // the object's font: the template sets none
  const double expected = QtHeight(html, MmToPoints(60), font);
  EXPECT_NEAR(block->Height, expected, 0.01);
  // The title wraps at this width: more than the three lines it has without wrapping.
  EXPECT_GT(expected, QtHeight(html, 2000, font) + 1);
  EXPECT_NEAR(RichTextBlockHeight(title, MmToPoints(60), font), expected, 0.01);
  // A plain stored text is measured as its paragraphs.
  EXPECT_NEAR(RichTextBlockHeight("one\r\ntwo", 200, font),
              QtHeight("<p style='margin:0'>one</p><p style='margin:0'>two</p>", 200, font), 0.01);
}

// The ink's left, right and bottom edges in an image, or -1s when nothing was drawn.
struct TInk {
  int Left = -1, Right = -1, Bottom = -1;
};
TInk InkOf(const QImage& image) {
  TInk ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        if (ink.Left < 0 || x < ink.Left) ink.Left = x;
        ink.Right = std::max(ink.Right, x);
        ink.Bottom = std::max(ink.Bottom, y);
      }
  return ink;
}

TEST_F(RichTextTest, DrawingPlacesAlignedTextInsideItsBox) {
  const QRectF box(20, 10, 160, 30);
  struct TCase {
    const char* Align;
    std::string Rtf;
  } cases[] = {
      {"left", "{\\rtf1\\pard Title\\par}"},
      {"centre", "{\\rtf1\\pard\\qc Title\\par}"},
      {"right", "{\\rtf1\\pard\\qr Title\\par}"},
  };
  std::vector<TInk> inks;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Align);
    QImage image(200, 60, QImage::Format_RGB32);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawRichText(painter, box, c.Rtf, TFontDef{.Size = 12});
    painter.end();
    const TInk ink = InkOf(image);
    ASSERT_GE(ink.Left, 0) << "nothing drawn";
    EXPECT_GE(ink.Left, box.left());
    EXPECT_LE(ink.Right, box.right());
    inks.push_back(ink);
  }
  EXPECT_LT(inks[0].Left, box.left() + 3);
  EXPECT_NEAR((inks[1].Left + inks[1].Right) / 2.0, box.center().x(), 3);
  EXPECT_GT(inks[2].Right, box.right() - 4);

  // Text longer than its box is cut at the box's foot.
  QImage image(200, 60, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  DrawRichText(painter, QRectF(20, 10, 160, 12), "{\\rtf1 one\\par two\\par three\\par four\\par}",
               TFontDef{.Size = 12});
  painter.end();
  const TInk ink = InkOf(image);
  ASSERT_GE(ink.Left, 0);
  EXPECT_LT(ink.Bottom, 22);
}

}  // namespace
}  // namespace tvtest
