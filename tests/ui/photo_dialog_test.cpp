// The photo dialog over live photo queries of the sample database: each kind of image file added
// through "Open Images" stored as JPEG with its thumbnail, every refused file warned about with
// its cause and no row, the pending row's life (OK, Cancel, a second file, navigation), the
// options of the file dialog, the notes panel and the stored geometry.

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "data/data_catalogue.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/dataset/fields.h"
#include "platform/image/image.h"
#include "platform/widgets/editors/db_image_view.h"
#include "platform/widgets/editors/db_navigator.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/ui/screen_fixture.h"
#include "tests/ui/screen_window.h"
#include "ui/dialogs/photo_edit_dialog.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TdlgEditPhotos;

class PhotoDialogTest : public tvtest::TScreenTest {
 protected:
  PhotoDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    tvdata::AppIniFile().EraseSection("dlgEditPhotos");
  }
  ~PhotoDialogTest() override { tvdata::SetDataModuleData(nullptr); }

  // The photographs of inspection 1 (Photo, Thumbnail, Caption, ShowInReport), new rows its own.
  void OpenInspectionPhotos() {
    OpenLive(Photos, "select * from InspectionPhotograph where InspectionId = 1");
    Photos.OnNewRecord = [](tvds::TDataSet& rows) { rows.FieldByName("InspectionId").SetAsInteger(1); };
  }
  // The photos of property 1 (no ShowInReport).
  void OpenPropertyPhotos() {
    OpenLive(Photos, "select * from Photos where ParentType = 0 and ParentId = 1");
    Photos.OnNewRecord = [](tvds::TDataSet& rows) {
      rows.FieldByName("ParentType").SetAsInteger(0);
      rows.FieldByName("ParentId").SetAsInteger(1);
    };
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static void ExpectFile(const std::string& path) {
    Dialogs().Expect("OpenDialog", [path](QWidget& dialog) {
      auto& files = static_cast<QFileDialog&>(dialog);
      files.selectFile(QFile::decodeName(path.c_str()));
      static_cast<QDialog&>(files).accept();
    });
  }
  // The refusal of `path`, its cause holding `cause`.
  static void ExpectRefusal(const std::string& path, const std::string& cause) {
    Dialogs().Expect("MessageWarning", [=](QWidget& box) {
      const std::string text = static_cast<QMessageBox&>(box).text().toStdString();
      const std::string prefix = "The file \"" + path + "\" could not be added as a photo: ";
      EXPECT_EQ(text.substr(0, prefix.size()), prefix);
      EXPECT_NE(text.find(cause, prefix.size()), std::string::npos) << text;
      tvtest::Click(box, "ButtonOK");
    });
  }
  static void OpenImages(QWidget& dialog, const std::string& path) {
    ExpectFile(path);
    tvtest::Find<QAction>(dialog, "TBItemaddImages").trigger();
  }
  int Count(const std::string& table) { return Module->QueryInteger("select count(*) from " + table); }
  // Photo and Thumbnail of the first row the statement's tail gives, read back by SQL.
  std::pair<std::string, std::string> Stored(const std::string& table, const std::string& tail) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Module->DbPrimary().DatabaseName());
    query.SetSQL("select * from " + table + " " + tail);
    query.Open();
    return {query.FieldByName("Photo").AsString(), query.FieldByName("Thumbnail").AsString()};
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  dezivadb::TDEZIVAQuery Photos;
};

