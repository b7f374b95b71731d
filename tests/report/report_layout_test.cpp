/*
 * Prepares reports from small XML templates over the twelve fixture lets and checks where the
 * layout puts them, with no drawing involved. A template is loaded, its queries run while it is
 * prepared, and the result is pages of positioned items that the tests read back. Several tests
 * flatten those pages into text lines in print order, so that a rule about page breaks becomes a
 * check on neighbouring lines. Page heights in those tests are chosen so that a layout without the
 * rule would break in the wrong place. Load must come before preparation, and the default database
 * must be set before either.
 */
#include "platform/report/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/report/read_only_sql.h"
#include "tests/report/report_fixture.h"
#include "tests/report/rent_roll.h"

namespace tvtest {
namespace {

using namespace tvreport;

// One printed text, copied out of the prepared pages so that the lines of two reports can be
// compared. Page counts from 1, as in the footers; Y is in points from the top of its page.
struct TLine {
  size_t Page;
  TBandKind Band;
  std::string Text;
  double Y;
};

// Keeps the order of the items within each page, which the tests read as print order. An item
// holds just the index of its band, so the kind is looked up in the template of the same report.
// Pictures, shapes and rich-text blocks are left out.
std::vector<TLine> Lines(const TReport& report) {
  std::vector<TLine> lines;
  const TPreparedReport& prepared = report.Prepared();
  for (size_t p = 0; p < prepared.Pages.size(); ++p)
    for (const TPrimitive& item : prepared.Pages[p].Items)
      if (item.Kind == TPrimitiveKind::Text)
        lines.push_back({p + 1, report.Template().Bands[static_cast<size_t>(item.Band)].Kind, item.Text, item.Y});
  return lines;
}

std::vector<std::string> TextsOf(const std::vector<TLine>& lines, TBandKind band) {
  std::vector<std::string> texts;
  for (const TLine& line : lines)
    if (line.Band == band) texts.push_back(line.Text);
  return texts;
}

// Matches the two decimals of the printed totals: 562.5 gives "562.50", and a count of 3 gives
// "3.00".
std::string Fixed2(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

class ReportLayoutTest : public TReportDatabaseTest {
 protected:
  // The application must exist before text is measured, and the base class must have connected
  // Database before the adapter points to it. The templates here name no database for their
  // queries and tables, so they depend on this default. The stream is a temporary, so the file is
  // written and closed at the end of its statement, before Run reads it.
  void SetUp() override {
    EnsureGuiApplication();
    TReportDatabaseTest::SetUp();
    Adapter.SetDefaultDatabase(&Database);
    Path = Dir.File("RentRoll.fr3");
    std::ofstream(Path) << KRentRoll;
  }
  // Each call loads the file afresh into a report of its own. Holding it by pointer keeps its
  // address fixed and lets two prepared reports live side by side.
  std::unique_ptr<TReport> Run() {
    auto report = std::make_unique<TReport>();
    report->LoadFromFile(Path);
    PrepareRentRoll(*report);
    return report;
  }
  // Declared in the derived class, so it is destroyed before the Database it was given.
  TReportDEZIVAComponents Adapter;
  std::string Path;
};

TEST_F(ReportLayoutTest, BandsTextsAndTotalsOverTheFixture) {
  const std::unique_ptr<TReport> report = Run();
  // Compares addresses, not SQL, so an equal query belonging to another report would not pass.
  EXPECT_EQ(FirstQuery(), &report->FindQuery("qryMain")->Query());
  const std::vector<TLine> lines = Lines(*report);
  const size_t pages = report->Prepared().Pages.size();
  ASSERT_GE(pages, 2u);

  // Every page: the header at the top, "Page i of n" at the foot.
  std::vector<std::string> footers;
  for (size_t p = 1; p <= pages; ++p) footers.push_back("Page " + std::to_string(p) + " of " + std::to_string(pages));
  EXPECT_EQ(TextsOf(lines, TBandKind::PageFooter), footers);
  EXPECT_EQ(TextsOf(lines, TBandKind::PageHeader), std::vector<std::string>(pages, "Rent roll"));
  for (const TLine& line : lines) {
    if (line.Band == TBandKind::PageHeader) {
      EXPECT_DOUBLE_EQ(line.Y, MmToPoints(10));
    }
    if (line.Band == TBandKind::PageFooter) {
      // 84 mm from the top: a 100 mm page less 10 mm of margin and the 6 mm footer.
      EXPECT_DOUBLE_EQ(line.Y, MmToPoints(100 - 10 - 6));
    }
    EXPECT_LE(line.Y, MmToPoints(90)) << line.Text;
  }

  // Groups: header, its lets, its footer with totals that equal the SQL sums.
  const std::string properties[] = {"Ash Court", "Birch Row", "Cedar House"};
  std::vector<std::string> expectedBody;
  for (const std::string& property : properties) {
    expectedBody.push_back("(" + property + ")");
    const std::string where = " FROM Lets WHERE Rent >= 150 AND Property = '" + property + "'";
    // Starts at 4 because the rent is 100 + id * 12.5: let 4 pays exactly 150 and passes the
    // filter, let 3 pays 137.50 and does not. Ash Court thus keeps lets 4, 7 and 10, and its
    // footer reads "Ash Court: 562.50 over 3.00 lets".
    for (int id = 4; id <= 12; ++id)
      if (properties[(id - 1) % 3] == property) expectedBody.push_back("Tenant " + std::to_string(id));
    // The footer names its own group, not the one that follows.
    expectedBody.push_back(property + ": " + Fixed2(Scalar("SELECT SUM(Rent)" + where)) + " over " +
                           Fixed2(Scalar("SELECT COUNT(*)" + where)) + " lets");
  }
  std::vector<std::string> body;
  for (const TLine& line : lines) {
    // A master row prints other columns too, such as the rent; the prefix test keeps one line per
    // let, so the body can be compared as one sequence.
    const bool tenantColumn = line.Band == TBandKind::MasterData && line.Text.rfind("Tenant", 0) == 0;
    if (line.Band == TBandKind::GroupHeader || line.Band == TBandKind::GroupFooter || tenantColumn)
      body.push_back(line.Text);
  }
  EXPECT_EQ(body, expectedBody);
  // The group sums 562.50, 600.00 and 637.50 make 1800.00. The maximum needs no filter, since the
  // largest rent, 250.00 for let 12, passes it anyway.
  EXPECT_EQ(TextsOf(lines, TBandKind::ReportSummary),
            std::vector<std::string>{"Grand total " + Fixed2(Scalar("SELECT SUM(Rent) FROM Lets WHERE Rent >= 150")) +
                                     ", largest " + Fixed2(Scalar("SELECT MAX(Rent) FROM Lets"))});
  // The money column uses the caller's currency format.
  const std::vector<std::string> master = TextsOf(lines, TBandKind::MasterData);
  EXPECT_NE(std::find(master.begin(), master.end(), "$250.00"), master.end());  // let 12

  // Loaded and prepared again: the slot is the new query's, and the pages are the same.
  const std::unique_ptr<TReport> again = Run();
  // The first report is still alive here, so the two queries cannot share an address and a slot
  // left on the old one would be noticed.
  EXPECT_EQ(FirstQuery(), &again->FindQuery("qryMain")->Query());
  const std::vector<TLine> second = Lines(*again);
  ASSERT_EQ(second.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(second[i].Page, lines[i].Page);
    EXPECT_EQ(second[i].Text, lines[i].Text);
    EXPECT_DOUBLE_EQ(second[i].Y, lines[i].Y);
  }
  EXPECT_GE(again->Prepared().Seconds, 0);
}

TEST_F(ReportLayoutTest, WrappedTextGrowsItsBandAndWritingSqlNeverRuns) {
  const char* const wrapping = R"(<report pageHeight="60" marginTop="5" marginBottom="5">
  <table name="tblLets" tableName="Lets"/>
  <band type="masterData" dataObject="tblLets" height="5" stretch="true">
    <text width="20" height="5" wordWrap="true" grow="true">[tblLets."Tenant"] pays [tblLets.Rent] each month</text>
  </band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(wrapping, "wrap.fr3"));
  report.Prepare();
  const TPreparedReport& prepared = report.Prepared();
  ASSERT_GT(prepared.Pages.size(), 1u);
  // Each let's text wraps over several runs; runs of one page never overlap and stay on it.
  double lastBottom = 0;
  size_t runs = 0;
  for (const TPrimitive& item : prepared.Pages[0].Items) {
    // The tolerance of 0.001 point absorbs rounding where one run starts exactly at the bottom of
    // the run before.
    EXPECT_GE(item.Y + 0.001, lastBottom);
    // The body ends at 55 mm, 60 mm of page less the 5 mm bottom margin. A band that grew without
    // a new check of the space left would pass this limit.
    EXPECT_LE(item.Y + item.Height, MmToPoints(55) + 0.001);
    lastBottom = item.Y + item.Height;
    ++runs;
  }
  EXPECT_GT(runs, 3u);

  const char* const writing = R"(<report>
  <query name="qryBad"><sql>DELETE FROM Lets</sql></query>
  <band type="masterData" dataObject="qryBad" height="5"/>
</report>)";
  TReport bad;
  // Loading stands outside the expected throw: the template itself is accepted, and the statement
  // is refused when the report is prepared. The count afterwards shows that the refusal came
  // before any row was deleted.
  bad.Load(ReadTemplateText(writing, "bad.fr3"));
  EXPECT_THROW(bad.Prepare(), EReportSQLRefused);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Lets"), 12);
}

TEST_F(ReportLayoutTest, DetailRowsFollowTheirMasterAndBlocksAreMeasured) {
  const char* const detail = R"(<report>
  <query name="qryProps"><sql>SELECT DISTINCT Property FROM Lets ORDER BY Property</sql></query>
  <query name="qryLets" master="qryProps">
    <sql>SELECT Tenant, Id FROM Lets WHERE Property = :Property ORDER BY Id</sql>
  </query>
  <band type="masterData" dataObject="qryProps" height="5" startNewPage="true">
    <text width="50" height="5">[qryProps.Property]</text>
    <picture left="60" width="10" height="10" file="logo.png"/>
    <rectangle left="80" width="10" height="10"/>
  </band>
  <band type="detailData" dataObject="qryLets" height="5" stretch="true">
    <richText width="50" height="5" grow="true" expression="'{\rtf1 ' + qryLets.Tenant + '}'"/>
  </band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(detail, "detail.fr3"));
  std::vector<std::string> measured;
  // Stands in for the real measuring of rich text, and must be set before Prepare. Its 40 points
  // exceed the declared 5 mm, about 14 points, so the band has to grow to the measured height.
  report.RichTextHeight = [&](const std::string& text, double width, const TFontDef&) {
    measured.push_back(text);
    EXPECT_DOUBLE_EQ(width, MmToPoints(50));
    return 40.0;
  };
  const TPreparedReport& prepared = report.Prepare();
  // One page per property (start on a new page), its four lets as rich-text blocks 40 points high.
  ASSERT_EQ(prepared.Pages.size(), 3u);
  // The second page is Birch Row, whose lets are 2, 5, 8 and 11; a detail query not run again for
  // its master row would show another property's tenants.
  const TPreparedPage& page = prepared.Pages[1];
  std::vector<std::string> texts;
  std::vector<double> tops;
  for (const TPrimitive& item : page.Items) {
    if (item.Kind == TPrimitiveKind::Text || item.Kind == TPrimitiveKind::RichText) texts.push_back(item.Text);
    if (item.Kind == TPrimitiveKind::RichText) tops.push_back(item.Y);
    if (item.Kind == TPrimitiveKind::Picture) {
      // Preparation carries the file name along without needing the picture: the test creates no
      // such file.
      EXPECT_EQ(item.PictureFile, "logo.png");
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Birch Row", "{\\rtf1 Tenant 2}", "{\\rtf1 Tenant 5}",
                                             "{\\rtf1 Tenant 8}", "{\\rtf1 Tenant 11}"}));
  ASSERT_EQ(tops.size(), 4u);
  EXPECT_DOUBLE_EQ(tops[1] - tops[0], 40.0);
  // Measured, then placed; each property's first let once more, as what its heading keeps with it.
  EXPECT_EQ(measured.size(), 2u * 12u + 3u);
}

