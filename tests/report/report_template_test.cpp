/*
 * Checks how template text becomes a TReportTemplate and how bad input is refused. One template
 * that uses many parts of the format is read and compared part by part. A table of damaged texts
 * then expects an ETemplateError with the file name, line, column and reason for each. The last
 * test goes through the file reader, with a good file, a missing one and one above the size limit.
 * The tests share only the good template's text and need neither a database nor a Qt application.
 */
#include "platform/report/report_template.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

using namespace tvreport;

// The character reference and the escaped quotes and angle brackets are deliberate: the reader
// must hand on the plain characters. The first and last bands form a group around the master band.
const char* const KGoodTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report name="Rent roll" orientation="landscape" marginLeft="15">
  <description>FilterTenant</description>
  <description>FilterProperty</description>
  <variable name="Title" expression="'Caf&#xE9; rents'"/>
  <database name="db" databaseName="Main"/>
  <query name="qryMain" database="db">
    <sql>SELECT * FROM Tenant WHERE Id = :Id</sql>
    <param name="Id" dataType="integer" expression="&lt;CurrentId&gt;"/>
  </query>
  <table name="tblUnit" tableName="Unit" master="qryMain" masterFields="UnitId"/>
  <band type="groupHeader" height="8" condition="qryMain.&quot;PropertyId&quot;">
    <text left="0" top="0" width="50" height="6" bold="true" align="right">Property [qryMain."PropertyId"]</text>
  </band>
  <band type="masterData" dataObject="qryMain" height="6" stretch="true">
    <text width="40" height="5" format="money" grow="true" wordWrap="true">[qryMain."Rent"]</text>
    <picture width="10" height="10" field="qryMain.Photo"/>
    <richText width="40" height="5" expression="qryMain.Notes"/>
    <line width="100" height="0"/>
    <rectangle width="10" height="10" lineWidth="1"/>
  </band>
  <band type="groupFooter" height="6"/>
</report>)";

TEST(ReportTemplateTest, ReadsEveryPartOfTheFormat) {
  const TReportTemplate t = ReadTemplateText(KGoodTemplate, "good.fr3");
  EXPECT_EQ(t.Name, "Rent roll");
  EXPECT_EQ(t.Description, (std::vector<std::string>{"FilterTenant", "FilterProperty"}));
  EXPECT_TRUE(t.Landscape);
  // The template sets no page width, so landscape gives the long side of A4, 297 mm.
  EXPECT_EQ(t.PageWidth, 297);
  EXPECT_EQ(t.MarginLeft, 15);
  ASSERT_EQ(t.Variables.size(), 1u);
  EXPECT_EQ(t.Variables[0].Expression, "'Caf\xE9 rents'");  // 1252 text
  // The database element counts as a data object as well, so the order is database, query, table,
  // and the query has index 1.
  ASSERT_EQ(t.DataObjects.size(), 3u);
  const TDataObjectDef& query = t.DataObjects[1];
  EXPECT_EQ(query.SQL, "SELECT * FROM Tenant WHERE Id = :Id");
  ASSERT_EQ(query.Params.size(), 1u);
  EXPECT_EQ(query.Params[0].DataType, tvds::TFieldType::ftInteger);
  EXPECT_EQ(query.Params[0].Expression, "<CurrentId>");
  // The name is looked up without regard to case: the template spells it "tblUnit".
  EXPECT_EQ(t.FindDataObject("TBLUNIT")->Master, "qryMain");
  ASSERT_EQ(t.Bands.size(), 3u);
  // Footer is an index into Bands: the header at 0 is paired with the footer at 2.
  EXPECT_EQ(t.Bands[0].Footer, 2);
  const TBandDef& master = t.Bands[1];
  EXPECT_TRUE(master.Stretch);
  ASSERT_EQ(master.Objects.size(), 5u);
  EXPECT_EQ(master.Objects[0].Format, TDisplayFormat::Money);
  EXPECT_TRUE(master.Objects[0].Grow);
  EXPECT_EQ(master.Objects[1].FieldObject, "qryMain");
  EXPECT_EQ(master.Objects[1].Field, "Photo");
  EXPECT_EQ(master.Objects[2].Kind, TObjectKind::RichText);
  EXPECT_EQ(master.Objects[4].LineWidth, 1);
  // The text splits into the literal "Property " and the bracketed expression.
  EXPECT_EQ(t.Bands[0].Objects[0].Parts.size(), 2u);
}

