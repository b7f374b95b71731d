/*
 * Moves rich text between its stored form, TRichDocument and Qt's QTextDocument, and measures and
 * draws it for reports. Loading runs from ReadStoredRichText through FillTextDocument; saving runs
 * back through RichDocumentOf to WriteRtf. RichTextBlockHeight and DrawRichText both take their
 * document from LaidOut, so equal text, width and font give the same line breaks in both. LaidOut
 * keeps a static cache without a lock, so the two must be called from one thread.
 */
#include "platform/report/rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/report/rtf/rtf_reader.h"
#include "platform/report/rtf/rtf_writer.h"
#include "platform/report/text_metrics.h"
#include "platform/widgets/text_bridge.h"

namespace tvreport {

namespace {

Qt::Alignment QtAlignment(TRichAlign align) {
  switch (align) {
    case TRichAlign::Center:
      return Qt::AlignHCenter;
    case TRichAlign::Right:
      return Qt::AlignRight;
    case TRichAlign::Justify:
      return Qt::AlignJustify;
    case TRichAlign::Left:
      break;
  }
  return Qt::AlignLeft;
}

// The reverse of QtAlignment. Vertical flags are ignored, and anything without one of these three
// bits counts as left.
TRichAlign RichAlign(Qt::Alignment alignment) {
  if (alignment & Qt::AlignJustify) return TRichAlign::Justify;
  if (alignment & Qt::AlignHCenter) return TRichAlign::Center;
  if (alignment & Qt::AlignRight) return TRichAlign::Right;
  return TRichAlign::Left;
}

// Sets only what the run states; an empty family or a size of 0 stays unset, so the document's
// default font shows through. 21 half-points become 10.5 points.
QTextCharFormat QtFormat(const TRichFormat& format) {
  QTextCharFormat result;
  if (!format.Family.empty()) result.setFontFamilies({tvwidgets::TextToQString(format.Family)});
  if (format.HalfPoints > 0) result.setFontPointSize(format.HalfPoints / 2.0);
  if (format.Bold) result.setFontWeight(QFont::Bold);
  if (format.Italic) result.setFontItalic(true);
  if (format.Underline) result.setFontUnderline(true);
  return result;
}

// Family and size are taken only where the format sets them, so the default font is not written
// into the text as if it had been chosen.
TRichFormat RichFormat(const QTextCharFormat& format) {
  TRichFormat result;
  if (format.hasProperty(QTextFormat::FontFamilies)) {
    const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    if (!families.isEmpty()) result.Family = tvwidgets::QStringToText(families.front());
  }
  if (format.hasProperty(QTextFormat::FontPointSize)) {
    const double halfPoints = std::round(format.fontPointSize() * 2);
    // 10.5 points give 21; 0.2 points round to 0, which means no size. The cap is applied as a
    // double, before the cast, so a huge size cannot overflow the int.
    result.HalfPoints =
        halfPoints >= 1 ? static_cast<int>(std::min<double>(halfPoints, KRichMaxHalfPoints)) : 0;
  }
  // Bold is all that can be kept of a weight, so DemiBold comes back from QtFormat as Bold.
  result.Bold = format.fontWeight() >= QFont::DemiBold;
  result.Italic = format.fontItalic();
  result.Underline = format.underlineStyle() != QTextCharFormat::NoUnderline;
  return result;
}

// The report's layout of a stored text: on the point device, no margin, `font` as the default.
// The document is filled before its layout is made, so that it is laid out once, at the width;
// the last few are kept, since a report measures a text in each pass and then draws it.
const QTextDocument& LaidOut(const std::string& stored, double width, const TFontDef& font) {
  // The reference stays good until the entry is dropped, which takes four misses without a hit on
  // it in between. Moving entries within `kept` does not move the documents.
  struct TLaidOut {
    std::string Stored;
    double Width;
    TFontDef Font;
    QPointer<QTextDocument> Document;  // a child of the application, so it never outlives it
  };
  constexpr size_t KKept = 4;
  static std::vector<TLaidOut> kept;
  for (auto at = kept.begin(); at != kept.end(); ++at) {
    if (at->Width == width && at->Font.Family == font.Family && at->Font.Size == font.Size &&
        at->Font.Bold == font.Bold && at->Font.Italic == font.Italic &&
        at->Font.Underline == font.Underline && at->Stored == stored && at->Document) {
      // With A B C D kept, a hit on C gives C A B D, so the last entry is the one unused for
      // longest.
      std::rotate(kept.begin(), at, at + 1);  // the latest first
      return *kept.front().Document;
    }
  }
  auto* document = new QTextDocument(QCoreApplication::instance());
  document->setUndoRedoEnabled(false);
  document->setDocumentMargin(0);
  document->setDefaultFont(QtFont(font));
  LoadStoredRichText(*document, stored);
  document->documentLayout()->setPaintDevice(const_cast<QImage*>(&PointDevice()));
  document->setTextWidth(width);
  if (kept.size() == KKept) {
    delete kept.back().Document.data();
    kept.pop_back();
  }
  kept.insert(kept.begin(), TLaidOut{stored, width, font, document});
  return *kept.front().Document;
}

}  // namespace

// A cleared document still has one empty block. The first paragraph formats that block instead of
// inserting one, which would leave a blank line on top.
void FillTextDocument(QTextDocument& target, const TRichDocument& source) {
  target.clear();
  QTextCursor cursor(&target);
  // One edit block: the layout runs once at its end, not after every paragraph.
  cursor.beginEditBlock();
  for (size_t i = 0; i < source.Paragraphs.size(); ++i) {
    const TRichParagraph& paragraph = source.Paragraphs[i];
    QTextBlockFormat block;
    block.setAlignment(QtAlignment(paragraph.Align));
    if (i == 0) {
      cursor.setBlockFormat(block);
    } else {
      // The empty character format keeps the new paragraph from inheriting the last run's font.
      cursor.insertBlock(block, QTextCharFormat());
    }
    for (const TRichRun& run : paragraph.Runs) {
      QString text = tvwidgets::TextToQString(run.Text);
      // insertText would start a new paragraph at a newline; a line separator breaks the line
      // within the paragraph.
      text.replace(QChar('\n'), QChar(QChar::LineSeparator));
      cursor.insertText(text, QtFormat(run.Format));
    }
  }
  cursor.endEditBlock();
}

// The reverse of FillTextDocument: one paragraph for each block, with images left out. The result
// has at least one paragraph, even if empty.
TRichDocument RichDocumentOf(const QTextDocument& document) {
  TRichDocument result;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    TRichParagraph paragraph{.Align = RichAlign(block.blockFormat().alignment())};
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const QTextFragment piece = fragment.fragment();
      if (!piece.isValid() || piece.charFormat().isImageFormat()) continue;
      QString text = piece.text();
      text.replace(QChar(QChar::LineSeparator), QChar('\n'));
      std::string bytes = tvwidgets::QStringToText(text);
      std::erase_if(bytes,
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t'; });
      AppendRun(paragraph, bytes, RichFormat(piece.charFormat()));
    }
    result.Paragraphs.push_back(std::move(paragraph));
  }
  if (result.Paragraphs.empty()) result.Paragraphs.emplace_back();
  return result;
}

void LoadStoredRichText(QTextDocument& target, std::string_view stored) {
  FillTextDocument(target, ReadStoredRichText(stored));
}

std::string StoredRichText(const QTextDocument& document) {
  return WriteRtf(RichDocumentOf(document));
}

double RichTextBlockHeight(const std::string& stored, double width, const TFontDef& font) {
  return LaidOut(stored, width, font).size().height();
}

// Text taller than the box is cut off at its edge. The clip is set after the translation, in the
// box's own coordinates, and is intersected with the caller's clip.
void DrawRichText(QPainter& painter, const QRectF& box, const std::string& stored, const TFontDef& font) {
  const QTextDocument& document = LaidOut(stored, box.width(), font);
  const QRectF clip(0, 0, box.width(), box.height());
  painter.save();
  painter.translate(box.topLeft());
  painter.setClipRect(clip, Qt::IntersectClip);
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = clip;
  // Text without a colour of its own takes this one, so the desktop's palette does not reach the
  // page.
  context.palette.setColor(QPalette::Text, Qt::black);
  document.documentLayout()->draw(&painter, context);
  painter.restore();
}

}  // namespace tvreport
