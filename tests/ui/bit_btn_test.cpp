// The bitmap button: its kinds, glyphs, layout and the clicks of its Help, Close and modal kinds.

#include "ui/components/bit_btn.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "data/exceptions.h"
#include "platform/widgets/application.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TBitBtnKind;
using tvui::TButtonLayout;
using tvui::TDataModuleShared;
using tvui::TqrwBitBtn;

// Help requests are caught in Requests instead of opening anything. The opener is global and its
// lambda captures this fixture, so the destructor removes it.
class BitBtnTest : public tvtest::TScreenTest {
 protected:
  BitBtnTest() {
    tvui::SetHelpOpener([this](const tvui::THelpRequest& request) { Requests.push_back(request); });
  }
  ~BitBtnTest() override { tvui::SetHelpOpener(nullptr); }

  // A dialog run through the dialog runner, with `script` run inside its loop.
  int RunDialog(QDialog& dialog, const std::function<void(QWidget&)>& script) {
    // The expectation finds the dialog by its object name, so the name is set first and the script
    // registered before RunModal, which returns only when the loop ends. The script must therefore
    // end the dialog; its modal result is the return value.
    dialog.setObjectName("dlgButtons");
    tvtest::Dialogs().Expect("dlgButtons", script);
    return tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
  }

  TDataModuleShared Shared;
  std::vector<tvui::THelpRequest> Requests;
};

// A plain strip is enough, because the number of glyphs is worked out from width and height and
// not from the picture.
QPixmap Strip(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::red);
  return pixmap;
}

TEST_F(BitBtnTest, EachKindSetsItsCaptionModalResultRolesAndImage) {
  struct TCase {
    TBitBtnKind Kind;
    const char* Caption;
    int ModalResult;
    bool Default;
    bool Cancel;
  };
  const TCase cases[] = {
      {TBitBtnKind::bkOK, "OK", 1, true, false},          {TBitBtnKind::bkCancel, "Cancel", 2, false, true},
      {TBitBtnKind::bkHelp, "Help", 0, false, false},     {TBitBtnKind::bkYes, "Yes", 6, true, false},
      {TBitBtnKind::bkNo, "No", 7, false, true},          {TBitBtnKind::bkClose, "Close", 1, false, false},
      {TBitBtnKind::bkAbort, "Abort", 3, false, false},   {TBitBtnKind::bkRetry, "Retry", 4, false, false},
      {TBitBtnKind::bkIgnore, "Ignore", 5, false, false}, {TBitBtnKind::bkAll, "All", 8, false, false},
  };
  for (const TCase& c : cases) {
    TqrwBitBtn button;
    button.SetImages(&Shared.imgXILButtons);
    // Caption and modal result start with values that fit no kind, so a match afterwards shows
    // that SetKind replaced them.
    button.setText("Custom");
    button.SetModalResult(9);
    button.SetKind(c.Kind);
    EXPECT_EQ(button.text().toStdString(), c.Caption);
    EXPECT_EQ(button.ModalResult(), c.ModalResult) << c.Caption;
    EXPECT_EQ(button.isDefault(), c.Default) << c.Caption;
    EXPECT_EQ(button.Cancel(), c.Cancel) << c.Caption;
    // The image list holds its pictures in the order of TBitBtnKind, one place behind it. A new
    // kind or picture must keep the two in step.
    EXPECT_EQ(button.ImageIndex(), static_cast<int>(c.Kind) - 1) << c.Caption;
    EXPECT_EQ(button.NumGlyphs(), 2) << c.Caption;
    // Two pictures of 16 by 16 side by side, the normal and the greyed one.
    EXPECT_EQ(button.Glyph().size(), QSize(32, 16)) << c.Caption;
    EXPECT_EQ(button.Kind(), c.Kind) << c.Caption;
  }
  // Custom changes nothing but the kind.
  TqrwBitBtn custom;
  custom.SetKind(TBitBtnKind::bkOK);
  custom.SetKind(TBitBtnKind::bkCustom);
  EXPECT_EQ(custom.text(), "OK");
  EXPECT_EQ(custom.ModalResult(), 1);
  EXPECT_EQ(custom.Kind(), TBitBtnKind::bkCustom);
}