TEST_F(ReportLayoutTest, HeadingsNeverEndAPageAlone) {
  // 50 mm of body: a group of four lets takes 39 mm, so the second heading would fit below the first
  // group and its first let would not; each master row would fit but not with its first detail row.
  const char* const groups = R"(<report pageHeight="60" marginTop="5" marginBottom="5">
  <query name="qryMain"><sql>SELECT Id, Property, Tenant FROM Lets ORDER BY Property, Id</sql></query>
  <query name="qryDue" master="qryMain"><sql>SELECT Due FROM Lets WHERE Id = :Id</sql></query>
  <band type="groupHeader" height="7" condition="qryMain.Property"><text width="50" height="5">[qryMain.Property]</text></band>
  <band type="masterData" dataObject="qryMain" height="4"><text width="50" height="4">[qryMain.Tenant]</text></band>
  <band type="detailData" dataObject="qryDue" height="4"><text width="50" height="4">due</text></band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(groups, "groups.fr3"));
  report.Prepare();
  const std::vector<TLine> lines = Lines(report);
  ASSERT_GT(report.Prepared().Pages.size(), 1u);
  // The first group takes 7 + 4 * (4 + 4) = 39 mm and leaves 11. The second heading with its first
  // let and that let's detail row needs 7 + 4 + 4 = 15 mm, so all three must move on together. As
  // lines are in print order, it is enough that the line after a heading or master row is on the
  // same page.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Band == TBandKind::GroupHeader || lines[i].Band == TBandKind::MasterData) {
      // A heading or master row as the very last line would have nothing below it, and reading the
      // next line would run past the end.
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].Page, lines[i].Page) << lines[i].Text << " ends page " << lines[i].Page;
    }
  }
}