// Each decodable kind becomes one row of JPEGs: the picture at its size, the thumbnail 300 wide.
TEST_F(PhotoDialogTest, EachImageKindIsStoredAsJpegWithItsThumbnail) {
  const std::string jpeg = tvimage::EncodeJpeg(tvtest::Gradient(320, 180), 90);
  const struct {
    const char* Name;
    std::string Bytes;
    int Width, Height;
  } cases[] = {
      {"baseline.jpg", jpeg, 320, 180},
      {"progressive.jpg", tvtest::ProgressiveJpeg(jpeg), 320, 180},
      {"alpha.png", tvtest::EncodePng(tvtest::Gradient(200, 50, true)), 200, 50},
      {"palette.png", tvtest::EncodePng(tvtest::Gradient(16, 8), true), 16, 8},
      {"picture.jp2", tvtest::EncodeJpeg2000(tvtest::Gradient(90, 60), true), 90, 60},
      {"stream.j2k", tvtest::EncodeJpeg2000(tvtest::Gradient(90, 60)), 90, 60},
      {"named-wrong.png", jpeg, 320, 180},
  };
  OpenInspectionPhotos();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = Count("InspectionPhotograph");
    ExpectFile(Write(c.Name, c.Bytes));
    Dialogs().Expect("dlgEditPhotos", [](QWidget& dialog) { tvtest::Click(dialog, "BitBtnOK"); });
    ASSERT_TRUE(TdlgEditPhotos::EditPhotos(Photos, true));
    ASSERT_EQ(Count("InspectionPhotograph"), before + 1);
    const auto [photo, thumbnail] = Stored("InspectionPhotograph", "order by InspectionPhotoId desc");
    for (const std::string* bytes : {&photo, &thumbnail}) ASSERT_EQ(bytes->substr(0, 2), "\xFF\xD8");
    const tvimage::TImage full = tvimage::DecodeImage(photo);
    EXPECT_EQ(std::pair(full.Width, full.Height), std::pair(c.Width, c.Height));
    const tvimage::TImage small = tvimage::DecodeImage(thumbnail);
    EXPECT_EQ(std::pair(small.Width, small.Height),
              std::pair(300, std::max(1, (c.Height * 300 + c.Width / 2) / c.Width)));
  }
}

// A file that is not a picture, damaged or too large is refused with its cause and adds no row.
TEST_F(PhotoDialogTest, ARefusedFileWarnsWithItsCauseAndAddsNoRow) {
  const std::string jpeg = tvimage::EncodeJpeg(tvtest::Gradient(64, 48), 90);
  const std::string png = tvtest::EncodePng(tvtest::Gradient(20, 10));
  std::string wrongCrc = png;
  wrongCrc[30] = static_cast<char>(wrongCrc[30] ^ 0x5A);
  std::string random(600, '\0');
  std::mt19937 generator(11);
  for (char& c : random) c = static_cast<char>(generator());
  random[0] = 'R';
  const struct {
    const char* Name;
    std::string Bytes;
    int64_t SparseSize;  // a file of this size holding no data instead, when above 0
    const char* Cause;
  } cases[] = {
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), 0, "JPEG image"},
      {"wrong-crc.png", wrongCrc, 0, "PNG image"},
      {"random.jpg", random, 0, "Not a JPEG, PNG or JPEG-2000 image"},
      {"huge.png", tvtest::PngClaiming(png, 100000, 100000), 0, "PNG image"},
      {"over-100-mb.jpg", "", 101 * 1024 * 1024, "the file is larger than 100 MB"},
      {"under-100-mb.jpg", "", 99 * 1024 * 1024, "Not a JPEG, PNG or JPEG-2000 image"},
  };
  OpenPropertyPhotos();
  const int before = Count("Photos");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(c.Name, c.Bytes);
    if (c.SparseSize > 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(c.SparseSize));
    ExpectFile(path);
    ExpectRefusal(path, c.Cause);
    // Refused as the first file: nothing shown, false answered.
    EXPECT_FALSE(TdlgEditPhotos::EditPhotos(Photos, true));
    EXPECT_EQ(Count("Photos"), before);
    std::filesystem::remove(path);
  }
  // Inside the dialog the pending row stays as it was.
  const std::string good = Write("good.jpg", jpeg);
  const std::string bad = Write("bad.jpg", random);
  Dialogs().Expect("dlgEditPhotos", [&](QWidget& dialog) {
    OpenImages(dialog, good);
    ExpectFile(bad);
    ExpectRefusal(bad, "Not a JPEG");
    tvtest::Find<QAction>(dialog, "TBItemaddImages").trigger();
    EXPECT_EQ(Photos.State(), tvds::TDataSetState::dsInsert);
    EXPECT_EQ(Photos.FieldByName("Photo").AsString().substr(0, 2), "\xFF\xD8");
    tvtest::Click(dialog, "BitBtnOK");
  });
  EXPECT_TRUE(TdlgEditPhotos::EditPhotos(Photos, false));
  EXPECT_EQ(Count("Photos"), before + 1);
}

