/*
 * Paints the program's small pictures in code with QPainter, so no image files are read here. The
 * shapes are laid out on a grid 24 units wide and high, and DrawPicture scales the painter so that
 * this grid fills the requested size. Draw then picks the shapes for the picture, built from the
 * small helpers above it, and DrawBadge paints the badge over the result. The painter's pen and
 * brush are the state shared by the helpers: what one leaves set applies to the next shape, and
 * later shapes cover earlier ones, so the order of calls matters. DrawAboutPicture works in pixels
 * instead and borrows just the house.
 */
#include "ui/shell/pictograms.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace tvui {

namespace {

// The palette of the pictures: a few clear colours on a dark outline.
const QColor KOutline(60, 60, 70);
const QColor KPaper(250, 250, 245);
const QColor KBlue(52, 120, 200);
const QColor KGreen(60, 160, 70);
const QColor KRed(205, 55, 50);
const QColor KGold(230, 180, 40);
const QColor KBrown(170, 110, 60);
const QColor KGrey(150, 155, 160);
const QColor KSky(150, 200, 240);

// Pen and brush stay set after the call, so several shapes can follow one Style. The width is in
// grid units and grows with the painter's scale: 1.2 becomes 2.4 pixels in a picture of 48.
void Style(QPainter& p, const QColor& fill, double width = 1.2) {
  p.setPen(QPen(KOutline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
}

// Replaces the pen but leaves the brush alone. A shape drawn after it needs Style again to get the
// dark outline back.
void Line(QPainter& p, double x1, double y1, double x2, double y2, const QColor& color, double width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

// Takes the pen and brush as they are. The last point is joined to the first, so callers don't
// repeat it.
void Polygon(QPainter& p, std::initializer_list<QPointF> points) {
  p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

// A grid point (a, b) of the house lands at (x + s * a, y + s * b), because the move is set before
// the scale and is not scaled itself. The save and restore keep both from reaching later shapes,
// and also give the caller back its pen and brush.
void House(QPainter& p, const QColor& wall, double x = 0, double y = 0, double s = 1) {
  p.save();
  p.translate(x, y);
  p.scale(s, s);
  Style(p, wall);
  p.drawRect(QRectF(5, 11, 14, 10));
  Style(p, KRed);
  // The roof's lower edge at y 12 lies below the wall's top at 11, so it must be painted after the
  // wall to hide that edge.
  Polygon(p, {{2.5, 12}, {12, 3}, {21.5, 12}});
  Style(p, KBrown);
  p.drawRect(QRectF(10, 15, 4, 6));
  p.restore();
}

void Person(QPainter& p, const QColor& body, double x = 0, double y = 0, double s = 1) {
  p.save();
  p.translate(x, y);
  p.scale(s, s);
  Style(p, body);
  QPainterPath torso;
  torso.moveTo(4, 22);
  // The curve does not reach its control points: at the middle it is at (22 + 3 * 14 + 3 * 14 +
  // 22) / 8 = 16, which leaves the shoulders clear of the head, whose lower edge is at 12.
  torso.cubicTo(4, 14, 20, 14, 20, 22);
  torso.closeSubpath();
  p.drawPath(torso);
  Style(p, QColor(245, 205, 170));
  p.drawEllipse(QRectF(7.5, 3, 9, 9));
  p.restore();
}

// The cut corner is 4 units whatever the sheet's size, so w and h must stay above 4; the smallest
// sheet drawn here is 10 by 9. The paper fill stays set afterwards.
void Sheet(QPainter& p, double x = 5, double y = 2, double w = 14, double h = 20) {
  Style(p, KPaper);
  Polygon(p, {{x, y}, {x + w - 4, y}, {x + w, y + 4}, {x + w, y + h}, {x, y + h}});
}

// The y is that of the first line and the others follow downwards: from y 8 with count 3 and the
// default gap they lie at 8, 11 and 14. A count of 0 draws nothing. The pen is left grey.
void TextLines(QPainter& p, double x, double y, double w, int count, double gap = 3) {
  for (int i = 0; i < count; ++i) Line(p, x, y + i * gap, x + w, y + i * gap, KGrey, 1.2);
}

void Coin(QPainter& p, double cx, double cy, double r, const QColor& fill) {
  Style(p, fill);
  p.drawEllipse(QPointF(cx, cy), r, r);
  p.setPen(QPen(KOutline, 1.0));
  QFont font("Sans Serif");
  // The size is set in pixels so that it follows the painter's scale and not the screen's
  // resolution. The fraction is cut off, so a radius of 5.5 gives 8; a radius below 0.67 would
  // give 0, which Qt does not accept as a font size.
  font.setPixelSize(static_cast<int>(r * 1.5));
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRectF(cx - r, cy - r, 2 * r, 2 * r), Qt::AlignCenter, "$");
}

// The tick fills a box 12 * s wide and 9 * s high with its top left at (x, y). With (8, 9) and s
// 0.7 it runs from (8, 12.5) through (10.8, 15.3) to (16.4, 9). The line width is not scaled by s,
// so small ticks are given a thinner one.
void Tick(QPainter& p, double x, double y, double s, const QColor& color, double width = 3) {
  QPainterPath path;
  path.moveTo(x, y + 5 * s);
  path.lineTo(x + 4 * s, y + 9 * s);
  path.lineTo(x + 12 * s, y);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // An open path is filled as if it were closed, so a brush left by the shape before would fill
  // the angle of the tick.
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// Here s is the side of the square in grid units, not a factor as in Tick.
void Cross(QPainter& p, double x, double y, double s, const QColor& color, double width = 3) {
  Line(p, x, y, x + s, y + s, color, width);
  Line(p, x + s, y, x, y + s, color, width);
}

// The day cells start at x 5, 9, 13 and 17 and at y 11, 14.3 and 17.6, so the last one ends at
// (19.4, 19.6), inside the page that ends at 21. On return there is no pen and the brush is grey:
// whatever is drawn on top must set its own.
void Calendar(QPainter& p, const QColor& head) {
  Style(p, KPaper);
  p.drawRect(QRectF(3, 4, 18, 17));
  Style(p, head);
  p.drawRect(QRectF(3, 4, 18, 5));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      p.setPen(Qt::NoPen);
      p.setBrush(KGrey);
      p.drawRect(QRectF(5 + col * 4, 11 + row * 3.3, 2.4, 2));
    }
}

void Clipboard(QPainter& p) {
  Style(p, KBrown);
  p.drawRoundedRect(QRectF(4, 3, 16, 19), 1.5, 1.5);
  Style(p, KPaper);
  p.drawRect(QRectF(6, 6, 12, 14));
  // The clip comes last because it overlaps the top edge of the board and must cover it.
  Style(p, KGrey);
  p.drawRect(QRectF(9, 2, 6, 3));
}

void Envelope(QPainter& p) {
  Style(p, KPaper);
  p.drawRect(QRectF(2, 6, 20, 13));
  // Removes the paper fill but keeps the outline pen, so the flap shows as two strokes.
  p.setBrush(Qt::NoBrush);
  QPainterPath flap;
  flap.moveTo(2, 6);
  flap.lineTo(12, 14);
  flap.lineTo(22, 6);
  p.drawPath(flap);
}

void Disk(QPainter& p, const QColor& body) {
  Style(p, body);
  Polygon(p, {{3, 3}, {18, 3}, {21, 6}, {21, 21}, {3, 21}});
  Style(p, KPaper);
  p.drawRect(QRectF(7, 3, 9, 6));
  Style(p, KGrey);
  p.drawRect(QRectF(6, 13, 12, 8));
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color) {
  Line(p, from.x(), from.y(), to.x(), to.y(), color, 2.5);
  // The head's two rear corners lie 4.5 units back from the tip, turned 0.6 radians to either side
  // of the shaft. For a shaft from (12, 12) to (22.5, 12) the angle is 0 and they fall near (18.8,
  // 14.5) and (18.8, 9.5). Using atan2 keeps this right for vertical shafts and for those pointing
  // left.
  const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
  const double a = 4.5;
  QPointF left(to.x() - a * std::cos(angle - 0.6), to.y() - a * std::sin(angle - 0.6));
  QPointF right(to.x() - a * std::cos(angle + 0.6), to.y() - a * std::sin(angle + 0.6));
  p.setPen(QPen(color, 1));
  p.setBrush(color);
  Polygon(p, {to, left, right});
}

void CircleArrows(QPainter& p, const QColor& color) {
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The arcs
  // cover 30 to 180 and 210 to 360 degrees; the heads below sit in the two gaps, the right one
  // pointing down and the left one up, so the turn reads as clockwise. Moving an arc means moving
  // its head.
  p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
  p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
  p.setPen(QPen(color, 1));
  p.setBrush(color);
  Polygon(p, {{19.5, 13}, {22.5, 8}, {16.5, 8.5}});
  Polygon(p, {{4.5, 11}, {1.5, 16}, {7.5, 15.5}});
}

// The half arc ends at y 8.5, and the legs carry it down to the body's top at 11. When open, the
// shackle is shifted 3.5 units to the right: its one leg, at x 20, passes beside the body, which
// ends at 19, and its left end hangs free. The body is painted afterwards and covers the ends of
// the legs.
void Padlock(QPainter& p, bool open) {
  p.setPen(QPen(KGrey, 2.5));
  p.setBrush(Qt::NoBrush);
  if (open)
    p.drawArc(QRectF(11, 3, 9, 11), 0, 180 * 16);
  else
    p.drawArc(QRectF(7.5, 3, 9, 11), 0, 180 * 16);
  if (!open) {
    Line(p, 7.5, 8.5, 7.5, 11, KGrey, 2.5);
    Line(p, 16.5, 8.5, 16.5, 11, KGrey, 2.5);
  } else {
    Line(p, 20, 8.5, 20, 11, KGrey, 2.5);
  }
  Style(p, KGold);
  p.drawRoundedRect(QRectF(5, 11, 14, 10), 1.5, 1.5);
  Style(p, KOutline);
  p.drawEllipse(QPointF(12, 15.5), 1.2, 1.2);
}

void Letter(QPainter& p, const QString& text, const QColor& fill, const QColor& ink = Qt::white) {
  Style(p, fill);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  QFont font("Sans Serif");
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  // Text is drawn with the pen, which Style has set to the outline colour, so the ink must be set
  // after it.
  p.setPen(ink);
  p.drawText(QRectF(2.5, 2.5, 19, 19), Qt::AlignCenter, text);
}

void Octagon(QPainter& p, const QColor& fill) {
  Style(p, fill);
  Polygon(p, {{8, 2.5}, {16, 2.5}, {21.5, 8}, {21.5, 16}, {16, 21.5}, {8, 21.5}, {2.5, 16}, {2.5, 8}});
}

// Expects a painter already scaled to the 24 unit grid. There is no default case: a value without
// a case of its own draws nothing and leaves the picture transparent.
void Draw(QPainter& p, TPicture picture) {
  switch (picture) {
    case TPicture::Property:
      House(p, KPaper);
      break;
    case TPicture::Tenant:
      Person(p, KBlue);
      break;
    case TPicture::Owner:
      Person(p, KGold);
      // Half size at (12, 12) puts the roof's tip at 12 + 0.5 * 12 = 18 and 12 + 0.5 * 3 = 13.5,
      // in the lower right corner over the person.
      House(p, KPaper, 12, 12, 0.5);
      break;
    case TPicture::Income:
      Coin(p, 12, 12, 9, KGold);
      Arrow(p, {2, 3}, {8, 9}, KGreen);
      break;
    case TPicture::Expense:
      Sheet(p);
      TextLines(p, 8, 8, 8, 3);
      Coin(p, 16, 17, 5.5, KRed);
      break;
    case TPicture::Inspection:
      Clipboard(p);
      Tick(p, 8, 9, 0.7, KGreen, 2.5);
      TextLines(p, 8, 17, 8, 1);
      break;
    case TPicture::Contact:
      Style(p, KPaper);
      p.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
      // At half size the figure spans x 5 to 13, clear of the text lines that start at 15.
      Person(p, KBlue, 3, 6, 0.5);
      TextLines(p, 15, 9, 5, 3, 2.8);
      break;
    case TPicture::Planner:
      Calendar(p, KBlue);
      break;
    case TPicture::RecycleBin:
      Style(p, KGrey);
      Polygon(p, {{5, 7}, {19, 7}, {17.5, 22}, {6.5, 22}});
      p.drawRect(QRectF(3.5, 4.5, 17, 2.5));
      Line(p, 9.5, 10, 9.5, 19.5, KPaper, 1.2);
      Line(p, 14.5, 10, 14.5, 19.5, KPaper, 1.2);
      break;
    case TPicture::Bank:
      Style(p, KPaper);
      Polygon(p, {{2, 9}, {12, 2.5}, {22, 9}});
      p.drawRect(QRectF(3, 19, 18, 2.5));
      for (double x : {5.0, 10.5, 16.0}) p.drawRect(QRectF(x, 10, 3, 9));
      break;
    case TPicture::Photo:
      Style(p, KGrey);
      p.drawRoundedRect(QRectF(2, 7, 20, 14), 2, 2);
      p.drawRect(QRectF(8, 4, 8, 3));
      Style(p, KSky);
      p.drawEllipse(QPointF(12, 14), 4.5, 4.5);
      break;
    case TPicture::Notes:
      Style(p, QColor(255, 240, 140));
      Polygon(p, {{4, 3}, {20, 3}, {20, 16}, {15, 21}, {4, 21}});
      TextLines(p, 7, 8, 10, 3, 3.5);
      break;
    case TPicture::Log:
      Sheet(p);
      TextLines(p, 8, 7, 8, 4, 3.2);
      Line(p, 6.5, 7, 6.5, 17, KBlue, 1.5);
      break;
    case TPicture::Report:
      Sheet(p);
      Style(p, KBlue);
      // The rectangles take a top and a height, so both must change together to keep the bars on
      // one base line: 13 + 6, 10 + 9 and 15 + 4 all give 19.
      p.drawRect(QRectF(8, 13, 2.5, 6));
      Style(p, KGreen);
      p.drawRect(QRectF(11, 10, 2.5, 9));
      Style(p, KGold);
      p.drawRect(QRectF(14, 15, 2.5, 4));
      TextLines(p, 8, 6, 6, 1);
      break;
    case TPicture::Print:
      Sheet(p, 7, 2, 10, 9);
      Style(p, KGrey);
      p.drawRoundedRect(QRectF(2, 10, 20, 9), 2, 2);
      Style(p, KPaper);
      // Painted after the printer's body, so this sheet appears in front of it, while the body
      // hides the lower edge of the one above.
      p.drawRect(QRectF(6, 16, 12, 6));
      TextLines(p, 8, 18.5, 8, 1);
      break;
    case TPicture::Email:
      Envelope(p);
      break;
    case TPicture::NewFile:
      Sheet(p);
      Style(p, KGold);
      p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
      break;
    case TPicture::Open:
      Style(p, KGold);
      Polygon(p, {{2, 6}, {9, 6}, {11, 8}, {20, 8}, {20, 20}, {2, 20}});
      Style(p, QColor(250, 215, 100));
      Polygon(p, {{5, 11}, {23, 11}, {20, 20}, {2, 20}});
      break;
    case TPicture::Server:
      Style(p, KGrey);
      p.drawRect(QRectF(5, 2, 14, 20));
      for (double y : {6.0, 11.0, 16.0}) Line(p, 7.5, y, 16.5, y, KOutline, 1.2);
      Style(p, KGreen);
      p.drawEllipse(QPointF(15.5, 19.5), 1, 1);
      break;
    case TPicture::Backup:
      Disk(p, KBlue);
      break;
    case TPicture::Restore:
      Disk(p, KBlue);
      Arrow(p, {22, 12}, {13, 20}, KGreen);
      break;
    case TPicture::Repair: {
      p.save();
      // With the origin at the centre of the grid the spanner can be drawn upright and turned as a
      // whole; without the move it would swing around the top left corner.
      p.translate(12, 12);
      p.rotate(45);
      Style(p, KGrey);
      p.drawRect(QRectF(-2, -2, 4, 11));
      p.drawEllipse(QPointF(0, -5), 5, 5);
      // The jaw is white paint over the round head, not a hole, so it stays white on a dark
      // background too.
      Style(p, Qt::white);
      p.drawRect(QRectF(-1.5, -11, 3, 5));
      p.restore();
      break;
    }
    case TPicture::Lock:
      Padlock(p, false);
      break;
    case TPicture::Unlock:
      Padlock(p, true);
      break;
    case TPicture::Calculator:
      Style(p, KGrey);
      p.drawRoundedRect(QRectF(4, 2, 16, 20), 2, 2);
      Style(p, QColor(200, 230, 200));
      p.drawRect(QRectF(6.5, 4.5, 11, 5));
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
          // The thinner outline keeps the keys apart: columns are 4 units apart and keys 2.8 wide,
          // leaving 1.2, which outlines of the default width would fill.
          Style(p, row == 2 && col == 2 ? KRed : KPaper, 0.8);
          p.drawRect(QRectF(6.5 + col * 4, 11.5 + row * 3.5, 2.8, 2.5));
        }
      break;
    case TPicture::Recurring:
      CircleArrows(p, KBlue);
      break;
    case TPicture::Invoice:
      Sheet(p);
      TextLines(p, 8, 7, 8, 2);
      Coin(p, 12, 16, 4, KGold);
      break;
    case TPicture::Receipt:
      Style(p, KPaper);
      Polygon(p, {{6, 2}, {18, 2}, {18, 20}, {16, 22}, {14, 20}, {12, 22}, {10, 20}, {8, 22}, {6, 20}});
      TextLines(p, 8.5, 6, 7, 3);
      Tick(p, 9, 14, 0.5, KGreen, 2);
      break;
    case TPicture::Cheque:
      Style(p, QColor(220, 235, 250));
      p.drawRect(QRectF(1.5, 6, 21, 12));
      TextLines(p, 4, 10, 10, 2, 4);
      Cross(p, 15, 8, 6, KRed, 2.5);
      break;
    case TPicture::LateFee:
      Style(p, KPaper);
      p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      Line(p, 12, 12, 12, 6, KOutline, 2);
      Line(p, 12, 12, 16, 14, KOutline, 2);
      Coin(p, 18, 18, 4.5, KRed);
      break;
    case TPicture::Paid:
      Coin(p, 10, 12, 8, KGold);
      Tick(p, 10, 12, 0.9, KGreen, 3);
      break;
    case TPicture::RentRate:
      Sheet(p, 3, 3, 18, 18);
      for (int row = 0; row < 3; ++row) {
        TextLines(p, 6, 8 + row * 4, 5, 1);
        Line(p, 13, 8 + row * 4, 18, 8 + row * 4, KGreen, 1.5);
      }
      break;
    case TPicture::Assets:
      Style(p, KBrown);
      p.drawRect(QRectF(4, 10, 16, 7));
      p.drawRect(QRectF(4, 4, 3, 13));
      Line(p, 6, 17, 6, 21, KOutline, 2);
      Line(p, 18, 17, 18, 21, KOutline, 2);
      break;
    case TPicture::Dimensions:
      p.save();
      p.translate(12, 12);
      p.rotate(-35);
      Style(p, KGold);
      p.drawRect(QRectF(-11, -3.5, 22, 7));
      // Odd positions get a mark 3 units long and even ones 4, so the marks alternate from -9 to
      // 9. A negative odd i gives -1 for i % 2, which still counts as true.
      for (int i = -9; i <= 9; i += 3) Line(p, i, -3.5, i, i % 2 ? -0.5 : 0.5, KOutline, 1);
      p.restore();
      break;
    case TPicture::ProRata:
      Style(p, KBlue);
      p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      Style(p, KGold);
      // Starts at twelve o'clock and runs 120 degrees counterclockwise, a third of the disc.
      p.drawPie(QRectF(2.5, 2.5, 19, 19), 90 * 16, 120 * 16);
      break;
    case TPicture::SelectAll:
      Style(p, KPaper);
      p.drawRect(QRectF(4, 4, 16, 16));
      Tick(p, 6, 7, 1.0, KGreen, 3);
      break;
    case TPicture::SelectNone:
      Style(p, KPaper);
      p.drawRect(QRectF(4, 4, 16, 16));
      break;
    case TPicture::Active:
      Person(p, KGreen);
      break;
    case TPicture::Options: {
      Style(p, KGrey);
      QPainterPath gear;
      for (int i = 0; i < 8; ++i) {
        // Saving and restoring within the loop makes every turn start from the upright position;
        // otherwise the angles would add up to 0, 45, 135 and so on.
        p.save();
        p.translate(12, 12);
        p.rotate(i * 45);
        p.drawRect(QRectF(-2, -10.5, 4, 5));
        p.restore();
      }
      // The teeth reach from 5.5 to 10.5 units from the centre. This disc of radius 7 must come
      // after them to cover their inner ends.
      p.drawEllipse(QPointF(12, 12), 7, 7);
      Style(p, Qt::white);
      p.drawEllipse(QPointF(12, 12), 2.8, 2.8);
      break;
    }
    case TPicture::Help:
      Letter(p, "?", KBlue);
      break;
    case TPicture::About:
      Letter(p, "i", KBlue);
      break;
    case TPicture::Welcome:
      House(p, KPaper);
      Style(p, KGold);
      Polygon(p, {{19, 1},
                  {20.2, 4.2},
                  {23.5, 4.5},
                  {21, 6.5},
                  {21.8, 10},
                  {19, 8},
                  {16.2, 10},
                  {17, 6.5},
                  {14.5, 4.5},
                  {17.8, 4.2}});
      break;
    case TPicture::Exit:
      Style(p, KBrown);
      p.drawRect(QRectF(3, 2, 11, 20));
      Style(p, KGold);
      p.drawEllipse(QPointF(11.5, 12), 1, 1);
      Arrow(p, {12, 12}, {22.5, 12}, KRed);
      break;
    case TPicture::Cut:
      Style(p, Qt::white, 1.6);
      p.drawEllipse(QPointF(7, 18), 3, 3);
      p.drawEllipse(QPointF(17, 18), 3, 3);
      Line(p, 8.5, 15.5, 16, 3, KGrey, 2);
      Line(p, 15.5, 15.5, 8, 3, KGrey, 2);
      break;
    case TPicture::Copy:
      Sheet(p, 3, 2, 12, 15);
      // The second sheet must follow the first to lie on top of it; the text lines then go on the
      // front sheet.
      Sheet(p, 9, 7, 12, 15);
      TextLines(p, 11.5, 12, 7, 3);
      break;
    case TPicture::Paste:
      Clipboard(p);
      Sheet(p, 10, 10, 11, 12);
      break;
    case TPicture::Ok:
    case TPicture::Yes:
      Tick(p, 4, 5, 1.35, KGreen, 3.5);
      break;
    case TPicture::Cancel:
      Cross(p, 5, 5, 14, KRed, 3.5);
      break;
    case TPicture::No:
      Style(p, KRed);
      p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      Cross(p, 8, 8, 8, Qt::white, 3);
      break;
    case TPicture::Close:
      Style(p, KBrown);
      p.drawRect(QRectF(6, 2, 12, 20));
      Style(p, KGold);
      p.drawEllipse(QPointF(15.5, 12), 1.2, 1.2);
      break;
    case TPicture::Abort:
      Octagon(p, KRed);
      Line(p, 7, 12, 17, 12, Qt::white, 3);
      break;
    case TPicture::Retry:
      CircleArrows(p, KGreen);
      break;
    case TPicture::Ignore:
      Arrow(p, {3, 16}, {21, 16}, KBlue);
      // Arrow leaves a pen 1 unit wide for its head, so the width is set again for the arc, which
      // spans 20 to 160 degrees above the arrow.
      p.setPen(QPen(KBlue, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(4, 5, 16, 16), 20 * 16, 140 * 16);
      break;
    case TPicture::All:
      Tick(p, 2, 6, 0.9, KGreen, 3);
      Tick(p, 10, 10, 0.9, KGreen, 3);
      break;
    case TPicture::Event:
      Calendar(p, KGreen);
      break;
    case TPicture::RentDue:
      Calendar(p, KGold);
      Coin(p, 17, 17, 5, KGold);
      break;
    case TPicture::RentUnpaid:
      Calendar(p, KRed);
      Coin(p, 17, 17, 5, KRed);
      break;
    case TPicture::RentReview:
      Calendar(p, KBlue);
      Style(p, KSky, 1.8);
      p.drawEllipse(QPointF(15, 15), 4, 4);
      // The handle starts about 4.2 units from the lens's centre, just at the rim of radius 4, so
      // it does not cross the glass.
      Line(p, 18, 18, 22, 22, KOutline, 2.5);
      break;
    case TPicture::InspectionDue:
      Clipboard(p);
      Tick(p, 8, 10, 0.7, KGold, 2.5);
      break;
    case TPicture::TenancyEnd:
      Person(p, KGrey);
      Cross(p, 15, 2, 7, KRed, 2.5);
      break;
    case TPicture::Tip:
      Style(p, QColor(255, 230, 90));
      p.drawEllipse(QRectF(5, 2, 14, 14));
      Style(p, KGrey);
      p.drawRect(QRectF(9, 15.5, 6, 5));
      Line(p, 9.5, 18, 14.5, 18, KOutline, 1);
      break;
    case TPicture::Filter:
      Style(p, KSky);
      Polygon(p, {{3, 4}, {21, 4}, {14, 12}, {14, 20}, {10, 22}, {10, 12}});
      break;
    case TPicture::Refresh:
      CircleArrows(p, KBlue);
      break;
  }
}

// Must run after Draw, on the same scaled painter, as it covers the lower right of the picture.
void DrawBadge(QPainter& p, TBadge badge) {
  // Leaves before any painting; the None case in the switch below is therefore not reached.
  if (badge == TBadge::None) return;
  // A round badge, white-ringed, so it stands out on any picture.
  const QColor fill = badge == TBadge::Add ? KGreen : badge == TBadge::Delete ? KRed : KGold;
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(fill);
  // The disc spans 12.5 to 23.5 and the ring adds 0.6 outside it, so there is no room to enlarge
  // the badge or move it further into the corner.
  p.drawEllipse(QPointF(18, 18), 5.5, 5.5);
  switch (badge) {
    case TBadge::Add:
      Line(p, 18, 14.8, 18, 21.2, Qt::white, 2.2);
      Line(p, 14.8, 18, 21.2, 18, Qt::white, 2.2);
      break;
    case TBadge::Delete:
      Cross(p, 15.6, 15.6, 4.8, Qt::white, 2.2);
      break;
    case TBadge::Edit:
      Line(p, 15.5, 20.5, 20.5, 15.5, KOutline, 2.2);
      // A short white stroke over the lower left end of the dark one gives the pencil its tip.
      Line(p, 15.2, 20.8, 15.8, 20.2, Qt::white, 1.2);
      break;
    case TBadge::None:
      break;
  }
}

}  // namespace

// The size is the side in pixels and must be positive: with 0 the pixmap is null and nothing can
// be painted on it.
QPixmap DrawPicture(TPicture picture, TBadge badge, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's content is undefined, and it may not be filled while a painter is active on it,
  // so this comes before the painter is made.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Size 48 gives a factor of 2, so the grid's centre (12, 12) falls on pixel (24, 24). The
  // divisor is a double because whole numbers would give 0 for any size below 24.
  painter.scale(size / 24.0, size / 24.0);
  Draw(painter, picture);
  DrawBadge(painter, badge);
  return pixmap;
}

// Positions are fractions of the width and height, so the picture adapts to both. No transparent
// fill is needed, since the sky covers the whole pixmap first.
QPixmap DrawAboutPicture(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(190, 220, 245));
  p.fillRect(pixmap.rect(), sky);
  p.fillRect(QRectF(0, height * 0.82, width, height * 0.18), QColor(110, 170, 90));
  const double unit = height / 75.0;
  // The house's floor is at grid y 21, so taking 21 units off the ground line stands it there: for
  // a height of 150 the unit is 2, the offset is 123 - 42 = 81 and the floor is at 81 + 42 = 123.
  // The houses are 17 units apart but 19 wide at the roof, so each next one overlaps the one
  // before. The third stays inside the picture when the width is about twice the height or more.
  for (int i = 0; i < 3; ++i) House(p, KPaper, width * 0.62 + i * 17 * unit, height * 0.82 - 21 * unit, unit);
  QFont font("Sans Serif");
  font.setPixelSize(static_cast<int>(height * 0.28));
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRectF(width * 0.05, height * 0.08, width * 0.9, height * 0.4), Qt::AlignLeft | Qt::AlignVCenter,
             "Tenvora");
  // The painter holds its own copy of the font, so the changed size and weight take effect with
  // the setFont below. The fraction is cut off here too: a height under 12 would give a size of 0.
  font.setPixelSize(static_cast<int>(height * 0.085));
  font.setBold(false);
  p.setFont(font);
  p.drawText(QRectF(width * 0.05, height * 0.46, width * 0.9, height * 0.2), Qt::AlignLeft | Qt::AlignVCenter,
             "Rental property manager");
  return pixmap;
}

}  // namespace tvui