// A kind holds only while the button is as SetKind left it. A new caption or an assigned glyph
// makes Kind() read bkCustom, and only another SetKind brings a kind back.
TEST_F(BitBtnTest, AKindReadsCustomOnceItsCaptionChangesOrAGlyphIsAssigned) {
  TqrwBitBtn renamed;
  renamed.SetKind(TBitBtnKind::bkOK);
  EXPECT_EQ(renamed.text(), "OK");
  EXPECT_EQ(renamed.Kind(), TBitBtnKind::bkOK);
  renamed.setText("Accept");
  EXPECT_EQ(renamed.Kind(), TBitBtnKind::bkCustom);
  // It stays custom when the caption comes back.
  renamed.setText("OK");
  EXPECT_EQ(renamed.Kind(), TBitBtnKind::bkCustom);

  TqrwBitBtn glyph;
  glyph.SetKind(TBitBtnKind::bkOK);
  glyph.SetGlyph(Strip(16, 16));
  EXPECT_EQ(glyph.Kind(), TBitBtnKind::bkCustom);

  // Setting the kind again clears the mark of an assigned glyph.
  TqrwBitBtn again;
  again.SetKind(TBitBtnKind::bkCancel);
  again.SetGlyph(Strip(16, 16));
  again.SetKind(TBitBtnKind::bkOK);
  EXPECT_EQ(again.Kind(), TBitBtnKind::bkOK);
}

TEST_F(BitBtnTest, GlyphsImageIndexesAndTheClampedProperties) {
  TqrwBitBtn button;
  button.SetImages(&Shared.imgXILButtons);
  EXPECT_TRUE(button.Glyph().isNull());  // index -1
  // Valid indexes run from 0 to Count() - 1. -1 and Count() give an empty glyph and no error.
  button.SetImageIndex(Shared.imgXILButtons.Count());
  EXPECT_TRUE(button.Glyph().isNull());
  EXPECT_TRUE(button.StateImage(0).isNull());
  button.SetImageIndex(Shared.imgXILButtons.Count() - 1);
  EXPECT_EQ(button.Glyph().size(), QSize(32, 16));
  EXPECT_EQ(button.NumGlyphs(), 2);
  // The second image is the greyed look, not a copy of the first.
  EXPECT_NE(button.StateImage(1).toImage(), button.StateImage(0).toImage());
  // Fewer than three images: the pressed state shows the first.
  EXPECT_EQ(button.StateImage(2).toImage(), button.StateImage(0).toImage());
  // Going back to -1 drops the glyph that the index had brought.
  button.SetImageIndex(-1);
  EXPECT_TRUE(button.Glyph().isNull());

  struct TGlyphCase {
    int Width, Height, NumGlyphs;
  };
  // The number of glyphs is width divided by height if that is a whole number up to 4: 64 / 16 = 4
  // and 32 / 16 = 2. 80 / 16 = 5 is too many and 20 / 16 is not whole, so both strips count as one
  // picture.
  for (const TGlyphCase& c : {TGlyphCase{64, 16, 4}, {80, 16, 1}, {32, 16, 2}, {16, 16, 1}, {20, 16, 1}}) {
    TqrwBitBtn assigned;
    assigned.SetGlyph(Strip(c.Width, c.Height));
    EXPECT_EQ(assigned.NumGlyphs(), c.NumGlyphs) << c.Width << "x" << c.Height;
  }
  // One image: the greyed state is Qt's disabled look of it.
  TqrwBitBtn single;
  single.SetGlyph(Strip(16, 16));
  EXPECT_NE(single.StateImage(1).toImage(), single.StateImage(0).toImage());

  // Too large a number is cut to 4, while 0 is ignored and leaves the 4 in place.
  button.SetNumGlyphs(5);
  EXPECT_EQ(button.NumGlyphs(), 4);
  button.SetNumGlyphs(0);
  EXPECT_EQ(button.NumGlyphs(), 4);
  button.SetMargin(3);
  // Margins below -1 are ignored, so the 3 stays; -1 itself is valid and asks for centring.
  button.SetMargin(-2);
  EXPECT_EQ(button.Margin(), 3);
  button.SetMargin(-1);
  EXPECT_EQ(button.Margin(), -1);
  EXPECT_EQ(button.Spacing(), 4);
  EXPECT_EQ(button.Layout(), TButtonLayout::blGlyphLeft);
  button.SetStyle(tvui::TButtonStyle::bsNew);
  EXPECT_EQ(button.Style(), tvui::TButtonStyle::bsNew);
}