// Two files give two rows; Cancel drops only the row still pending; OK with no picture adds none;
// a cancelled first file dialog shows nothing.
TEST_F(PhotoDialogTest, ThePendingRowIsPostedByTheNextFileAndDroppedByCancel) {
  OpenPropertyPhotos();
  const int before = Count("Photos where ParentType = 0 and ParentId = 1");
  const std::string one = Write("one.png", tvtest::EncodePng(tvtest::Gradient(120, 80)));
  const std::string two = Write("two.jpg", tvimage::EncodeJpeg(tvtest::Gradient(160, 90), 90));
  Dialogs().Expect("dlgEditPhotos", [&](QWidget& dialog) {
    OpenImages(dialog, one);
    OpenImages(dialog, two);
    tvtest::Click(dialog, "BitBtnCancel");
  });
  EXPECT_TRUE(TdlgEditPhotos::EditPhotos(Photos, false));
  EXPECT_EQ(Count("Photos where ParentType = 0 and ParentId = 1"), before + 1);

  // The empty row the data module's "Add photo" inserts is never posted.
  Photos.Insert();
  Dialogs().Expect("dlgEditPhotos", [](QWidget& dialog) { tvtest::Click(dialog, "BitBtnOK"); });
  EXPECT_TRUE(TdlgEditPhotos::EditPhotos(Photos, false));
  EXPECT_EQ(Photos.State(), tvds::TDataSetState::dsBrowse);
  EXPECT_EQ(Count("Photos where ParentType = 0 and ParentId = 1"), before + 1);

  const auto shown = Dialogs().Shown().count("dlgEditPhotos");
  Dialogs().Expect("OpenDialog", [](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); });
  EXPECT_FALSE(TdlgEditPhotos::EditPhotos(Photos, true));
  EXPECT_EQ(Dialogs().Shown().count("dlgEditPhotos"), shown);
}

