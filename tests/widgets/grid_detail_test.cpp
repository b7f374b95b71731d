// The detail level on the sample database: the payments' view under the charges of the income
// view over tblIncome_. Only charges expand, a charge shows its own payments, an empty detail
// shows no tab, the events come in order and the grid knows which view holds the focus.

#include "platform/widgets/grid/grid_detail.h"

#include <QAbstractButton>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "data/data_catalogue.h"
#include "dbaccess/query.h"
#include "platform/widgets/grid/grid.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvds::TDataSet;
using tvwidgets::TGridTableView;

class GridDetailTest : public tvtest::TScreenTest {
 public:
  GridDetailTest() { OpenModule(); }

  void TearDown() override {
    Grid.reset();
    Income.SetDataSet(nullptr);
    Payments.SetDataSet(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  tvds::TDataSource Income;
  tvds::TDataSource Payments;
  std::unique_ptr<tvwidgets::TGrid> Grid;
};

TEST_F(GridDetailTest, OnlyChargesExpandAndShowTheirOwnPaymentsWithTheEventsAndTheFocusOfEachView) {
  for (const char* list : {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_"})
    if (!Module->Query(list)->Active()) Module->Query(list)->Open();
  TDataSet& income = *Module->Table("tblIncome_");
  income.Open();
  Income.SetDataSet(&income);
  Grid = std::make_unique<tvwidgets::TGrid>("GridMain");
  auto* master = new TGridTableView("tvMaster", false);
  for (const char* field : {"Tenant", "PaymentCategory", "AmountDue", "AmountPaid", "IncomeId", "Payment"})
    master->AddColumn(QString("tvMaster") + field, field);
  master->SetDataSource(&Income);
  Grid->AddLevel("lvMaster", "Income", *master);
  Grid->resize(900, 700);
  Grid->show();

  // Two charges and two payments; the first charge gets both payments.
  std::vector<int> charges, payments;
  for (int r = 0; r < master->RowCount(); ++r)
    (master->Value(r, "Payment").toBool() ? payments : charges).push_back(r);
  ASSERT_GE(charges.size(), 2u);
  ASSERT_GE(payments.size(), 2u);
  auto id = [&](int row) { return std::to_string(master->Value(row, "IncomeId").toInt()); };
  const int charge = charges[0];
  const int other = charges[1];
  for (const auto& [paid, amount] : {std::pair{payments[0], "100"}, std::pair{payments[1], "50"}})
    ExecSql(
        "insert into PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) values "
        "(" +
        id(charge) + ", " + id(paid) + ", " + amount + ", false, 1)");

  auto paymentsView = std::make_unique<TGridTableView>("tvPayments", false);
  TGridTableView* detail = paymentsView.get();
  for (const char* field : {"TenantName", "IncomeDate", "PartialPayment", "IncomeDueId"})
    detail->AddColumn(QString("tvPayments") + field, field);
  detail->ColumnByField("IncomeDueId")->SetVisible(false);
  detail->SetAllowSorting(false);
  detail->SetAllowGrouping(false);
  detail->SetAllowFiltering(false);
  dezivadb::TDEZIVAQuery& query = *Module->Query("sqlIncomePayments_");
  Payments.SetDataSet(&query);
  detail->SetDataSource(&Payments);
  tvwidgets::TGridDetailLevel level("lvPayments", "Payments", *master, *detail, "IncomeId", "IncomeDueId");
  std::vector<std::string> events;
  level.OnHasDetail = [](TGridTableView& view, int row) {
    const QVariant payment = view.Value(row, "Payment");
    return payment.isValid() && !payment.toBool();
  };
  level.OnExpanding = [&](TGridTableView&, int row, bool&) {
    events.push_back("expanding " + id(row));
    // The screen opens the payments when a charge expands.
    query.Close();
    for (const char* param : {"useTenant", "TenantId", "useProperty", "PropertyId"})
      query.ParamByName(param)->SetAsInteger(0);
    query.Open();
  };
  level.OnExpanded = [&](TGridTableView&, int row) { events.push_back("expanded " + id(row)); };
  level.OnCollapsing = [&](TGridTableView&, int row, bool&) { events.push_back("collapsing " + id(row)); };
  level.OnCollapsed = [&](TGridTableView&, int row) { events.push_back("collapsed " + id(row)); };

  // Charges carry the expand button, payments none and do not expand.
  auto show = [&](int row) { master->Table().scrollTo(master->Model().index(row, 0)); };
  show(payments[0]);
  EXPECT_EQ(level.ExpandButton(payments[0]), nullptr);
  EXPECT_FALSE(level.Expand(payments[0]));
  show(charge);
  ASSERT_NE(level.ExpandButton(charge), nullptr);
  level.ExpandButton(charge)->click();
  ASSERT_EQ(level.ExpandedRow(), charge);
  ASSERT_EQ(detail->RowCount(), 2);
  EXPECT_EQ(detail->CurrencyValue(0, "PartialPayment"), 100 * 10000);
  EXPECT_EQ(detail->CurrencyValue(1, "PartialPayment"), 50 * 10000);
  EXPECT_TRUE(level.Tab().isVisible());
  EXPECT_TRUE(detail->isVisible());
  // The detail sits under its master row, the rows after it move down.
  const QRect rowRect = master->Table().visualRect(master->Model().index(charge, 0));
  EXPECT_GT(detail->mapTo(&master->Table(), QPoint(0, 0)).y(),
            master->Table().viewport()->mapTo(&master->Table(), rowRect.topLeft()).y());
  tvtest::SaveScreenshot(*Grid, "GridIncomePayments");

  // The focus of each view is known to the grid.
  Grid->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Grid.get()));
  detail->Table().setFocus();
  EXPECT_EQ(Grid->FocusedView(), detail);
  master->Table().setFocus();
  EXPECT_EQ(Grid->FocusedView(), master);

  // A charge without payments shows no tab; expanding it collapses the first.
  ASSERT_TRUE(level.Expand(other));
  EXPECT_EQ(detail->RowCount(), 0);
  EXPECT_FALSE(level.Tab().isVisible());
  level.Collapse();
  EXPECT_EQ(level.ExpandedRow(), -1);
  const std::vector<std::string> expected = {"expanding " + id(charge),  "expanded " + id(charge),
                                             "collapsing " + id(charge), "collapsed " + id(charge),
                                             "expanding " + id(other),   "expanded " + id(other),
                                             "collapsing " + id(other),  "collapsed " + id(other)};
  EXPECT_EQ(events, expected);
}

}  // namespace