TEST(BitBtnLayout, GlyphAndCaptionArePlacedByMarginAndSpacing) {
  // The client area does not start at 0, so a result that forgets to add its origin fails. For
  // "left centred" the glyph is at x = 2 + 20 = 22 and the caption at 22 + 16 + 4 = 42. Down, they
  // are at 3 + (30 - 16 + 1) / 2 = 10 and 3 + (30 - 14 + 1) / 2 = 11.
  const QRect client(2, 3, 100, 30);
  const QSize glyph(16, 16), caption(40, 14);
  struct TCase {
    const char* Name;
    TButtonLayout Layout;
    int Margin, Spacing;
    bool RightToLeft;
    QPoint Glyph;
    QRect Text;
  };
  // Bounds may leave the client area when the height is too small. "bottom at margin 2" puts the
  // glyph at 30 - 2 - 16 = 12 and the caption at 12 - 4 - 14 = -6; with the origin of 3 these
  // become 15 and -3.
  const TCase cases[] = {
      // Centred together: (100 - (16 + 4 + 40) + 1) / 2 = 20.
      {"left centred", TButtonLayout::blGlyphLeft, -1, 4, false, {22, 10}, {42, 11, 40, 14}},
      {"left at margin 5", TButtonLayout::blGlyphLeft, 5, 4, false, {7, 10}, {27, 11, 40, 14}},
      // Both -1: the free 44 pixels in thirds, 14 each.
      {"left spread", TButtonLayout::blGlyphLeft, -1, -1, false, {16, 10}, {46, 11, 40, 14}},
      // Only spacing -1: (100 - 5 - 16 - 40) / 2 = 19.
      {"left spacing spread", TButtonLayout::blGlyphLeft, 5, -1, false, {7, 10}, {42, 11, 40, 14}},
      {"right centred", TButtonLayout::blGlyphRight, -1, 4, false, {66, 10}, {22, 11, 40, 14}},
      {"right to left swaps", TButtonLayout::blGlyphLeft, -1, 4, true, {66, 10}, {22, 11, 40, 14}},
      // Vertical: (30 - (16 + 4 + 14) + 1) / 2 = -1; across: (100 - 16 + 1) / 2 = 42.
      {"top centred", TButtonLayout::blGlyphTop, -1, 4, false, {44, 2}, {32, 22, 40, 14}},
      {"bottom at margin 2", TButtonLayout::blGlyphBottom, 2, 4, false, {44, 15}, {32, -3, 40, 14}},
  };
  for (const TCase& c : cases) {
    const tvui::TButtonPlacement placement =
        tvui::CalcButtonLayout(client, {0, 0}, glyph, caption, c.Layout, c.Margin, c.Spacing, c.RightToLeft);
    EXPECT_EQ(placement.GlyphPos, c.Glyph) << c.Name;
    EXPECT_EQ(placement.TextBounds, c.Text) << c.Name;
  }
  // Without a caption the spacing goes; the offset of a pressed button moves both.
  const tvui::TButtonPlacement alone =
      tvui::CalcButtonLayout(client, {1, 1}, glyph, {0, 0}, TButtonLayout::blGlyphLeft, -1, 4, false);
  // The 42 is (100 - 16 + 1) / 2. If the spacing of 4 still counted it would be 40. The final 1 in
  // each sum is the pressed offset.
  EXPECT_EQ(alone.GlyphPos, QPoint(2 + 42 + 1, 3 + 7 + 1));
}