TEST(ReportTemplateTest, DamagedTemplatesNameFileLineAndColumn) {
  struct Case {
    const char* What;
    std::string Text;
    // Both count from 1. An error in an element is placed at the ">" that ends its start tag:
    // <band type="sideBar"/> is 22 characters long, hence column 22. Columns count characters and
    // not bytes, so the two-byte letter in the 1252 case adds one.
    int64_t Line, Column;
    const char* Reason;
  };
  const Case cases[] = {
      {"not XML", "this is not a template", 1, 1, ""},
      {"truncated", "<report>\n  <band type=\"pageHeader\" height=\"5\">\n    <text>Hi", 3, 12,
       "Premature end"},
      {"unknown band", "<report>\n<band type=\"sideBar\"/></report>", 2, 22, "Unknown type \"sideBar\""},
      {"expression that does not parse",
       "<report>\n<band type=\"pageHeader\">\n  <text>Total [1 +]</text></band></report>", 3, 8,
       "Unexpected end"},
      {"entity declaration",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE report [<!ENTITY big \"xxxx\">]>\n<report>&big;</report>", 2, 40,
       "Document type declarations are not allowed"},
      {"nesting beyond the limit",
       "<report><band type=\"pageHeader\"><text><b>deep</b></text></band></report>", 1, 41,
       "nested deeper than 3"},
      {"band without its data object", "<report><band type=\"masterData\" dataObject=\"q\"/></report>", 1, 48,
       "\"q\" is not a table or query"},
      {"footer without header", "<report><band type=\"groupFooter\"/></report>", 1, 34,
       "without its group header"},
      {"bad length", "<report><band type=\"pageHeader\" height=\"tall\"/></report>", 1, 47,
       "is not a length"},
      {"character without a 1252 form", "<report name=\"\xC4\x81\"/>", 1, 18, "U+0101"},
      {"script element", "<report><script>Close;</script></report>", 1, 16, "Unknown element <script>"},
      {"font of a thousandth of a point",
       "<report><band type=\"pageHeader\"><text fontSize=\"0.001\">a b</text></band></report>", 1, 55,
       "The font size is out of range: 1 to 500 points"},
      {"page 100 m wide", "<report pageWidth=\"100000\"/>", 1, 28, "The page size is out of range"},
      {"page of no height", "<report pageHeight=\"0\" marginTop=\"0\" marginBottom=\"0\"/>", 1, 55,
       "The page size is out of range"},
  };
  for (const Case& c : cases) {
    try {
      ReadTemplateText(c.Text, "damaged.fr3");
      // The failure is recorded without leaving the loop, so the remaining cases still run; What
      // names the case in the output.
      ADD_FAILURE() << c.What << ": read without an error";
    } catch (const ETemplateError& e) {
      EXPECT_EQ(e.FileName(), "damaged.fr3") << c.What;
      EXPECT_EQ(e.Line(), c.Line) << c.What << ": " << e.what();
      EXPECT_EQ(e.Column(), c.Column) << c.What << ": " << e.what();
      EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << c.What << ": " << e.what();
      // The searched text stops after "column " because the number itself has been compared above.
      EXPECT_NE(std::string(e.what()).find("\"damaged.fr3\" at line " + std::to_string(c.Line) + ", column "),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ReportTemplateTest, FilesAreReadAndMissingOrHugeOnesRefused) {
  tvtest::TTempDir dir;
  const std::string path = dir.Path() + "/good.fr3";
  std::ofstream(path) << KGoodTemplate;
  EXPECT_EQ(ReadTemplateFile(path).FileName, path);
  EXPECT_THROW(ReadTemplateFile(dir.Path() + "/missing.fr3"), ETemplateError);
  const std::string huge = dir.Path() + "/huge.fr3";
  // The filler alone is as long as the limit, and the two tags add 17 bytes. The text is otherwise
  // well formed, so its size is the one thing to refuse.
  std::ofstream(huge) << "<report>" << std::string(KMaxTemplateBytes, ' ') << "</report>";
  try {
    ReadTemplateFile(huge);
    ADD_FAILURE();
  } catch (const ETemplateError& e) {
    EXPECT_NE(e.Reason().find("larger than"), std::string::npos);
  }
}

}  // namespace
