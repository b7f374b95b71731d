#pragma once
// TqrwBitBtn: the push button with a picture that the dialogs use for OK, Cancel, Close, Help and
// the like.
//
// - The glyph: `NumGlyphs` images side by side (normal, greyed, pressed, exclusive). Given Images
//   and ImageIndex the button builds a two-image glyph itself (the image and Qt's disabled look of
//   it); an index of -1 or not below the list's count leaves it without one. A glyph assigned
//   directly whose width is a multiple of its height sets NumGlyphs to width / height (1 when that
//   is above 4). A state without its own image takes image 0; the greyed one, with a single image,
//   Qt's disabled look.
// - Kind (KindTable below) sets the caption, the modal result, the default and cancel roles and the
//   image index (kind - 1); it reads bkCustom once the caption differs from the kind's or a glyph
//   was assigned directly.
// - Layout, Margin and Spacing place glyph and caption as CalcButtonLayout says; Style is kept and
//   changes nothing.
// - A click: bkHelp shows the help of the nearest widget up from the button that has a help
//   context, else runs the normal click; bkClose closes the button's window, else runs the normal
//   click. The normal click runs OnClick (in the application's guard) and then, when the modal
//   result is not 0 and OnClick did not fail, ends the button's dialog with that result. Handlers
//   go on OnClick, not on the clicked signal, so that bkHelp and bkClose replace them.
// - Enter clicks the default button of a dialog (Qt's default button); Escape in the button's
//   window clicks the cancel button. A double click counts as a second press (Qt's).
//
// GUI thread only. The image list must outlive the button.

#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <functional>

#include "ui/components/image_list.h"

namespace tvui {

enum class TBitBtnKind {
  bkCustom,
  bkOK,
  bkCancel,
  bkHelp,
  bkYes,
  bkNo,
  bkClose,
  bkAbort,
  bkRetry,
  bkIgnore,
  bkAll
};
enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum class TButtonStyle { bsAutoDetect, bsWin31, bsNew };

// Modal results.
enum : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8
};

struct TBitBtnKindInfo {
  const char* Caption;
  int ModalResult;
  bool Default;
  bool Cancel;
};
// The table of the standard kinds (bkCustom's entry is unused).
const TBitBtnKindInfo& KindInfo(TBitBtnKind kind);

struct TButtonPlacement {
  QPoint GlyphPos;
  QRect TextBounds;
};
// Where glyph and caption go in `client`: centred across the layout's axis; along it at the
// margin, glyph and caption `spacing` apart. Margin -1 centres both together; spacing -1 spreads
// the free space evenly (with margin -1 too: a third each). Right-to-left swaps left and right.
TButtonPlacement CalcButtonLayout(const QRect& client, const QPoint& offset, const QSize& glyph,
                                  const QSize& caption, TButtonLayout layout, int margin, int spacing,
                                  bool rightToLeft);

class TqrwBitBtn : public QPushButton {
 public:
  explicit TqrwBitBtn(QWidget* parent = nullptr);
  ~TqrwBitBtn() override;

  const TImageList* Images() const { return FImages; }
  void SetImages(const TImageList* images);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);

  const QPixmap& Glyph() const { return FGlyph; }
  void SetGlyph(const QPixmap& glyph);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int count);

  TBitBtnKind Kind();
  void SetKind(TBitBtnKind kind);
  TButtonLayout Layout() const { return FLayout; }
  void SetLayout(TButtonLayout layout);
  int Margin() const { return FMargin; }
  void SetMargin(int margin);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int spacing);
  TButtonStyle Style() const { return FStyle; }
  void SetStyle(TButtonStyle style);

  int ModalResult() const { return FModalResult; }
  void SetModalResult(int result) { FModalResult = result; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool cancel);

  // The image drawn for a state: 0 up, 1 greyed, 2 down, 3 exclusive. Null without a glyph.
  QPixmap StateImage(int state) const;
  // Where the last paint put the glyph and the caption.
  const TButtonPlacement& LastPlacement() const { return FPlacement; }

  // The program's click handler.
  std::function<void()> OnClick;

  QSize sizeHint() const override;

 protected:
  // The kind's behaviour, then the normal click.
  virtual void Click();
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NormalClick();
  void BuildGlyphFromImages();
  void SetGlyphImages(const QPixmap& glyph);
  void WatchWindow();

  const TImageList* FImages = nullptr;
  int FImageIndex = -1;
  QPixmap FGlyph;
  int FNumGlyphs = 1;
  bool FGlyphAssigned = false;
  TBitBtnKind FKind = TBitBtnKind::bkCustom;
  TButtonLayout FLayout = TButtonLayout::blGlyphLeft;
  int FMargin = -1;
  int FSpacing = 4;
  TButtonStyle FStyle = TButtonStyle::bsAutoDetect;
  int FModalResult = mrNone;
  bool FCancel = false;
  QWidget* FWatchedWindow = nullptr;
  TButtonPlacement FPlacement;
};

}  // namespace tvui