// The dialog's parts: the filter list, no "Show In Report" on Photos, the notes panel, the
// navigator moving and deleting after the question, the geometry kept; a screenshot.
TEST_F(PhotoDialogTest, TheDialogsPartsOverThePhotosOfAProperty) {
  EXPECT_EQ(TdlgEditPhotos::OpenFilter(),
            "All graphics|*.jpg;*.jpeg;*.jpe;*.png;*.jp2;*.j2k;*.jpc;*.j2c|JPEG Bitmap|*.jpg;*.jpeg;*.jpe|"
            "Portable Network Graphics|*.png|JPEG2000|*.jp2|JPEG2000 Code Stream|*.j2k;*.jpc;*.j2c");
  OpenPropertyPhotos();
  const int before = Count("Photos");
  const std::string first = Write("first.png", tvtest::EncodePng(tvtest::Gradient(900, 600)));
  const std::string second = Write("second.jpg", tvimage::EncodeJpeg(tvtest::Gradient(100, 80), 90));
  Dialogs().Expect("dlgEditPhotos", [&](QWidget& dialog) {
    EXPECT_EQ(dialog.findChild<QWidget*>("dbCheckShow"), nullptr);
    Dialogs().Expect("OpenDialog", [](QWidget& files) {
      EXPECT_EQ(static_cast<QFileDialog&>(files).nameFilters(),
                QStringList({"All graphics (*.jpg *.jpeg *.jpe *.png *.jp2 *.j2k *.jpc *.j2c)",
                             "JPEG Bitmap (*.jpg *.jpeg *.jpe)", "Portable Network Graphics (*.png)",
                             "JPEG2000 (*.jp2)", "JPEG2000 Code Stream (*.j2k *.jpc *.j2c)"}));
      static_cast<QDialog&>(files).reject();
    });
    tvtest::Find<QAction>(dialog, "TBItemaddImages").trigger();
    OpenImages(dialog, first);
    auto& notes = tvtest::Find<tvwidgets::TDBMemo>(dialog, "DBMemo2");
    notes.SetText("Front garden\r\nafter the rain");
    notes.Link().Modify();
    OpenImages(dialog, second);
    auto& view = tvtest::Find<tvwidgets::TDBImageView>(dialog, "ImageEnDBView1");
    dialog.resize(1280, 800);
    tvtest::Click(dialog, "TBButtonShowNotes");
    EXPECT_FALSE(tvtest::Find<QWidget>(dialog, "PanelNotes").isVisible());
    tvtest::Click(dialog, "TBButtonShowNotes");
    EXPECT_TRUE(tvtest::Find<QWidget>(dialog, "PanelNotes").isVisible());
    // Small pictures are never enlarged.
    EXPECT_EQ(view.PictureRect().size(), QSize(100, 80));

    auto& navigator = tvtest::Find<tvwidgets::TDBNavigator>(dialog, "wwDBNavigator1");
    navigator.Click(tvwidgets::TNavigateButton::First);
    EXPECT_EQ(Count("Photos"), before + 2);
    EXPECT_EQ(Module->QueryInteger("select count(*) from Photos where Caption like 'Front garden%'"), 1);
    // The navigator reaches the large picture, which is shrunk to fit.
    navigator.Click(tvwidgets::TNavigateButton::Last);
    while (view.Picture().width() != 900 && navigator.Button(tvwidgets::TNavigateButton::Prior)->isEnabled())
      navigator.Click(tvwidgets::TNavigateButton::Prior);
    ASSERT_EQ(view.Picture().width(), 900);
    EXPECT_EQ(notes.Text(), "Front garden\r\nafter the rain");
    EXPECT_LE(view.PictureRect().width(), view.width());
    tvtest::SaveScreenshot(dialog, "EditPhotos");
    Dialogs().Expect("MessageConfirm", [](QWidget& box) {
      EXPECT_EQ(static_cast<QMessageBox&>(box).text(), "Do you want to delete this item?");
      tvtest::Click(box, "ButtonYes");
    });
    navigator.Click(tvwidgets::TNavigateButton::Delete);
    EXPECT_EQ(Count("Photos"), before + 1);
    tvtest::Click(dialog, "BitBtnOK");
  });
  EXPECT_TRUE(TdlgEditPhotos::EditPhotos(Photos, false));
  EXPECT_EQ(Module->QueryInteger("select count(*) from Photos where Caption like 'Front garden%'"), 0);
  EXPECT_EQ(Count("Photos"), before + 1);
  EXPECT_FALSE(tvdata::AppIniFile().ReadString("dlgEditPhotos", "Left", "").empty());
}

// "Edit photo" and "Add photo" on the property screen: the picture added and OK leave one new row
// of property 1, shown as a thumbnail card on its Photos tab.
TEST_F(PhotoDialogTest, AddPhotoOnThePropertyScreen) {
  tvtest::TScreenWindow window(*Module, Shell, tvui::TScreenId::Property, 1);
  window.Screen->GridChild->SetActiveLevel(*window.Screen->lvPhotos);
  const int before = Count("Photos where ParentType = 0 and ParentId = 1");
  // The sample photo holds no picture: "Edit photo" shows an empty view and raises nothing.
  ASSERT_GT(before, 0);
  Dialogs().Expect("dlgEditPhotos", [](QWidget& dialog) {
    EXPECT_TRUE(tvtest::Find<tvwidgets::TDBImageView>(dialog, "ImageEnDBView1").Picture().isNull());
    tvtest::Click(dialog, "BitBtnCancel");
  });
  window.Trigger("ActionPhotoEdit");
  const std::string file = Write("garden.png", tvtest::EncodePng(tvtest::Gradient(400, 300)));
  Dialogs().Expect("dlgEditPhotos", [&](QWidget& dialog) {
    OpenImages(dialog, file);
    tvtest::Click(dialog, "BitBtnOK");
  });
  window.Trigger("ActionPhotoAdd");
  EXPECT_EQ(Count("Photos where ParentType = 0 and ParentId = 1"), before + 1);
  tvwidgets::TGridCardView& cards = *window.Screen->cvPhotos;
  ASSERT_TRUE(tvtest::WaitFor([&] { return cards.CardCount() == before + 1; }));
  bool shown = false;
  for (int card = 0; card < cards.CardCount(); ++card)
    shown = shown || cards.Image(card, *cards.RowByName("cvPhotosThumbnail")).width() == 300;
  EXPECT_TRUE(shown);
}

}  // namespace
