/*
 * Paints one card per record of a dataset model and maps points on the cards back to records and
 * rows. Data signals of the model and the setters of rows and options end in Relayout, which
 * measures the cards into FCardRects. Painting, hit testing and scrolling then read those
 * rectangles, which are in contents coordinates, shifted by the scroll bar's value to reach the
 * viewport. FFocused mirrors the model's current record, and FocusMoved announces its changes.
 * FImages keeps decoded pictures, because measuring and painting both ask for them.
 */
#include "platform/widgets/grid/grid_card_view.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/text.h"
#include "platform/image/image.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_image.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using gridparts::FitRect;
using gridparts::ToQImage;

namespace {

constexpr int KCardSpacing = 8;
constexpr int KCardPadding = 4;

}  // namespace

// ---- rows

TGridCardRow::TGridCardRow(TGridCardView& view, const QString& name, std::string fieldName)
    : FView(view), FFieldName(std::move(fieldName)) {
  setObjectName(name);
}

void TGridCardRow::SetKind(TKind kind) {
  FKind = kind;
  FView.ItemChanged();
}

// Looked up at each call, so a caption taken from the field follows a change of data source;
// CaptionWidth measures it afresh for the same reason.
QString TGridCardRow::Caption() const {
  if (!FCaption.isEmpty()) return FCaption;
  if (tvds::TDataSource* source = FView.DataSource())
    if (tvds::TDataSet* ds = source->DataSet())
      if (tvds::TField* field = ds->FindField(FFieldName)) return TextToQString(field->DisplayLabel());
  return objectName();
}

void TGridCardRow::SetCaption(const QString& caption) {
  FCaption = caption;
  FView.ItemChanged();
}

void TGridCardRow::SetCaptionVisible(bool visible) {
  FCaptionVisible = visible;
  FView.ItemChanged();
}

void TGridCardRow::SetVisible(bool visible) {
  FVisible = visible;
  FView.ItemChanged();
}

void TGridCardRow::SetMemoLines(int lines) {
  FMemoLines = std::max(1, lines);
  FView.ItemChanged();
}

void TGridCardRow::SetImageHeight(int pixels) {
  FImageHeight = std::max(0, pixels);
  FView.ItemChanged();
}

// ---- the view

TGridCardView::TGridCardView(const QString& name, QWidget* parent)
    : QAbstractScrollArea(parent), FName(name), FSource(std::make_unique<TDataSetModel>()) {
  setObjectName(name);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  TDataSetModel& source = *FSource;
  connect(&source, &QAbstractItemModel::modelReset, this, [this] { DataChanged(); });
  connect(&source, &QAbstractItemModel::layoutChanged, this, [this] { DataChanged(); });
  connect(&source, &QAbstractItemModel::rowsInserted, this, [this] { DataChanged(); });
  connect(&source, &QAbstractItemModel::rowsRemoved, this, [this] { DataChanged(); });
  connect(&source, &QAbstractItemModel::dataChanged, this, [this] { DataChanged(); });
  // The old card is read before FFocused is overwritten, since FocusMoved needs both to tell a
  // real move from a repeated report.
  source.OnCurrentRowChanged = [this](int row) {
    const int previous = FFocused;
    FFocused = row;
    FocusMoved(previous, row);
  };
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

TGridCardView::~TGridCardView() {
  // The callback goes first, so that a change of current row while the source is detached does not
  // run FocusMoved and the owner's handler on a view being destroyed.
  FSource->OnCurrentRowChanged = nullptr;
  FSource->SetDataSource(nullptr);
}

void TGridCardView::Guard(const std::function<void()>& body) const {
  TApplication::Instance().Guard(body);
}

tvds::TDataSource* TGridCardView::DataSource() const {
  return FSource->DataSource();
}

void TGridCardView::SetDataSource(tvds::TDataSource* source) {
  FSource->SetDataSource(source);
  ResolveColumns();
}

// The returned reference stays valid as more rows are added or moved, because the vector holds
// pointers and the row itself does not move.
TGridCardRow& TGridCardView::AddRow(const QString& name, const std::string& fieldName) {
  FRows.push_back(std::make_unique<TGridCardRow>(*this, name, fieldName));
  ResolveColumns();
  return *FRows.back();
}

TGridCardRow* TGridCardView::RowByName(const QString& name) const {
  for (const auto& row : FRows)
    if (row->objectName() == name) return row.get();
  return nullptr;
}

int TGridCardView::RowPosition(const TGridCardRow& row) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].get() == &row) return static_cast<int>(i);
  return -1;
}

