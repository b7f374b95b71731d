#pragma once
// TGridCardView: a card view of a grid: one card per record of its data source, each card a
// column of rows, one per field (TGridCardRow), with or without its caption. Cards have a given
// width and flow left to right, wrapping at the view's width; the view scrolls down.
//
// - Row kinds: text (one line), memo (a number of lines) and image (JPEG or other bytes the image
//   layer decodes, drawn to fit the cell keeping its proportions). Bytes that do not decode leave
//   the cell empty: OnTrace gets a line naming the view, the row and the card, once per cell, and
//   the view goes on (no error box).
// - Card height: automatic (the sum of its rows: an image row as tall as its image at the cell's
//   width, or its fixed height) or fixed.
// - The focused card follows the dataset's current record both ways (a click moves the dataset).
//   With FocusedCardOnly the view shows that card alone (the others have no place).
// - Events: a click on a row (OnCellClick, OnImageClick on an image row), a double click
//   (OnCellDblClick, with a handled flag), the wheel (OnMouseWheel, handled: no scroll), and the
//   pop-up menu on a right click after the card is focused (OnPopupMenu may rebuild or stop it).
//
// Decoded images are kept with the bytes they came from, and decoded again when those change. Every event
// runs in the application's guard. The data source must outlive the binding. GUI thread only.

#include <QAbstractScrollArea>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvds {
class TDataSource;
}  // namespace tvds

namespace tvwidgets {

class TDataSetModel;
class TGridCardView;

class TGridCardRow : public QObject {
 public:
  enum class TKind { Text, Memo, Image };

  TGridCardRow(TGridCardView& view, const QString& name, std::string fieldName);

  TGridCardView& View() const { return FView; }
  const std::string& FieldName() const { return FFieldName; }
  TKind Kind() const { return FKind; }
  void SetKind(TKind kind);
  // The caption given, else the field's display label, else the object name.
  QString Caption() const;
  void SetCaption(const QString& caption);
  bool CaptionVisible() const { return FCaptionVisible; }
  void SetCaptionVisible(bool visible);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  // Memo rows: the lines shown (at least 1).
  int MemoLines() const { return FMemoLines; }
  void SetMemoLines(int lines);
  // Image rows: a fixed height in pixels; 0: the image's height at the cell's width.
  int ImageHeight() const { return FImageHeight; }
  void SetImageHeight(int pixels);

 private:
  TGridCardView& FView;
  std::string FFieldName;
  TKind FKind = TKind::Text;
  QString FCaption;
  bool FCaptionVisible = true;
  bool FVisible = true;
  int FMemoLines = 3;
  int FImageHeight = 0;
};

class TGridCardView : public QAbstractScrollArea {
 public:
  explicit TGridCardView(const QString& name, QWidget* parent = nullptr);
  ~TGridCardView() override;

  tvds::TDataSource* DataSource() const;
  void SetDataSource(tvds::TDataSource* source);
  TDataSetModel& SourceModel() const { return *FSource; }

  // ---- rows
  TGridCardRow& AddRow(const QString& name, const std::string& fieldName);
  int RowCount() const { return static_cast<int>(FRows.size()); }
  TGridCardRow& Row(int index) const { return *FRows.at(static_cast<size_t>(index)); }
  TGridCardRow* RowByName(const QString& name) const;
  // The row's place among the rows (0 topmost); MoveRow puts it at `position` (clamped).
  int RowPosition(const TGridCardRow& row) const;
  void MoveRow(TGridCardRow& row, int position);

  // ---- options
  int CardWidth() const { return FCardWidth; }
  void SetCardWidth(int pixels);
  bool CardAutoHeight() const { return FAutoHeight; }
  // Off: every card is `fixedHeight` pixels tall.
  void SetCardAutoHeight(bool on, int fixedHeight = 0);
  // One card only: the current record's, at the top left (a details card of a master row).
  bool FocusedCardOnly() const { return FFocusedOnly; }
  void SetFocusedCardOnly(bool on);
  bool ScrollBars() const { return FScrollBars; }
  void SetScrollBars(bool on);
  // The width of the captions' column: the width set, widened to the longest shown caption
  // (with its colon) so that none is cut off.
  int CaptionWidth() const;
  void SetCaptionWidth(int pixels);

  // ---- cards (one per record, in the dataset's order)
  int CardCount() const;
  // In the view's contents, before scrolling.
  QRect CardRect(int card) const;
  // The value part of a row of a card (empty when the row is hidden).
  QRect CellRect(int card, const TGridCardRow& row) const;
  QString DisplayText(int card, const TGridCardRow& row) const;
  // The decoded image of an image row; a null image when empty or not decodable.
  QImage Image(int card, const TGridCardRow& row) const;
  // The card and row at a point of the viewport (-1 / nullptr: none).
  std::pair<int, TGridCardRow*> HitTest(const QPoint& at) const;
  int FocusedCard() const;
  void SetFocusedCard(int card);
  // Scrolls so that the card shows.
  void MakeCardVisible(int card);

  // ---- the pop-up menu (owned by its maker)
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }
  void ShowPopupMenu(const QPoint& at);

  // ---- events
  std::function<void(TGridCardView&, int card, TGridCardRow&)> OnCellClick;
  std::function<void(TGridCardView&, int card, TGridCardRow&)> OnImageClick;
  std::function<void(TGridCardView&, int card, TGridCardRow&, bool& handled)> OnCellDblClick;
  std::function<void(TGridCardView&, int delta, bool& handled)> OnMouseWheel;
  std::function<void(TGridCardView&, bool& handled)> OnPopupMenu;
  std::function<void(TGridCardView&, int previous, int card)> OnFocusedRecordChanged;
  // A line for the trace log (a thumbnail that did not decode).
  std::function<void(const std::string& line)> OnTrace;

  // For the rows.
  void ItemChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct TImageEntry {
    QByteArray Bytes;
    QImage Image;
    bool Done = false;
  };

  void Guard(const std::function<void()>& body) const;
  void ResolveColumns();
  void DataChanged();
  void Relayout();
  int SourceColumn(const TGridCardRow& row) const;
  int RowHeight(int card, const TGridCardRow& row) const;
  int CardHeight(int card) const;
  int ValueWidth(const TGridCardRow& row) const;
  const TImageEntry& ImageEntry(int card, const TGridCardRow& row) const;
  void FocusMoved(int previous, int card);

  QString FName;
  std::unique_ptr<TDataSetModel> FSource;
  std::vector<std::unique_ptr<TGridCardRow>> FRows;
  int FCardWidth = 300;
  bool FAutoHeight = true;
  int FFixedHeight = 0;
  bool FScrollBars = true;
  bool FFocusedOnly = false;
  int FCaptionWidth = 90;
  int FFocused = -1;
  // Card rectangles in contents coordinates, made by Relayout.
  std::vector<QRect> FCardRects;
  int FContentsHeight = 0;
  mutable std::map<std::pair<int, const TGridCardRow*>, TImageEntry> FImages;
  QPointer<QMenu> FPopupMenu;
};

}  // namespace tvwidgets
