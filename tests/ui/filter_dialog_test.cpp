// The filter dialog over a query's fields: conditions of each kind written as values, joined
// onto the run's filter, kept for the same query, cleared, refused and cancelled.

#include "ui/dialogs/filter_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "data/data_module_reports.h"
#include "data/shell_services.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/date_edit.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

class FilterDialogTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    ExecSql("CREATE TABLE FilterFixture (Name VARCHAR(20), Moved DATE, Amount MONEY, Flag BOOLEAN)");
    ExecSql("INSERT INTO FilterFixture VALUES ('Adams', '2024-07-03', 10, true)");
    ExecSql("INSERT INTO FilterFixture VALUES ('abbot', '2024-08-01', 20, false)");
    ExecSql("INSERT INTO FilterFixture VALUES ('O''Brien', '2024-07-10', 30, true)");
    ExecSql("INSERT INTO FilterFixture VALUES ('Baker', '2024-07-20', 0, true)");
    OpenLive(Query, "select * from FilterFixture");
    Query.SetFilterText(Base);
    Query.SetFiltered(true);
  }
  // Shows the dialog as the reports module does; `act` drives it.
  bool Run(bool newQuery, const std::function<void(QWidget&)>& act) {
    Params.Filter = Query.Filter();
    Params.FieldsChanged = newQuery;
    Params.EncodeDateTime = &tvdata::TDataModuleReports::FilterDialogEncodeDateTime;
    tvtest::Dialogs().Expect("wwFilterDialog1", act);
    const bool ok = Shell.ShowQueryFilterDialog(Query, Params);
    tvtest::Dialogs().VerifyAndClear();
    return ok;
  }
  static void Choose(QWidget& d, const QString& label) {
    auto& list = tvtest::Find<QListWidget>(d, "FieldList");
    list.setCurrentItem(list.findItems(label, Qt::MatchExactly).value(0));
  }
  int Rows() {
    int rows = 0;
    for (Query.First(); !Query.Eof(); Query.Next()) ++rows;
    return rows;
  }

  const std::string Base = "Amount > 0";
  dezivadb::TDEZIVAQuery Query;
  tvdata::TFilterDialogParams Params;
};

TEST_F(FilterDialogTest, ConditionsAreWrittenAsValuesOntoTheRunsFilter) {
  ASSERT_TRUE(Run(true, [](QWidget& d) {
    Choose(d, "Name");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditValue"), "a");
    tvtest::Find<QComboBox>(d, "ComboMatch").setCurrentIndex(1);
    Choose(d, "Moved");
    tvtest::Find<tvwidgets::TDBDateEdit>(d, "DateFrom").SetValue(tvds::EncodeDate(2024, 7, 1));
    tvtest::Find<tvwidgets::TDBDateEdit>(d, "DateTo").SetValue(tvds::EncodeDate(2024, 7, 31));
    tvtest::SaveScreenshot(d, "filter_dialog");
    tvtest::Click(d, "BtnOK");
  }));
  EXPECT_EQ(Params.Filter,
            "(Amount > 0) AND (UPPER([Name]) LIKE UPPER('a%') ESCAPE '\\' and [Moved] >= "
            "'2024-7-1' and [Moved] <= '2024-7-31')");
  EXPECT_EQ(Rows(), 1) << "Adams: abbot is in August, Baker's amount is 0";

  // The same query again shows its conditions; Clear and a quoted value replace them.
  ASSERT_TRUE(Run(false, [](QWidget& d) {
    Choose(d, "Name");
    EXPECT_EQ(tvtest::Find<QLineEdit>(d, "EditValue").text(), "a");
    tvtest::Click(d, "BtnClear");
    Choose(d, "Name");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditValue"), "o'brien");
    tvtest::Click(d, "BtnOK");
  }));
  EXPECT_EQ(Params.Filter, "(Amount > 0) AND (UPPER([Name]) = UPPER('o''brien'))");
  EXPECT_EQ(Rows(), 1);

  // A number that is none is refused with the dialog open; Cancel leaves the filter as it was.
  const std::string before = Query.Filter();
  EXPECT_FALSE(Run(false, [](QWidget& d) {
    Choose(d, "Amount");
    QTest::keyClicks(&tvtest::Find<QLineEdit>(d, "EditFrom"), "12x");
    tvtest::Dialogs().ExpectError("'12x' is not a valid number");
    tvtest::Click(d, "BtnOK");
    EXPECT_TRUE(d.isVisible());
    tvtest::Click(d, "BtnCancel");
  }));
  EXPECT_EQ(Query.Filter(), before);

  // A query not shown before starts from its own filter, without conditions.
  ASSERT_TRUE(Run(true, [](QWidget& d) {
    Choose(d, "Name");
    EXPECT_TRUE(tvtest::Find<QLineEdit>(d, "EditValue").text().isEmpty());
    Choose(d, "Flag");
    tvtest::Find<QComboBox>(d, "ComboBoolean").setCurrentIndex(2);
    tvtest::Click(d, "BtnOK");
  }));
  EXPECT_EQ(Params.Filter, "(" + before + ") AND ([Flag] = FALSE)");
}

TEST(FilterConditions, LikesOwnCharactersInAValueStayTheValues) {
  EXPECT_EQ(tvui::TextCondition("Name", "50%_off", 2),
            "UPPER([Name]) LIKE UPPER('%50\\%\\_off%') ESCAPE '\\'");
  EXPECT_EQ(tvui::TextCondition("Name", "it's", 0), "UPPER([Name]) = UPPER('it''s')");
}

}  // namespace