void TGridCardView::MoveRow(TGridCardRow& row, int position) {
  const int from = RowPosition(row);
  if (from < 0) return;
  const int to = std::clamp(position, 0, RowCount() - 1);
  if (from == to) return;
  std::unique_ptr<TGridCardRow> moved = std::move(FRows[static_cast<size_t>(from)]);
  // The target index counts after the removal: with A, B, C, D, moving A to 2 first leaves B, C, D
  // and then gives B, C, A, D.
  FRows.erase(FRows.begin() + from);
  FRows.insert(FRows.begin() + to, std::move(moved));
  ItemChanged();
}

// Gives the model one column per distinct field. Two rows on the same field share a column, so a
// row's position is not its column number and SourceColumn must look it up by field name.
void TGridCardView::ResolveColumns() {
  std::vector<std::string> fields;
  for (const auto& row : FRows)
    if (std::none_of(fields.begin(), fields.end(),
                     [&](const std::string& f) { return tvds::SameText(f, row->FieldName()); }))
      fields.push_back(row->FieldName());
  // An empty list would mean every visible field.
  if (fields.empty()) fields.push_back("\x01");
  FSource->SetColumns(std::move(fields));
  DataChanged();
}

// Returns -1 when the model has no column for the row's field; DisplayText then gives an empty
// text and ImageEntry an empty image.
int TGridCardView::SourceColumn(const TGridCardRow& row) const {
  for (int c = 0; c < FSource->columnCount(); ++c)
    if (tvds::SameText(FSource->ColumnField(c)->FieldName(), row.FieldName())) return c;
  return -1;
}

// ---- options

void TGridCardView::SetCardWidth(int pixels) {
  // The smallest width is 2 * 4 + 20 = 28, which leaves 20 pixels between the paddings.
  FCardWidth = std::max(2 * KCardPadding + 20, pixels);
  ItemChanged();
}

void TGridCardView::SetFocusedCardOnly(bool on) {
  FFocusedOnly = on;
  Relayout();
}

void TGridCardView::SetCardAutoHeight(bool on, int fixedHeight) {
  FAutoHeight = on;
  // A height of 0 does not give empty cards: CardHeight uses the fixed height only when it is
  // above 0 and otherwise sums the rows.
  FFixedHeight = std::max(0, fixedHeight);
  ItemChanged();
}

void TGridCardView::SetScrollBars(bool on) {
  FScrollBars = on;
  const auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setVerticalScrollBarPolicy(policy);
  setHorizontalScrollBarPolicy(policy);
  Relayout();
}

int TGridCardView::CaptionWidth() const {
  int widest = FCaptionWidth;
  for (const auto& row : FRows)
    if (row->Visible() && row->CaptionVisible())
      widest = std::max(widest, fontMetrics().horizontalAdvance(row->Caption() + ":") + 8);
  // The values keep at least a third of the card.
  return std::min(widest, std::max(FCaptionWidth, (FCardWidth - 2 * KCardPadding) * 2 / 3));
}

void TGridCardView::SetCaptionWidth(int pixels) {
  FCaptionWidth = std::max(0, pixels);
  ItemChanged();
}

void TGridCardView::ItemChanged() {
  Relayout();
}

void TGridCardView::DataChanged() {
  // Images stay keyed by their bytes; only the cards that went are forgotten.
  std::erase_if(FImages, [&](const auto& entry) { return entry.first.first >= CardCount(); });
  // Taken over without FocusMoved, so this path raises no OnFocusedRecordChanged. It must precede
  // Relayout, which places the focused card when FFocusedOnly is set.
  FFocused = FSource->CurrentRow();
  Relayout();
}

// ---- cards

int TGridCardView::CardCount() const {
  return FSource->rowCount();
}

int TGridCardView::ValueWidth(const TGridCardRow& row) const {
  const int inner = FCardWidth - 2 * KCardPadding;
  // With the default widths and short captions this is 292 - 90 = 202. The lower bound of 1 keeps
  // the width positive when the captions take up the whole card.
  return std::max(1, row.CaptionVisible() ? inner - CaptionWidth() : inner);
}

