// The data-aware image view and the dataset navigator over a small table: pictures fitted without
// enlarging and nothing shown for an empty or undecodable field, and the navigator's buttons
// enabled by the position and state of the dataset.

#include <gtest/gtest.h>

#include <QToolButton>
#include <string>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/image/image.h"
#include "platform/widgets/editors/db_image_view.h"
#include "platform/widgets/editors/db_navigator.h"
#include "tests/image/image_fixtures.h"
#include "tests/report/report_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using tvwidgets::TNavigateButton;

// Runs an image view and a navigator against a real Pictures table in a temporary directory,
// created afresh for each test. Both widgets reach the table through the one shared Source, so a
// test moves the dataset and then reads what the widget shows, or clicks the widget and then reads
// the dataset. The table has to stay open while the widgets are used.
class DbPhotoWidgetsTest : public testing::Test {
 protected:
  // The order matters: the database needs its name and directory before it connects, the table
  // must be created before Pictures can open it, and Source is attached before the opening.
  void SetUp() override {
    dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
    Database.SetDatabaseName("PHOTOS");
    Database.SetDirectory(Dir.Path());
    Database.SetConnected(true);
    dezivadb::TDEZIVAQuery create;
    create.SetDatabaseName("PHOTOS");
    create.SetSQL("CREATE TABLE Pictures (Id AUTOINC, Name VARCHAR(20), Photo BLOB, PRIMARY KEY (Id))");
    create.ExecSQL();
    Pictures.SetDatabaseName("PHOTOS");
    Pictures.SetTableName("Pictures");
    Source.SetDataSet(&Pictures);
    Pictures.Open();
  }
  // The table closes before its database disconnects; the members are destroyed only after this
  // has run.
  void TearDown() override {
    Pictures.Close();
    Database.SetConnected(false);
  }
  void Add(const char* name, const std::string& photo) {
    Pictures.Append();
    Pictures.FieldByName("Name").SetAsString(name);
    // An empty photo leaves the field unassigned, so the record is posted without a value for it.
    if (!photo.empty()) Pictures.FieldByName("Photo").SetAsString(photo);
    Pictures.Post();
  }

  // The widgets' test program starts the application and the component layer (screen_main.cpp).
  tvtest::TTempDir Dir;
  dezivadb::TDEZIVADatabase Database;
  dezivadb::TDEZIVATable Pictures;
  tvds::TDataSource Source;
};

TEST_F(DbPhotoWidgetsTest, TheViewFitsLargePicturesAndShowsNothingForTheRest) {
  Add("small", tvimage::EncodeJpeg(tvtest::Gradient(60, 40), 90));
  Add("large", tvtest::EncodePng(tvtest::Gradient(2000, 1000)));
  Add("damaged", "\xFF\xD8\xFF\xE0 not a picture");
  Add("empty", "");
  tvwidgets::TDBImageView view;
  view.resize(400, 300);
  view.Bind(&Source, "Photo");
  // The rectangles follow from the 400 by 300 view. The small picture keeps its size and is
  // centred: (400-60)/2 = 170 and (300-40)/2 = 130. The large one is scaled by 400/2000 to 400 by
  // 200, leaving (300-200)/2 = 50 above it.
  const struct {
    const char* Name;
    QRect Drawn;  // empty: nothing shown
  } cases[] = {{"small", QRect(170, 130, 60, 40)},
               {"large", QRect(0, 50, 400, 200)},
               {"damaged", QRect()},
               {"empty", QRect()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Moving the dataset is the only step taken: the bound view must follow the record by itself.
    ASSERT_TRUE(Pictures.Locate("Name", tvds::TVariant(std::string(c.Name)), 0));
    EXPECT_EQ(view.PictureRect(), c.Drawn);
    EXPECT_EQ(view.Picture().isNull(), c.Drawn.isEmpty());
  }
}

TEST_F(DbPhotoWidgetsTest, TheNavigatorsButtonsFollowThePosition) {
  tvwidgets::TDBNavigator navigator;
  navigator.SetDataSource(&Source);
  // Gives one digit per button in the order First, Prior, Next, Last, Delete, so "00111" means
  // that only the two backward moves are disabled.
  const auto enabled = [&] {
    std::string states;
    for (TNavigateButton button : {TNavigateButton::First, TNavigateButton::Prior, TNavigateButton::Next,
                                   TNavigateButton::Last, TNavigateButton::Delete})
      states += navigator.Button(button)->isEnabled() ? '1' : '0';
    return states;
  };
  // With no records there is nowhere to move and nothing to delete.
  EXPECT_EQ(enabled(), "00000");
  for (const char* name : {"a", "b", "c"}) Add(name, "");
  navigator.Click(TNavigateButton::First);
  EXPECT_EQ(Pictures.FieldByName("Name").AsString(), "a");
  EXPECT_EQ(enabled(), "00111");
  navigator.Click(TNavigateButton::Next);
  EXPECT_EQ(Pictures.FieldByName("Name").AsString(), "b");
  navigator.Click(TNavigateButton::Last);
  // On the last record, c, the forward moves are off while Delete stays on.
  EXPECT_EQ(enabled(), "11001");
  navigator.Click(TNavigateButton::Prior);
  EXPECT_EQ(Pictures.FieldByName("Name").AsString(), "b");
  // A pending insert may be left either way (moving posts or drops it).
  Pictures.Insert();
  EXPECT_EQ(enabled(), "11111");
  int before = 0;
  navigator.BeforeAction = [&](TNavigateButton) { ++before; };
  navigator.Click(TNavigateButton::First);
  // BeforeAction runs once for the click, and the move also ends the insert, leaving the dataset
  // browsing.
  EXPECT_EQ(before, 1);
  EXPECT_EQ(Pictures.State(), tvds::TDataSetState::dsBrowse);
}

}  // namespace