// The search goes up the parents and stops at the first context, so the panel's 7 wins over the
// window's 3. A click that opens help does not run OnClick.
TEST_F(BitBtnTest, ABkHelpButtonAsksForTheNearestHelpContext) {
  QWidget window;
  auto* panel = new QWidget(&window);
  tvui::SetHelpContext(&window, 3);
  tvui::SetHelpContext(panel, 7);
  auto* help = new TqrwBitBtn(panel);
  help->SetKind(TBitBtnKind::bkHelp);
  int clicks = 0;
  help->OnClick = [&] { ++clicks; };
  help->click();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Kind, tvui::THelpRequest::TKind::Context);
  EXPECT_EQ(Requests[0].Context, 7);
  EXPECT_EQ(clicks, 0);
  // Without a context up the chain the normal click runs.
  QWidget bare;
  auto* plain = new TqrwBitBtn(&bare);
  plain->SetKind(TBitBtnKind::bkHelp);
  plain->OnClick = [&] { ++clicks; };
  plain->click();
  // The count stays at 1: the second button asked for no help and ran its handler instead.
  EXPECT_EQ(Requests.size(), 1u);
  EXPECT_EQ(clicks, 1);
}

TEST_F(BitBtnTest, ADoubleClickCountsAsASecondPress) {
  QWidget window;
  auto* button = new TqrwBitBtn(&window);
  button->resize(80, 30);
  window.show();
  int clicks = 0;
  button->OnClick = [&] { ++clicks; };
  // What the window system sends for one: press, release, double click, release.
  QTest::mouseClick(button, Qt::LeftButton);
  // The double-click event takes the place of the second press, so the release that completes the
  // click is sent separately.
  QTest::mouseDClick(button, Qt::LeftButton);
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
}

TEST_F(BitBtnTest, ModalResultsCloseAndCancelEndTheirDialog) {
  {
    QDialog dialog;
    auto* cancel = new TqrwBitBtn(&dialog);
    cancel->setObjectName("btnCancel");
    cancel->SetModalResult(2);
    int clicks = 0;
    cancel->OnClick = [&] { ++clicks; };
    // A modal result does not replace the handler: OnClick runs once and the dialog then ends with
    // 2.
    EXPECT_EQ(RunDialog(dialog, [](QWidget& d) { tvtest::Click(d, "btnCancel"); }), 2);
    EXPECT_EQ(clicks, 1);
  }
  {
    // bkClose closes its window with no modal result of its own at work.
    QDialog dialog;
    auto* close = new TqrwBitBtn(&dialog);
    close->setObjectName("btnClose");
    close->SetKind(TBitBtnKind::bkClose);
    int clicks = 0;
    close->OnClick = [&] { ++clicks; };
    // bkClose carries a modal result of 1, yet the dialog ends with Rejected, which is 0: the
    // button closes the window and its result is not applied. OnClick is not run either.
    EXPECT_EQ(RunDialog(dialog, [](QWidget& d) { tvtest::Click(d, "btnClose"); }), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(clicks, 0);
  }
  {
    // Escape clicks the cancel button, Enter the default one.
    QDialog dialog;
    auto* ok = new TqrwBitBtn(&dialog);
    ok->SetKind(TBitBtnKind::bkOK);
    auto* cancel = new TqrwBitBtn(&dialog);
    cancel->SetKind(TBitBtnKind::bkCancel);
    int cancelled = 0;
    cancel->OnClick = [&] { ++cancelled; };
    // The key goes to the dialog, which finds the button by its cancel role. The result 2 and the
    // counted click show that the button was used; QDialog's own handling of Escape would give 0.
    EXPECT_EQ(RunDialog(dialog, [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Escape); }), 2);
    EXPECT_EQ(cancelled, 1);
    // The same dialog is run a second time, so the result of the first run must not carry over:
    // Enter gives the default button's 1.
    EXPECT_EQ(RunDialog(dialog, [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Return); }), 1);
  }
  {
    // A handler that fails keeps its dialog open: the error shows, then the test closes it.
    QDialog dialog;
    auto* ok = new TqrwBitBtn(&dialog);
    ok->setObjectName("btnOk");
    ok->SetKind(TBitBtnKind::bkOK);
    // The handler runs before the modal result is applied, so an exception keeps OK's result of 1
    // from ending the dialog.
    ok->OnClick = [] { throw tvdata::ENonLoggedException("Name is required."); };
    tvtest::Dialogs().Expect("dlgButtons", [](QWidget& d) {
      tvtest::Click(d, "btnOk");
      EXPECT_TRUE(d.isVisible());
      // 5 is not the result of the OK button, so getting it back proves that this line ended the
      // dialog and not the click.
      tvtest::Done(d, 5);
    });
    tvtest::Dialogs().ExpectError("Name is required.");
    dialog.setObjectName("dlgButtons");
    EXPECT_EQ(tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog), 5);
  }
}