const TGridCardView::TImageEntry& TGridCardView::ImageEntry(int card, const TGridCardRow& row) const {
  // The first request for a card and row creates a blank entry here. Done tells it from an entry
  // for an empty field, as both have empty Bytes.
  TImageEntry& entry = FImages[{card, &row}];
  const int column = SourceColumn(row);
  const QByteArray bytes =
      column < 0 ? QByteArray() : FSource->data(FSource->index(card, column), Qt::EditRole).toByteArray();
  // Decoded once per content: a damaged thumbnail is traced once, not at every paint.
  if (entry.Done && entry.Bytes == bytes) return entry;
  entry = {};
  // Done and Bytes are set before decoding, so that bytes which throw below still count as handled
  // and are not tried again.
  entry.Done = true;
  entry.Bytes = bytes;
  if (bytes.isEmpty()) return entry;
  try {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    entry.Image =
        ToQImage(tvimage::DecodeImage(std::span<const uint8_t>(data, static_cast<size_t>(bytes.size()))));
  } catch (const std::exception& error) {
    // A damaged thumbnail leaves its cell empty; the other cards still show.
    if (OnTrace)
      OnTrace(QStringToText(FName + ": the image of row " + row.objectName() + " of card " +
                            QString::number(card) + " did not decode: ") +
              error.what());
  }
  return entry;
}

QImage TGridCardView::Image(int card, const TGridCardRow& row) const {
  if (card < 0 || card >= CardCount() || row.Kind() != TGridCardRow::TKind::Image) return {};
  return ImageEntry(card, row).Image;
}

QString TGridCardView::DisplayText(int card, const TGridCardRow& row) const {
  const int column = SourceColumn(row);
  if (column < 0 || card < 0 || card >= CardCount() || row.Kind() == TGridCardRow::TKind::Image) return {};
  return FSource->data(FSource->index(card, column), Qt::DisplayRole).toString();
}

// Hidden rows measure 0, so CardHeight, CellRect and HitTest can add up the rows without testing
// visibility for the sum.
int TGridCardView::RowHeight(int card, const TGridCardRow& row) const {
  if (!row.Visible()) return 0;
  const int line = fontMetrics().height() + 2;
  switch (row.Kind()) {
    case TGridCardRow::TKind::Text:
      return line;
    case TGridCardRow::TKind::Memo:
      return line * row.MemoLines();
    case TGridCardRow::TKind::Image: {
      if (row.ImageHeight() > 0) return row.ImageHeight();
      const QImage image = Image(card, row);
      if (image.isNull()) return line;
      // The image is scaled down to the value width but not up: 400 x 300 in a width of 202 gives
      // 300 * 202 / 400 = 151, while 100 x 50 stays 50 tall, or one text line if that is taller.
      const int width = std::min(ValueWidth(row), image.width());
      return std::max(line, image.height() * width / std::max(1, image.width()));
    }
  }
  return line;
}

int TGridCardView::CardHeight(int card) const {
  if (!FAutoHeight && FFixedHeight > 0) return FFixedHeight;
  int height = 2 * KCardPadding;
  for (const auto& row : FRows) height += RowHeight(card, *row);
  return height;
}

void TGridCardView::Relayout() {
  // Cards flow left to right; a line is as tall as its tallest card.
  FCardRects.clear();
  const int cards = CardCount();
  const int width = std::max(viewport()->width(), FCardWidth + 2 * KCardSpacing);
  int x = KCardSpacing;
  int y = KCardSpacing;
  int lineHeight = 0;
  if (FFocusedOnly) {
    // Only the current record's card is measured and placed.
    FCardRects.assign(static_cast<size_t>(cards), QRect());
    if (FFocused >= 0 && FFocused < cards) {
      lineHeight = CardHeight(FFocused);
      FCardRects[static_cast<size_t>(FFocused)] = QRect(x, y, FCardWidth, lineHeight);
    }
  }
  for (int card = 0; card < cards && !FFocusedOnly; ++card) {
    // With 300 pixel cards in a 700 pixel viewport, the second card starts at 316 and ends, with
    // its spacing, at 624, which fits; the third would end at 932 and wraps. The first test keeps
    // a card at the start of a line from wrapping again.
    if (x > KCardSpacing && x + FCardWidth + KCardSpacing > width) {
      x = KCardSpacing;
      y += lineHeight + KCardSpacing;
      lineHeight = 0;
    }
    // An image row without a fixed height needs its decoded image here, so with automatic card
    // heights a layout decodes such images for cards outside the viewport too.
    const int height = CardHeight(card);
    FCardRects.emplace_back(x, y, FCardWidth, height);
    lineHeight = std::max(lineHeight, height);
    x += FCardWidth + KCardSpacing;
  }
  FContentsHeight = y + lineHeight + KCardSpacing;
  QScrollBar& bar = *verticalScrollBar();
  // Contents of 1000 pixels in a viewport of 400 give a range of 0 to 600; contents that fit give
  // 0 to 0.
  bar.setRange(0, std::max(0, FContentsHeight - viewport()->height()));
  bar.setPageStep(viewport()->height());
  bar.setSingleStep(fontMetrics().height() + 2);
  viewport()->update();
}

