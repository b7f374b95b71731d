/*
 * Draws a push button with a caption and a picture cut from a strip of state images, and decides
 * what a click does. Painting picks a state, StateImage cuts its frame and CalcButtonLayout places
 * frame and caption. A click goes through Click, which handles help and close buttons itself and
 * leaves the rest to NormalClick, where the handler runs and the dialog may end. The button also
 * filters its window's events, so that a cancel button answers Escape wherever the focus is.
 */
#include "ui/components/bit_btn.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "platform/widgets/application.h"
#include "ui/shell/help_bridge.h"

namespace tvui {

namespace {

// KindInfo indexes this table by the enum value, so the rows must stay in enum order and each kind
// needs one. After the caption and modal result come the default and cancel flags.
const TBitBtnKindInfo KKinds[] = {
    {"", mrNone, false, false},          // bkCustom
    {"OK", mrOk, true, false},           // bkOK
    {"Cancel", mrCancel, false, true},   // bkCancel
    {"Help", mrNone, false, false},      // bkHelp
    {"Yes", mrYes, true, false},         // bkYes
    {"No", mrNo, false, true},           // bkNo
    {"Close", mrOk, false, false},       // bkClose
    {"Abort", mrAbort, false, false},    // bkAbort
    {"Retry", mrRetry, false, false},    // bkRetry
    {"Ignore", mrIgnore, false, false},  // bkIgnore
    {"All", mrAll, false, false},        // bkAll
};

}  // namespace

const TBitBtnKindInfo& KindInfo(TBitBtnKind kind) {
  return KKinds[static_cast<int>(kind)];
}

// Places glyph and caption along one axis and centres them across it; -1 for margin or spacing
// means work it out. With width 100, glyph 16, caption 40, spacing 4 and margin -1, the margin is
// (100 - 60 + 1) / 2 = 20, so a left glyph sits at 20 and the text at 40.
TButtonPlacement CalcButtonLayout(const QRect& client, const QPoint& offset, const QSize& glyph,
                                  const QSize& caption, TButtonLayout layout, int margin, int spacing,
                                  bool rightToLeft) {
  // Only the horizontal layouts are mirrored; top and bottom read the same in both directions.
  if (rightToLeft) {
    if (layout == TButtonLayout::blGlyphLeft)
      layout = TButtonLayout::blGlyphRight;
    else if (layout == TButtonLayout::blGlyphRight)
      layout = TButtonLayout::blGlyphLeft;
  }
  const bool horizontal = layout == TButtonLayout::blGlyphLeft || layout == TButtonLayout::blGlyphRight;
  QPoint glyphPos, textPos;
  // Across the axis: centred.
  if (horizontal) {
    // The added 1 rounds an odd remainder up: height 25 with a glyph of 16 gives 5, not 4.
    glyphPos.setY((client.height() - glyph.height() + 1) / 2);
    textPos.setY((client.height() - caption.height() + 1) / 2);
  } else {
    glyphPos.setX((client.width() - glyph.width() + 1) / 2);
    textPos.setX((client.width() - caption.width() + 1) / 2);
  }
  // With only one part to show there is no gap. This also replaces an automatic spacing of -1, so
  // a lone part is centred when the margin is automatic.
  if (caption.width() == 0 || glyph.width() == 0) spacing = 0;
  const int extent = horizontal ? client.width() : client.height();
  const int glyphExtent = horizontal ? glyph.width() : glyph.height();
  const int textExtent = horizontal ? caption.width() : caption.height();
  if (margin == -1) {
    if (spacing == -1) {
      // Both automatic: the free space is split into three equal gaps. In 100 with 16 and 40, 44 /
      // 3 gives 14, so the glyph is at 14 and the text at 44.
      margin = (extent - (glyphExtent + textExtent)) / 3;
      spacing = margin;
    } else {
      margin = (extent - (glyphExtent + spacing + textExtent) + 1) / 2;
    }
  } else if (spacing == -1) {
    // A fixed margin with automatic spacing puts half the remaining space between the parts:
    // margin 10 leaves 34, so the gap is 17.
    spacing = (extent - margin - glyphExtent - textExtent) / 2;
  }
  int glyphAt = 0, textAt = 0;
  switch (layout) {
    case TButtonLayout::blGlyphLeft:
    case TButtonLayout::blGlyphTop:
      glyphAt = margin;
      textAt = glyphAt + glyphExtent + spacing;
      break;
    case TButtonLayout::blGlyphRight:
    case TButtonLayout::blGlyphBottom:
      // Here the margin counts from the far edge and the text is placed back from the glyph.
      glyphAt = extent - margin - glyphExtent;
      textAt = glyphAt - spacing - textExtent;
      break;
  }
  if (horizontal) {
    glyphPos.setX(glyphAt);
    textPos.setX(textAt);
  } else {
    glyphPos.setY(glyphAt);
    textPos.setY(textAt);
  }
  // Up to here positions are relative to the client corner; the offset adds the shift of a pressed
  // button.
  const QPoint shift = client.topLeft() + offset;
  return {glyphPos + shift, QRect(textPos + shift, caption)};
}

TqrwBitBtn::TqrwBitBtn(QWidget* parent) : QPushButton(parent) {
  // Dialog buttons take Enter only when they are the default button, as on the original forms.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Click(); });
  WatchWindow();
}

TqrwBitBtn::~TqrwBitBtn() {
  if (FWatchedWindow) FWatchedWindow->removeEventFilter(this);
}

void TqrwBitBtn::SetImages(const TImageList* images) {
  if (images == FImages) return;
  // The list is borrowed: the button keeps the pointer and does not delete it, so the list must
  // outlive its use here.
  FImages = images;
  BuildGlyphFromImages();
}

void TqrwBitBtn::SetImageIndex(int index) {
  if (index == FImageIndex) return;
  FImageIndex = index;
  BuildGlyphFromImages();
}

// Joins the normal and greyed pictures into one strip, so a 16 by 16 image gives 32 by 16 and is
// later counted as two frames. With no list or no such image, the glyph becomes empty.
void TqrwBitBtn::BuildGlyphFromImages() {
  QPixmap glyph;
  if (FImages && FImages->Has(FImageIndex)) {
    const QPixmap normal = FImages->Pixmap(FImageIndex);
    const QPixmap greyed = FImages->Pixmap(FImageIndex, QIcon::Disabled);
    glyph = QPixmap(normal.width() * 2, normal.height());
    // A new pixmap starts with undefined content, which would show through the transparent parts
    // of the images.
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.drawPixmap(0, 0, normal);
    painter.drawPixmap(normal.width(), 0, greyed);
  }
  SetGlyphImages(glyph);
}

void TqrwBitBtn::SetGlyphImages(const QPixmap& glyph) {
  FGlyph = glyph;
  // Frames are taken to be square: 48 by 16 means three. More than four counts as a single wide
  // picture, and a width that is no multiple of the height leaves the count as it was.
  if (!glyph.isNull() && glyph.height() > 0 && glyph.width() % glyph.height() == 0) {
    const int count = glyph.width() / glyph.height();
    FNumGlyphs = count > 4 ? 1 : count;
  }
  updateGeometry();
  update();
}

void TqrwBitBtn::SetGlyph(const QPixmap& glyph) {
  SetGlyphImages(glyph);
  // Set only here and not in SetGlyphImages, so pictures from the image list do not turn a
  // standard kind into a custom one.
  FGlyphAssigned = true;
}

void TqrwBitBtn::SetNumGlyphs(int count) {
  if (count <= 0) return;
  count = std::min(count, 4);
  if (count == FNumGlyphs) return;
  FNumGlyphs = count;
  updateGeometry();
  update();
}

TBitBtnKind TqrwBitBtn::Kind() {
  // The kind is checked when asked for: a changed caption or an assigned glyph turns it into
  // bkCustom for good, until SetKind is called again.
  if (FKind != TBitBtnKind::bkCustom && (text() != QString(KindInfo(FKind).Caption) || FGlyphAssigned))
    FKind = TBitBtnKind::bkCustom;
  return FKind;
}

void TqrwBitBtn::SetKind(TBitBtnKind kind) {
  if (kind == FKind) return;
  if (kind != TBitBtnKind::bkCustom) {
    const TBitBtnKindInfo& info = KindInfo(kind);
    setDefault(info.Default);
    SetCancel(info.Cancel);
    setText(info.Caption);
    FModalResult = info.ModalResult;
    // The custom kind has no picture, so the image list starts with the second kind: bkOK, value
    // 1, uses index 0.
    SetImageIndex(static_cast<int>(kind) - 1);
    SetNumGlyphs(2);
    // Without this reset, a glyph assigned earlier would make the next Kind() call answer
    // bkCustom.
    FGlyphAssigned = false;
  }
  FKind = kind;
  update();
}

void TqrwBitBtn::SetLayout(TButtonLayout layout) {
  if (layout == FLayout) return;
  FLayout = layout;
  updateGeometry();
  update();
}

void TqrwBitBtn::SetMargin(int margin) {
  // -1 asks for an automatic margin; anything lower is ignored. The size hint does not use the
  // margin, so a repaint is enough.
  if (margin == FMargin || margin < -1) return;
  FMargin = margin;
  update();
}

void TqrwBitBtn::SetSpacing(int spacing) {
  if (spacing == FSpacing) return;
  FSpacing = spacing;
  updateGeometry();
  update();
}

void TqrwBitBtn::SetStyle(TButtonStyle style) {
  if (style == FStyle) return;
  FStyle = style;
  update();
}

void TqrwBitBtn::SetCancel(bool cancel) {
  FCancel = cancel;
  WatchWindow();
}

QPixmap TqrwBitBtn::StateImage(int state) const {
  if (FGlyph.isNull() || FNumGlyphs <= 0) return {};
  const int width = FGlyph.width() / FNumGlyphs;
  if (state == 2 && FNumGlyphs < 3) state = 0;
  // A state without its own frame shows the first one: with two frames, the checked state 3 uses
  // frame 0.
  const int source = state < FNumGlyphs ? state : 0;
  QPixmap image = FGlyph.copy(source * width, 0, width, FGlyph.height());
  // A single picture has no greyed frame, so the style makes one for the disabled state.
  if (state == 1 && FNumGlyphs == 1) {
    QStyleOptionButton option;
    option.initFrom(this);
    return style()->generatedIconPixmap(QIcon::Disabled, image, &option);
  }
  return image;
}

QSize TqrwBitBtn::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  if (FGlyph.isNull()) return size;
  const QSize glyph(FGlyph.width() / std::max(FNumGlyphs, 1), FGlyph.height());
  // Automatic spacing of -1 counts as 0 here. A glyph of 16 by 16 with spacing 4 beside a caption
  // adds 20 to the width and asks for a height of at least 24.
  const int spacing = text().isEmpty() ? 0 : std::max(FSpacing, 0);
  if (FLayout == TButtonLayout::blGlyphLeft || FLayout == TButtonLayout::blGlyphRight) {
    size.rwidth() += glyph.width() + spacing;
    size.setHeight(std::max(size.height(), glyph.height() + 8));
  } else {
    size.rheight() += glyph.height() + spacing;
    size.setWidth(std::max(size.width(), glyph.width() + 16));
  }
  return size;
}