TEST_F(ReportLayoutTest, AMasterKeptTogetherStartsAPageForAllItsDetailRows) {
  // 50 mm of body: a property and its four lets take 37 mm, so the second would be split.
  const char* const blocks = R"(<report pageHeight="60" marginTop="5" marginBottom="5">
  <query name="qryProps"><sql>SELECT DISTINCT Property FROM Lets ORDER BY Property</sql></query>
  <query name="qryLets" master="qryProps"><sql>SELECT Tenant, Id FROM Lets WHERE Property = :Property ORDER BY Id</sql></query>
  <band type="masterData" dataObject="qryProps" height="5" keepTogether="true"><text width="50" height="5">[qryProps.Property]</text></band>
  <band type="detailData" dataObject="qryLets" height="8"><text width="50" height="5">[qryLets.Tenant]</text></band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(blocks, "blocks.fr3"));
  report.Prepare();
  const std::vector<TLine> lines = Lines(report);
  // One block is 5 + 4 * 8 = 37 mm, which leaves 13 mm: room for the next property and one let,
  // but not for its whole block.
  EXPECT_EQ(report.Prepared().Pages.size(), 3u);
  // Pages count from 1, so a detail line printed before any master row fails against this 0.
  size_t blockPage = 0;
  for (const TLine& line : lines) {
    if (line.Band == TBandKind::MasterData) blockPage = line.Page;
    EXPECT_EQ(line.Page, blockPage) << line.Text;
  }
}

