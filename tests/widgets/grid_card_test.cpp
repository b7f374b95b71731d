// The card views on the sample database: the photo cards over the photos with thumbnails written
// in (one of them damaged), and the detail cards with captions and memo rows; their events.

#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/query.h"
#include "platform/image/image.h"
#include "platform/ini/ini_file.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_layout.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvds::TDataSet;
using tvtest::SaveScreenshot;
using tvwidgets::TGridCardRow;
using tvwidgets::TGridCardView;

const QColor Red(220, 30, 30);
const QColor Blue(30, 30, 220);

// A plain JPEG of one colour.
std::string Jpeg(int width, int height, const QColor& colour) {
  tvimage::TImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    image.Rgba.insert(image.Rgba.end(),
                      {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                       static_cast<uint8_t>(colour.blue()), 255});
  return tvimage::EncodeJpeg(image, 95);
}

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

class GridCardTest : public tvtest::TScreenTest {
 public:
  GridCardTest() {
    OpenModule();
    Source.SetName("dscPhotos");
  }

  TDataSet& Live(const std::string& sql) {
    OpenLive(Query, sql);
    Source.SetDataSet(&Query);
    return Query;
  }

  // The photos in PhotoId order with a thumbnail each: a wide red one, a damaged one (a JPEG
  // cut short), a tall blue one.
  TDataSet& Photos() {
    TDataSet& ds = Live("select * from Photos order by PhotoId");
    const std::string damaged = Jpeg(60, 40, Red).substr(0, 200);
    const std::string thumbnails[] = {Jpeg(120, 60, Red), damaged, Jpeg(50, 100, Blue)};
    ds.First();
    for (const std::string& bytes : thumbnails) {
      EXPECT_FALSE(ds.Eof());
      ds.Edit();
      ds.FieldByName("Thumbnail").SetAsString(bytes);
      ds.Post();
      ds.Next();
    }
    ds.First();
    return ds;
  }

  // The photo cards as the property screen makes them.
  TGridCardView& PhotoCards() {
    View = std::make_unique<TGridCardView>("cvPhotos");
    TGridCardView& v = *View;
    v.SetCardWidth(300);
    TGridCardRow& photo = v.AddRow("cvPhotosPhoto", "Thumbnail");
    photo.SetKind(TGridCardRow::TKind::Image);
    photo.SetCaptionVisible(false);
    TGridCardRow& caption = v.AddRow("cvPhotosCaption", "Caption");
    caption.SetKind(TGridCardRow::TKind::Memo);
    caption.SetMemoLines(2);
    caption.SetCaptionVisible(false);
    v.OnTrace = [this](const std::string& line) { Trace.push_back(line); };
    v.SetDataSource(&Source);
    v.resize(660, 400);
    v.show();
    return v;
  }

  QPoint At(int card, const TGridCardRow& row) {
    return View->CellRect(card, row).center() - QPoint(0, View->verticalScrollBar()->value());
  }

  void TearDown() override {
    View.reset();
    Source.SetDataSet(nullptr);
    Query.Close();
    tvtest::TScreenTest::TearDown();
  }

  tvds::TDataSource Source;
  dezivadb::TDEZIVAQuery Query;
  std::unique_ptr<TGridCardView> View;
  std::vector<std::string> Trace;
};

TEST_F(GridCardTest, PhotoCardsShowTheirThumbnailsFittedAndADamagedOneLeavesItsCellEmptyWithoutAnErrorBox) {
  Photos();
  TGridCardView& v = PhotoCards();
  TGridCardRow& photo = *v.RowByName("cvPhotosPhoto");
  ASSERT_EQ(v.CardCount(), 3);

  EXPECT_EQ(v.Image(0, photo).size(), QSize(120, 60));
  EXPECT_TRUE(v.Image(1, photo).isNull());
  EXPECT_EQ(v.Image(2, photo).size(), QSize(50, 100));
  // One trace line, naming the view, the row and the card; no error box (the dialog script is empty).
  ASSERT_EQ(Trace.size(), 1u);
  EXPECT_NE(Trace[0].find("cvPhotos"), std::string::npos) << Trace[0];
  EXPECT_NE(Trace[0].find("cvPhotosPhoto"), std::string::npos) << Trace[0];
  EXPECT_NE(Trace[0].find("card 1"), std::string::npos) << Trace[0];

  // Cards of the width given; each as tall as its rows, the tall image making the tallest.
  for (int card = 0; card < 3; ++card) EXPECT_EQ(v.CardRect(card).width(), 300);
  EXPECT_EQ(v.CellRect(0, photo).height(), 60);
  EXPECT_EQ(v.CellRect(2, photo).height(), 100);
  EXPECT_GT(v.CardRect(2).height(), v.CardRect(0).height());
  EXPECT_GT(v.CardRect(0).height(), v.CardRect(1).height());
  EXPECT_EQ(v.DisplayText(0, *v.RowByName("cvPhotosCaption")), "Before renovation");

  // Drawn keeping proportions: the image's colour inside its cell, the damaged cell blank.
  const QImage shot = v.viewport()->grab().toImage();
  const QRect wide = v.CellRect(0, photo);
  EXPECT_TRUE(Near(shot.pixelColor(wide.x() + wide.width() / 2, wide.y() + 30), Red));
  const QRect empty = v.CellRect(1, photo);
  EXPECT_TRUE(Near(shot.pixelColor(empty.center()), v.palette().color(QPalette::Base)));
  SaveScreenshot(v, "GridPhotoCards");

  // A fixed card height holds whatever the rows; scroll bars can be switched off.
  v.SetCardAutoHeight(false, 80);
  EXPECT_EQ(v.CardRect(2).height(), 80);
  v.SetScrollBars(false);
  EXPECT_EQ(v.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(GridCardTest, ClicksFocusTheCardAndItsRecordAndTheImageClickDoubleClickWheelAndMenuReachTheirEvents) {
  TDataSet& ds = Photos();
  TGridCardView& v = PhotoCards();
  TGridCardRow& photo = *v.RowByName("cvPhotosPhoto");
  TGridCardRow& caption = *v.RowByName("cvPhotosCaption");
  std::vector<std::string> events;
  auto name = [](int card, const TGridCardRow& row) {
    return std::to_string(card) + " " + row.objectName().toStdString();
  };
  v.OnImageClick = [&](TGridCardView&, int card, TGridCardRow& row) {
    events.push_back("image " + name(card, row));
  };
  v.OnCellDblClick = [&](TGridCardView&, int card, TGridCardRow& row, bool&) {
    events.push_back("double " + name(card, row));
  };
  v.OnMouseWheel = [&](TGridCardView&, int delta, bool& handled) {
    events.push_back("wheel " + std::to_string(delta));
    handled = true;
  };
  v.OnPopupMenu = [&](TGridCardView& view, bool& handled) {
    events.push_back("menu " + std::to_string(view.FocusedCard()));
    handled = true;
  };

  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, At(2, photo));
  EXPECT_EQ(v.FocusedCard(), 2);
  EXPECT_EQ(ds.FieldByName("PhotoId").AsInteger(), 10);
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, At(0, caption));  // not the image row: no event
  EXPECT_EQ(ds.FieldByName("PhotoId").AsInteger(), 6);
  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, At(0, caption));
  QWheelEvent wheel(At(0, caption), v.viewport()->mapToGlobal(At(0, caption)), {}, {0, -120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(v.viewport(), &wheel);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, At(1, caption), v.viewport()->mapToGlobal(At(1, caption)));
  QApplication::sendEvent(v.viewport(), &menu);

  const std::vector<std::string> expected = {"image 2 cvPhotosPhoto", "double 0 cvPhotosCaption",
                                             "wheel -120", "menu 1"};
  EXPECT_EQ(events, expected);
  // The dataset moved by itself: the focus follows it.
  ds.First();
  EXPECT_EQ(v.FocusedCard(), 0);
}