void TqrwBitBtn::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Text and icon are emptied so that the style draws only the bevel; both are painted below at
  // the calculated places.
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  QPoint offset;
  if (isDown() || isChecked())
    offset = QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                    style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  // Disabled wins over pressed, and pressed over checked.
  const int state = !isEnabled() ? 1 : isDown() ? 2 : isChecked() ? 3 : 0;
  const QPixmap image = StateImage(state);
  QSize caption;
  if (!text().isEmpty())
    caption =
        fontMetrics()
            .boundingRect(QRect(0, 0, content.width(), 0), Qt::AlignCenter | Qt::TextShowMnemonic, text())
            .size();
  FPlacement = CalcButtonLayout(content, offset, image.isNull() ? QSize(0, 0) : image.size(), caption,
                                FLayout, FMargin, FSpacing, layoutDirection() == Qt::RightToLeft);
  if (!image.isNull()) painter.drawPixmap(FPlacement.GlyphPos, image);
  if (!text().isEmpty())
    style()->drawItemText(&painter, FPlacement.TextBounds, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), QPalette::ButtonText);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = content.adjusted(-1, -1, 1, 1);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

void TqrwBitBtn::Click() {
  switch (FKind) {
    case TBitBtnKind::bkHelp:
      // Without a help context the button acts as an ordinary one.
      if (NearestHelpContext(this) != 0) {
        tvwidgets::TApplication::Instance().Guard([this] { ShowHelpFor(this); });
        return;
      }
      break;
    case TBitBtnKind::bkClose:
      // A button without a parent is its own window, and closing that would only close the button.
      // Otherwise close is the whole action: OnClick does not run.
      if (window() != this) {
        window()->close();
        return;
      }
      break;
    default:
      break;
  }
  NormalClick();
}

