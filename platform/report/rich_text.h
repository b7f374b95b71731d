#pragma once
// The layout texts in Qt: a TRichDocument (platform/report/rtf/) to and from a QTextDocument, the
// stored text of a document as the layout pages keep it, and a rich-text block of a report measured
// and drawn at a width.
//
// Mapping: a paragraph is a block with its alignment; a run is a fragment whose format sets only
// what the run sets (family, point size = half points / 2, bold, italic, underline); a line break
// is U+2028. Back from Qt: alignment left unless centred, right or justified; bold from a weight of
// DemiBold or more; underline of any style; sizes rounded to half points; images and control
// characters are left out (the stored subset holds neither). Text crosses through the 1252 pair of
// platform/widgets/text_bridge.h.
//
// Measuring and drawing lay the text out on the 72 dpi device of text_metrics.h, without document
// margin, with `font` for what the runs leave unset: heights and boxes are in points.
//
// Errors: RichDocumentOf and StoredRichText raise tvwidgets::ETextNotRepresentable for a character
// without a 1252 form. Damaged stored texts are read as far as they go (rtf_reader.h).
// Needs a QGuiApplication; not thread-safe (Qt's text layout).

#include <QRectF>
#include <string>
#include <string_view>

#include "platform/report/report_template.h"
#include "platform/report/rtf/rich_document.h"

class QPainter;
class QTextDocument;

namespace tvreport {

// Replaces the content of `target`.
void FillTextDocument(QTextDocument& target, const TRichDocument& source);
TRichDocument RichDocumentOf(const QTextDocument& document);

// A stored layout text (RTF, plain text or empty) into `target`.
void LoadStoredRichText(QTextDocument& target, std::string_view stored);
// The text to store for `document`: its RTF with no leading or trailing blanks or line breaks, or
// the empty text when it holds no character.
std::string StoredRichText(const QTextDocument& document);

// The height in points of a stored text laid out `width` points wide; the report engine's
// RichTextHeight.
double RichTextBlockHeight(const std::string& stored, double width, const TFontDef& font);

// Draws a stored text into `box` (in the painter's units, taken as points), clipped to it, in black.
void DrawRichText(QPainter& painter, const QRectF& box, const std::string& stored, const TFontDef& font);

}  // namespace tvreport