TEST_F(BitBtnTest, ScreenshotOfEachLayout) {
  QDialog dialog;
  dialog.setObjectName("dlgLayouts");
  auto* column = new QVBoxLayout(&dialog);
  const std::pair<TButtonLayout, const char*> layouts[] = {{TButtonLayout::blGlyphLeft, "Glyph left"},
                                                           {TButtonLayout::blGlyphRight, "Glyph right"},
                                                           {TButtonLayout::blGlyphTop, "Glyph top"},
                                                           {TButtonLayout::blGlyphBottom, "Glyph bottom"}};
  const TBitBtnKind kinds[] = {TBitBtnKind::bkOK, TBitBtnKind::bkCancel, TBitBtnKind::bkHelp,
                               TBitBtnKind::bkClose};
  for (const auto& [layout, caption] : layouts) {
    auto* row = new QHBoxLayout;
    for (TBitBtnKind kind : kinds) {
      auto* button = new TqrwBitBtn(&dialog);
      button->SetImages(&Shared.imgXILButtons);
      // SetKind writes the standard caption, so it comes before setText, which builds on it: "OK"
      // becomes "OK Glyph left". The changed caption makes the kind read custom, but the image
      // stays.
      button->SetKind(kind);
      button->setText(QString("%1 %2").arg(button->text(), caption));
      button->SetLayout(layout);
      // Glyph and caption stacked need more height than side by side: 16 and 4 pixels of spacing
      // already come on top of the text.
      button->setMinimumSize(
          130, layout == TButtonLayout::blGlyphLeft || layout == TButtonLayout::blGlyphRight ? 30 : 48);
      row->addWidget(button);
    }
    column->addLayout(row);
  }
  auto* disabled = new TqrwBitBtn(&dialog);
  disabled->SetImages(&Shared.imgXILButtons);
  disabled->SetKind(TBitBtnKind::bkYes);
  disabled->setText("Disabled");
  disabled->setEnabled(false);
  column->addWidget(disabled);
  dialog.resize(560, 240);
  tvtest::Dialogs().Expect("dlgLayouts", [](QWidget& d) {
    tvtest::SaveScreenshot(d, "bit_btn_layouts");
    tvtest::Done(d, 0);
  });
  // The dialog is a local object and outlives its modal run, so the placements of its buttons can
  // still be read below.
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
  // The glyph of a left layout sits left of its caption, of a top layout above it.
  auto buttons = dialog.findChildren<TqrwBitBtn*>();
  // The children are listed in the order they were created, four kinds for each layout: index 0
  // opens the left row and 8 = 2 * 4 the top row. Adding a kind or reordering the layouts shifts
  // these indexes.
  const tvui::TButtonPlacement& left = buttons[0]->LastPlacement();
  // The 16 is the glyph's width, so its right edge may touch the caption but not run into it.
  EXPECT_LT(left.GlyphPos.x() + 16, left.TextBounds.left() + 1);
  const tvui::TButtonPlacement& top = buttons[8]->LastPlacement();
  EXPECT_LE(top.GlyphPos.y() + 16, top.TextBounds.top());
}

}  // namespace