void TqrwBitBtn::NormalClick() {
  // The handler may delete the dialog, and this button with it. The guarded pointer turns null
  // then, and the result is copied beforehand, so no member is read after the handler.
  QPointer<QDialog> dialog = qobject_cast<QDialog*>(window());
  const int result = FModalResult;
  bool ok = true;
  if (OnClick) ok = tvwidgets::TApplication::Instance().Guard(OnClick);
  // A handler that failed keeps its dialog open, as a check that refuses the input does.
  if (ok && result != mrNone && dialog) dialog->done(result);
}

bool TqrwBitBtn::event(QEvent* event) {
  // Moving an ancestor to another window sends ParentChange to that ancestor only; the Show event
  // lets the button catch up.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) WatchWindow();
  return QPushButton::event(event);
}

void TqrwBitBtn::WatchWindow() {
  QWidget* target = window() == this ? nullptr : window();
  if (target == FWatchedWindow) return;
  if (FWatchedWindow) FWatchedWindow->removeEventFilter(this);
  FWatchedWindow = target;
  if (target) target->installEventFilter(this);
}

bool TqrwBitBtn::eventFilter(QObject* watched, QEvent* event) {
  // Only a visible, enabled cancel button takes Escape, so a hidden or disabled one leaves the key
  // to the window.
  if (watched == FWatchedWindow && event->type() == QEvent::KeyPress && FCancel && isVisible() &&
      isEnabled()) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      // Goes through the clicked signal, so Escape does just what the mouse does. Returning true
      // keeps the key from the window, where a QDialog would reject itself as well.
      click();
      return true;
    }
  }
  return QPushButton::eventFilter(watched, event);
}

}  // namespace tvui
