/*
 * Checks that a template editor loads a report file, saves edits to a separate folder and previews
 * text that has not been saved. The fixture writes KRentRoll as the system template before each
 * test, and the tests compare the files on disk with what the editor returns. Save and Preview
 * hand back an error string that is empty on success, while constructing an editor on a missing
 * file throws.
 */
#include "platform/report/template_editor.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/report/report_data.h"
#include "platform/report/report_preview.h"
#include "tests/report/rent_roll.h"
#include "tests/report/report_fixture.h"

namespace tvtest {
namespace {

using namespace tvreport;

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened yields an empty string, which then fails the comparison with the expected template.
std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TemplateEditorTest : public TReportDatabaseTest {
 protected:
  // Qt needs its application object before any widget is constructed, and the editors built in the
  // tests hold list widgets.
  void SetUp() override {
    EnsureGuiApplication();
    TReportDatabaseTest::SetUp();
    Adapter.SetDefaultDatabase(&Database);
    std::filesystem::create_directories(Dir.File("System"));
    SystemPath = Dir.File("System/RentRoll.fr3");
    // The unnamed stream closes at the end of this statement, so the text is flushed before an
    // editor opens the file.
    std::ofstream(SystemPath) << KRentRoll;
    Custom = Dir.File("Custom");
  }
  TReportDEZIVAComponents Adapter;
  std::string SystemPath, Custom;
};

TEST_F(TemplateEditorTest, SavesIntoTheCustomFolderAndRefusesATextThatNoLongerLoads) {
  TReportTemplateEditor editor(SystemPath, Custom);
  EXPECT_EQ(editor.Text(), KRentRoll);
  EXPECT_EQ(editor.SavePath(), Custom + "/RentRoll.fr3");

  std::string edited = KRentRoll;
  // Both phrases are nine characters long. If the template lost this phrase, find would return
  // npos and replace would throw.
  edited.replace(edited.find("Rent roll"), 9, "Rent list");
  editor.SetText(edited);
  EXPECT_EQ(editor.Save(), "");
  EXPECT_TRUE(editor.Saved());
  EXPECT_EQ(FileText(Custom + "/RentRoll.fr3"), edited);
  EXPECT_EQ(FileText(SystemPath), KRentRoll);

  // Broken edits are refused with the reader's or the loader's error; the saved copy stays.
  struct {
    const char* Name;
    std::string Text;
    // A fragment to look for in the message, not the whole message.
    const char* Error;
  } const broken[] = {
      {"an element left open", edited.substr(0, edited.find("</report>")), "RentRoll.fr3"},
      {"an unknown band type", std::string(R"(<report><band type="middle" height="5"/></report>)"), "middle"},
      {"a master declared later",
       std::string(R"(<report><table name="t" master="q" tableName="Lets"/><query name="q"><sql>SELECT 1 FROM Lets</sql></query></report>)"),
       "must be declared before"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.Name);
    editor.SetText(c.Text);
    const std::string error = editor.Save();
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(FileText(Custom + "/RentRoll.fr3"), edited);
  }
  EXPECT_EQ(FileText(SystemPath), KRentRoll);

  // Opened again from the copy, it saves over the copy.
  TReportTemplateEditor again(Custom + "/RentRoll.fr3", Custom);
  EXPECT_EQ(again.Text(), edited);
  EXPECT_EQ(again.Save(), "");
  EXPECT_EQ(FileText(Custom + "/RentRoll.fr3"), edited);
  // A custom folder that cannot be written gives the write's error.
  std::ofstream(Dir.File("NotAFolder")) << "x";
  // A regular file occupies the folder's path, so nothing can be created beneath it.
  TReportTemplateEditor blocked(SystemPath, Dir.File("NotAFolder"));
  EXPECT_NE(blocked.Save().find("Cannot write"), std::string::npos);
  EXPECT_THROW(TReportTemplateEditor(Dir.File("System/Missing.fr3"), Custom), ETemplateError);
}

TEST_F(TemplateEditorTest, PreviewShowsTheTextAsItStandsBesideTheTablesAndFields) {
  TReportDEZIVAQuery query;
  query.SetDatabase(nullptr);
  query.ApplyDatabase();
  TReportDEZIVAQueryBuilder lists(query);
  TReportTemplateEditor editor(SystemPath, Custom, &lists);
  editor.SetUpReport = SetUpRentRoll;
  // An assertion that stops the test, because item(0) is dereferenced next.
  ASSERT_EQ(editor.TableList()->count(), 1);
  EXPECT_EQ(editor.TableList()->item(0)->text(), "Lets");
  editor.TableList()->setCurrentRow(0);
  // Row 0 is the "*" entry, so six rows mean at least five real fields.
  ASSERT_GE(editor.FieldList()->count(), 6);
  EXPECT_EQ(editor.FieldList()->item(0)->text(), "*");
  EXPECT_TRUE(editor.FieldList()->item(1)->text().startsWith("Id: "));

  // The unsaved text is what the preview shows; nothing is written by it.
  std::string edited = KRentRoll;
  // Only the four letters of "Page" are replaced; [Page#] stays an expression, so the first page
  // should read "Sheet 1 of".
  edited.replace(edited.find("Page [Page#]"), 4, "Sheet");
  editor.SetText(edited);
  EXPECT_EQ(editor.Preview(), "");
  const TReportPreview& preview = *editor.PreviewControl();
  ASSERT_NE(preview.Report(), nullptr);
  EXPECT_GE(preview.PageCount(), 2);
  bool sheet = false;
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  for (const TPrimitive& item : preview.Report()->Pages[0].Items) sheet = sheet || item.Text.rfind("Sheet 1 of", 0) == 0;
  EXPECT_TRUE(sheet);
  EXPECT_FALSE(std::filesystem::exists(editor.SavePath()));

  editor.SetText("<report><band/></report>");
  EXPECT_NE(editor.Preview(), "");
  EXPECT_NE(preview.Report(), nullptr);  // the last good preview stays
}

}  // namespace
}  // namespace tvtest