QRect TGridCardView::CardRect(int card) const {
  if (card < 0 || card >= static_cast<int>(FCardRects.size())) return {};
  return FCardRects[static_cast<size_t>(card)];
}

// Stacks the rows in the same order and with the same heights as HitTest. The two must change
// together, or clicks would land on a different row than the one painted.
QRect TGridCardView::CellRect(int card, const TGridCardRow& row) const {
  const QRect rect = CardRect(card);
  if (rect.isNull() || !row.Visible()) return {};
  int y = rect.y() + KCardPadding;
  for (const auto& r : FRows) {
    const int height = RowHeight(card, *r);
    if (r.get() == &row) {
      const int left = rect.x() + KCardPadding + (row.CaptionVisible() ? CaptionWidth() : 0);
      return QRect(left, y, ValueWidth(row), height);
    }
    y += height;
  }
  return {};
}

std::pair<int, TGridCardRow*> TGridCardView::HitTest(const QPoint& at) const {
  // A point at y 50 in the viewport with the bar at 200 is y 250 in the contents, where the card
  // rectangles lie.
  const QPoint point = at + QPoint(0, verticalScrollBar()->value());
  for (int card = 0; card < static_cast<int>(FCardRects.size()); ++card) {
    const QRect rect = FCardRects[static_cast<size_t>(card)];
    if (!rect.contains(point)) continue;
    int y = rect.y() + KCardPadding;
    for (const auto& row : FRows) {
      const int height = RowHeight(card, *row);
      // Only the height is compared, so a click on a caption counts as a click on its row.
      if (point.y() >= y && point.y() < y + height) return {card, row.get()};
      y += height;
    }
    // The point is in the padding or below the last row: the card can still be focused, but there
    // is no row to click.
    return {card, nullptr};
  }
  return {-1, nullptr};
}

int TGridCardView::FocusedCard() const {
  return FFocused;
}

void TGridCardView::SetFocusedCard(int card) {
  if (card < 0 || card >= CardCount() || card == FFocused) return;
  bool moved = false;
  // The dataset moves first and the focus follows only on success; moved starts false, so a move
  // that fails inside Guard leaves the focus where it was.
  Guard([&] { moved = FSource->SetCurrentRow(card); });
  if (!moved) return;
  // If the model has already reported the move through OnCurrentRowChanged, previous equals card
  // here and FocusMoved raises no second event.
  const int previous = FFocused;
  FFocused = card;
  MakeCardVisible(card);
  FocusMoved(previous, card);
}

void TGridCardView::FocusMoved(int previous, int card) {
  // With one card shown, a new focus means another card takes the place, so the layout is made
  // again before the handler runs and sees it.
  if (FFocusedOnly && previous != card) Relayout();
  viewport()->update();
  if (OnFocusedRecordChanged && previous != card)
    Guard([&] { OnFocusedRecordChanged(*this, previous, card); });
}

void TGridCardView::MakeCardVisible(int card) {
  const QRect rect = CardRect(card);
  if (rect.isNull()) return;
  QScrollBar& bar = *verticalScrollBar();
  // A card above the view is aligned to the top and one below it to the bottom, with the spacing
  // kept: a bottom of 899 in a viewport of 400 scrolls to 899 + 8 - 400 = 507. A card already in
  // view causes no scrolling.
  if (rect.top() < bar.value())
    bar.setValue(rect.top() - KCardSpacing);
  else if (rect.bottom() > bar.value() + viewport()->height())
    bar.setValue(rect.bottom() + KCardSpacing - viewport()->height());
}

void TGridCardView::ShowPopupMenu(const QPoint& at) {
  bool handled = false;
  if (OnPopupMenu) Guard([&] { OnPopupMenu(*this, handled); });
  // The menu is read after the handler, which may have replaced it. FPopupMenu is a QPointer, so
  // it is null if the menu's maker has deleted it.
  if (!handled && FPopupMenu) FPopupMenu->popup(at);
}