TEST_F(ReportLayoutTest, ARepeatedHeadingOpensEveryPageItsGroupRunsOn) {
  // 45 mm of body under the page header; a group takes 52 mm, so each runs on to a new page.
  const char* const repeated = R"(<report pageHeight="60" marginTop="5" marginBottom="5">
  <query name="qryMain"><sql>SELECT Id, Property, Tenant FROM Lets ORDER BY Property, Id</sql></query>
  <band type="pageHeader" height="5"><text width="50" height="5">Lets</text></band>
  <band type="groupHeader" height="6" condition="qryMain.Property" reprintOnNewPage="true">
    <text width="50" height="5">[qryMain.Property]</text>
  </band>
  <band type="masterData" dataObject="qryMain" height="10"><text width="50" height="5">[qryMain.Tenant]</text></band>
  <band type="groupFooter" height="6"><text width="50" height="5">end [qryMain.Property]</text></band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(repeated, "repeated.fr3"));
  report.Prepare();
  const std::vector<TLine> lines = Lines(report);
  // Makes sure that groups really ran over. On the first page the heading and three rows take 6 +
  // 3 * 10 = 36 of 45 mm, so the fourth row, Tenant 10, needs a new page with the heading "Ash
  // Court" again.
  ASSERT_GT(report.Prepared().Pages.size(), 3u);
  // Below each page header: the heading of the group whose rows follow.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // A page that opens with a group footer has no rows of that group left to head, so no heading
    // is asked of it.
    if (lines[i].Band != TBandKind::PageHeader || lines[i + 1].Band == TBandKind::GroupFooter) continue;
    EXPECT_EQ(lines[i + 1].Band, TBandKind::GroupHeader) << "page " << lines[i].Page;
    size_t row = i + 2;
    while (row < lines.size() && lines[row].Band != TBandKind::MasterData) ++row;
    ASSERT_LT(row, lines.size());
    // The number starts after the seven characters of "Tenant ". The property follows from it by
    // the fixture's own rule: let 10 gives (10 - 1) % 3 = 0, Ash Court.
    const int id = std::stoi(lines[row].Text.substr(7));  // "Tenant n"
    const char* properties[] = {"Ash Court", "Birch Row", "Cedar House"};
    EXPECT_EQ(lines[i + 1].Text, properties[(id - 1) % 3]) << "page " << lines[i].Page;
  }
}