TEST_F(GridCardTest, DetailCardsShowCaptionsAndMemoRowsOfTheirLinesAndSitInAGridLevel) {
  Live(
      "select PropertyId, PropertyName, Address, Notes from Property where PropertyId > 0 order by "
      "PropertyId");
  tvwidgets::TGrid grid("cxGrid2");
  auto* view = new TGridCardView("cvDetails");
  grid.AddLevel("lvDetails", "Details", *view);
  TGridCardView& v = *view;
  v.SetCardWidth(400);
  TGridCardRow& name = v.AddRow("cvDetailsPropertyName", "PropertyName");
  name.SetCaption("Name");
  TGridCardRow& address = v.AddRow("cvDetailsAddress", "Address");
  address.SetKind(TGridCardRow::TKind::Memo);
  address.SetMemoLines(3);
  TGridCardRow& notes = v.AddRow("cvDetailsNotes", "Notes");
  notes.SetCaptionVisible(false);
  v.SetDataSource(&Source);
  grid.resize(900, 300);
  grid.show();

  ASSERT_EQ(v.CardCount(), 3);
  EXPECT_EQ(grid.ActiveLevel()->objectName(), "lvDetails");
  EXPECT_EQ(name.Caption(), "Name");
  EXPECT_EQ(address.Caption(), "Address");  // the field's display label
  EXPECT_EQ(v.CellRect(0, address).height(), 3 * v.CellRect(0, name).height());
  // A row without its caption takes the card's whole width.
  EXPECT_GT(v.CellRect(0, notes).width(), v.CellRect(0, name).width());
  EXPECT_EQ(v.CardRect(1).width(), 400);
  EXPECT_TRUE(v.DisplayText(0, address).startsWith("27 Alder Street"));
  // Two cards of 400 fit in a line of 900; the third goes under them.
  EXPECT_EQ(v.CardRect(1).top(), v.CardRect(0).top());
  EXPECT_GT(v.CardRect(2).top(), v.CardRect(0).bottom());
  SaveScreenshot(grid, "GridDetailCards");

  // The layout: the card width, the rows' order and visibility stored and restored; a damaged
  // value keeps the view's.
  tvini::TIniFile ini(Dir.File("cards.ini"));
  v.MoveRow(notes, 0);
  address.SetVisible(false);
  v.SetCardWidth(350);
  tvwidgets::StoreGridLayout(ini, v, "TFormTest_cvDetails");
  v.MoveRow(notes, 2);
  address.SetVisible(true);
  v.SetCardWidth(400);
  ini.WriteString("TFormTest_cvDetails/cvDetailsPropertyName", "Position", "first");
  tvwidgets::RestoreGridLayout(ini, v, "TFormTest_cvDetails");
  EXPECT_EQ(v.RowPosition(notes), 0);
  EXPECT_FALSE(address.Visible());
  EXPECT_EQ(v.CardWidth(), 350);
  EXPECT_EQ(v.RowPosition(name), 1) << "its damaged position left aside";

  // One card only: the current record's, in the first place, following the record.
  v.SetFocusedCardOnly(true);
  Query.First();
  EXPECT_FALSE(v.CardRect(0).isNull());
  EXPECT_TRUE(v.CardRect(1).isNull());
  const QPoint first = v.CardRect(0).topLeft();
  Query.Next();
  EXPECT_TRUE(v.CardRect(0).isNull());
  EXPECT_EQ(v.CardRect(1).topLeft(), first);
  EXPECT_EQ(v.HitTest(v.CellRect(1, name).center()).first, 1);
}

}  // namespace