// ---- Qt events

void TGridCardView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // Shifts the painter so that the contents coordinates of CardRect and CellRect can be used
  // unchanged below.
  painter.translate(0, -verticalScrollBar()->value());
  const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
  const QPalette& colours = palette();
  for (int card = 0; card < static_cast<int>(FCardRects.size()); ++card) {
    const QRect rect = FCardRects[static_cast<size_t>(card)];
    if (!rect.intersects(visible)) continue;
    const bool focused = card == FFocused;
    painter.fillRect(rect, colours.color(QPalette::Base));
    painter.setPen(focused ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid));
    // QRect outlines drawn with a one pixel pen reach one pixel past the width and height, so the
    // rectangle is shrunk to keep the border inside the card.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.save();
    // Keeps the rows off the border and cuts those that run past the end of a card of fixed
    // height. The restore below lifts the clip before the next card is filled.
    painter.setClipRect(rect.adjusted(1, 1, -1, -1));
    for (const auto& row : FRows) {
      const QRect cell = CellRect(card, *row);
      if (cell.isEmpty()) continue;
      painter.setPen(colours.color(QPalette::Text));
      if (row->CaptionVisible())
        painter.drawText(QRect(rect.x() + KCardPadding, cell.y(), CaptionWidth(), cell.height()),
                         Qt::AlignLeft | Qt::AlignTop, row->Caption() + ":");
      if (row->Kind() == TGridCardRow::TKind::Image) {
        const QImage image = Image(card, *row);
        if (!image.isNull()) {
          // Never drawn larger than it is: a thumbnail keeps its sharpness.
          const QRect box(cell.topLeft(), QSize(std::min(cell.width(), image.width()),
                                                std::min(cell.height(), image.height())));
          const QRect fit = FitRect(image.size(), QRect(cell.x(), cell.y(), cell.width(), box.height()));
          painter.drawImage(fit, image);
        }
        continue;
      }
      const QString text = DisplayText(card, *row);
      if (row->Kind() == TGridCardRow::TKind::Memo) {
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        continue;
      }
      // A text row shows one line, cut to the cell.
      const QString line = text.section(QRegularExpression("[\\r\\n]"), 0, 0);
      painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop,
                       fontMetrics().elidedText(line, Qt::ElideRight, cell.width()));
    }
    painter.restore();
  }
}

void TGridCardView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The number of cards on a line and the scroll range both depend on the viewport's size.
  Relayout();
}

void TGridCardView::mousePressEvent(QMouseEvent* event) {
  const auto [card, row] = HitTest(event->position().toPoint());
  event->accept();
  if (card < 0) return;
  SetFocusedCard(card);
  // When the dataset refused to move, FFocused is still the old card and no click is raised, so
  // handlers find the clicked record current. Other buttons only focus the card.
  if (event->button() != Qt::LeftButton || !row || FFocused != card) return;
  if (OnCellClick) Guard([&] { OnCellClick(*this, card, *row); });
  // A click on an image row raises both events, OnCellClick first.
  if (row->Kind() == TGridCardRow::TKind::Image && OnImageClick)
    Guard([&] { OnImageClick(*this, card, *row); });
}

void TGridCardView::mouseReleaseEvent(QMouseEvent* event) {
  // Accepted so that Qt does not pass the release on to the parent widget.
  event->accept();
}

void TGridCardView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The card is not focused again here, because Qt delivers the first click's press before the
  // double click.
  const auto [card, row] = HitTest(event->position().toPoint());
  if (card < 0 || !row) return;
  bool handled = false;
  if (OnCellDblClick) Guard([&] { OnCellDblClick(*this, card, *row, handled); });
}

void TGridCardView::wheelEvent(QWheelEvent* event) {
  bool handled = false;
  // Qt gives the angle in eighths of a degree, so the usual wheel notch of 15 degrees arrives as
  // 120.
  if (OnMouseWheel) Guard([&] { OnMouseWheel(*this, event->angleDelta().y(), handled); });
  if (handled) {
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void TGridCardView::contextMenuEvent(QContextMenuEvent* event) {
  const int card = HitTest(event->pos()).first;
  // A click beside the cards leaves the focus alone but still opens the menu.
  if (card >= 0) SetFocusedCard(card);
  ShowPopupMenu(event->globalPos());
}

}  // namespace tvwidgets