TEST_F(ReportLayoutTest, ExpressionFailuresNameTheObject) {
  const char* const failing = R"(<report>
  <table name="tblLets" tableName="Lets"/>
  <band type="masterData" dataObject="tblLets" height="5">
    <text width="20" height="5">[tblLets.Rent / 0]</text>
  </band>
  <band type="pageHeader" height="5">
    <text width="20" height="5">[SUM(tblLets.Rent)]</text>
  </band>
</report>)";
  TReport report;
  report.Load(ReadTemplateText(failing, "failing.fr3"));
  try {
    report.Prepare();
    ADD_FAILURE();
  } catch (const ETemplateError& e) {
    // The page header comes first, and an aggregate has no rows there.
    EXPECT_EQ(e.Line(), 7) << e.what();
    EXPECT_NE(e.Reason().find("group footers"), std::string::npos) << e.what();
  }

  // A reference to an object declared later is an error of the template, not a lookup failure.
  TReport later;
  try {
    later.Load(ReadTemplateText("<report>\n<table name=\"t\" database=\"db\" tableName=\"Lets\"/>\n"
                                "<database name=\"db\" databaseName=\"DB\"/></report>",
                                "later.fr3"));
    ADD_FAILURE();
  } catch (const ETemplateError& e) {
    EXPECT_EQ(e.Line(), 2) << e.what();
    EXPECT_NE(e.Reason().find("must be declared before"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tvtest
