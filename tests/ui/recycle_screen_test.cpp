// The recycle bin screen in the main window over a copy of the sample database: its rows, the
// selection by the Selected column wherever it stands, a selection that does not outlive the
// visit, the four actions with their question, and a restore that brings back every kind
// restored.

#include "ui/screens/recycle_screen.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <set>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/services/allocation_ledger.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/screens/expense_screen.h"
#include "ui/screens/form_base_grid.h"
#include "ui/screens/tenant_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvui::TFormRecycle;
using tvwidgets::TGridTableView;

class RecycleScreenTest : public tvtest::TScreenTest {
 protected:
  RecycleScreenTest() {
    tvtest::ClearScreenSettings("FormRecycle", "TFormRecycle");
    OpenModule();
  }
  void TearDown() override {
    Window.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Recycle, {});
    tvui::SetScreenMaker(tvui::TScreenId::Tenant, {});
    tvui::SetScreenMaker(tvui::TScreenId::Expense, {});
    tvtest::TScreenTest::TearDown();
  }

  TFormRecycle& Show() {
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    tvui::SetScreenMaker(tvui::TScreenId::Recycle,
                         [this] { return tvui::MakeRecycleScreen(*Module, *Window); });
    tvtest::ShowAtPictureSize(*Window);
    Window->ShowPage(Window->Sheet("TabSheetRecycle"), true);
    QApplication::processEvents();
    return Screen();
  }
  TFormRecycle& Screen() {
    auto* screen = dynamic_cast<TFormRecycle*>(Window->Sheet("TabSheetRecycle").Screen());
    if (!screen) throw tvtest::EMissingWidget("TFormRecycle");
    return *screen;
  }
  TGridTableView& Grid() { return *Screen().tvMaster; }
  dezivadb::TDEZIVAQuery& Bin() { return Module->QueryByName("sqlRecycle_"); }

  // Clicks the cell of the column showing `field` (found by its section, wherever it was moved).
  void ClickCell(int row, const char* field) {
    QTableView& table = Grid().Table();
    const QString caption = Grid().ColumnByField(field)->Caption();
    int section = 0;
    while (section < Grid().Model().columnCount() &&
           Grid().Model().headerData(section, Qt::Horizontal).toString() != caption)
      ++section;
    const QModelIndex index = Grid().Model().index(row, section);
    table.scrollTo(index);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(index).center());
    QApplication::processEvents();
  }
  bool Tagged(int row) { return Grid().Value(row, "Tagged").toBool(); }
  int TaggedCount() {
    int n = 0;
    for (int row = 0; row < Grid().RowCount(); ++row) n += Tagged(row) ? 1 : 0;
    return n;
  }
  // The bin's rows in the view's order (the view is not sorted): (TableName, KeyValue).
  std::vector<std::pair<std::string, int32_t>> Rows() {
    std::vector<std::pair<std::string, int32_t>> rows;
    for (Bin().First(); !Bin().Eof(); Bin().Next())
      rows.emplace_back(Bin().FieldByName("TableName").AsString(), Bin().FieldByName("KeyValue").AsInteger());
    return rows;
  }
  int32_t KeyOf(int row) { return Rows().at(static_cast<size_t>(row)).second; }
  int RowOf(const std::string& table, int32_t key) {
    const auto rows = Rows();
    for (size_t row = 0; row < rows.size(); ++row)
      if (rows[row].first == table && rows[row].second == key) return static_cast<int>(row);
    ADD_FAILURE() << "no bin row for " << table << " " << key;
    return 0;
  }
  void Answer(bool yes) {
    tvtest::Dialogs().Expect("MessageConfirm", [yes](QWidget& box) {
      EXPECT_EQ(static_cast<QMessageBox&>(box).text(), "Do you want to permanently delete the item(s).");
      tvtest::Click(box, yes ? "ButtonYes" : "ButtonNo");
    });
  }
  // Runs the action as a click does after the idle pass that enables it.
  void Trigger(const char* action) {
    Window->Actions().UpdateAll();
    ASSERT_TRUE(Window->Actions().Find(action)->isEnabled()) << action;
    Window->Actions().Find(action)->trigger();
    QApplication::processEvents();
  }

  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(RecycleScreenTest, TheSelectedColumnTogglesARowWhereverItStands) {
  Show();
  ASSERT_EQ(Grid().RowCount(), 13);
  for (int row = 0; row < Grid().RowCount(); ++row)
    EXPECT_EQ(Grid().Value(row, "TableName").toString().trimmed(), "Income") << row;
  EXPECT_FALSE(Screen().DBLookupFilter->isVisible());
  EXPECT_FALSE(Screen().MenuButtonReports->isVisible());

  ClickCell(2, "Tagged");
  EXPECT_TRUE(Tagged(2));
  ClickCell(2, "Description");
  EXPECT_TRUE(Tagged(2));
  ClickCell(2, "Tagged");
  EXPECT_FALSE(Tagged(2));
  ClickCell(1, "Tagged");
  tvtest::SaveScreenshot(*Window, "RecycleScreen");
  ClickCell(1, "Tagged");
  // Moved behind Description, the Selected column still selects.
  Grid().MoveColumn(*Screen().tvMasterTagged, 3);
  ClickCell(4, "Tagged");
  EXPECT_TRUE(Tagged(4));
  ClickCell(4, "TableName");  // the first column shown now
  EXPECT_TRUE(Tagged(4));
  EXPECT_EQ(TaggedCount(), 1);
  // The tags live in the result only.
  EXPECT_EQ(Module->QueryInteger("select count(*) from Income where IsDeleted = true"), 13);
}

TEST_F(RecycleScreenTest, ASelectionEndsWithTheVisitAndTheActionsTagDeleteAndRestore) {
  Show();
  Trigger("ActionRecycleSelectAll");
  EXPECT_EQ(TaggedCount(), 13);
  Window->ShowPage(Window->Sheet("TabSheetExpense"), true);
  EXPECT_FALSE(Bin().Active());
  Window->ShowPage(Window->Sheet("TabSheetRecycle"), true);
  QApplication::processEvents();
  EXPECT_EQ(TaggedCount(), 0);
  Trigger("ActionRecycleSelectAll");
  Trigger("ActionRecycleSelectNone");
  EXPECT_EQ(TaggedCount(), 0);

  // Two payments deleted for good, one of them with an allocation.
  const int32_t first = KeyOf(0);
  const int32_t second = KeyOf(1);
  const int32_t charge = Module->QueryInteger("select min(IncomeId) from Income where Payment = false");
  Module->Ledger().AddAllocation(charge, first, 10);
  const std::string gone = "select count(*) from Income where IncomeId in (" + std::to_string(first) + ", " +
                           std::to_string(second) + ")";
  const std::string allocation =
      "select count(*) from PartialPayments where IncomePaidId = " + std::to_string(first);
  ClickCell(RowOf("Income", first), "Tagged");
  ClickCell(RowOf("Income", second), "Tagged");
  ASSERT_EQ(TaggedCount(), 2);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    Answer(yes);
    Trigger("ActionRecycleDelete");
    EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
    EXPECT_EQ(Module->QueryInteger(gone), yes ? 0 : 2);
    EXPECT_EQ(Module->QueryInteger(allocation), yes ? 0 : 1);
  }
  EXPECT_EQ(Grid().RowCount(), 11);

  // A payment comes back to the income list.
  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  const int32_t payment = KeyOf(0);
  ClickCell(0, "Tagged");
  Trigger("ActionRecycleRestore");
  EXPECT_TRUE(income.Locate("IncomeId", tvds::TVariant(payment), 0));
  EXPECT_EQ(Grid().RowCount(), 10);
}

TEST_F(RecycleScreenTest, ARestoreRefreshesTheListOfEveryKindItBringsBack) {
  // A tenant and an expense sent to the bin from their lists.
  dezivadb::TDEZIVAQuery& tenants = Module->QueryByName("sqlTenantList_");
  tenants.Open();
  ASSERT_FALSE(tenants.IsEmpty());
  const int32_t tenant = tenants.FieldByName("TenantId").AsInteger();
  ASSERT_TRUE(Module->SendToRecycleBin(tenants, false, tvdata::TDataModuleData::TRecycleCascade::None));
  dezivadb::TDEZIVATable& expenses = Module->TableByName("tblExpense_");
  expenses.Open();
  ASSERT_FALSE(expenses.IsEmpty());
  const int32_t expense = expenses.FieldByName("ExpenseId").AsInteger();
  ASSERT_TRUE(Module->SendToRecycleBin(expenses, false, tvdata::TDataModuleData::TRecycleCascade::None));
  ASSERT_FALSE(tenants.Locate("TenantId", tvds::TVariant(tenant), 0));
  ASSERT_FALSE(expenses.Locate("ExpenseId", tvds::TVariant(expense), 0));
  Show();
  // Both tagged with a payment; the bin stands on another payment afterwards.
  ClickCell(RowOf("Tenant", tenant), "Tagged");
  ClickCell(RowOf("Expense", expense), "Tagged");
  ClickCell(RowOf("Income", Module->QueryInteger("select min(IncomeId) from Income where IsDeleted = true")),
            "Tagged");
  Trigger("ActionRecycleRestore");
  EXPECT_EQ(Bin().FieldByName("TableId").AsInteger(), 2);
  EXPECT_TRUE(tenants.Locate("TenantId", tvds::TVariant(tenant), 0));
  EXPECT_TRUE(expenses.Locate("ExpenseId", tvds::TVariant(expense), 0));
}

// A tenant and an expense deleted on their own screens, each question answered Yes, are listed in
// the bin by their kind; restored with a payment (the bin standing on another payment then) each
// is back in its screen's list when that screen is shown again.
TEST_F(RecycleScreenTest, RowsDeletedOnTheirScreensAreBackInTheirListsAfterARestore) {
  tvtest::ClearScreenSettings("FormTenant", "TFormTenant");
  tvtest::ClearScreenSettings("FormExpense", "TFormExpense");
  tvdata::AppIniFile().WriteString("FormExpense", "DateFrom", "2011-1-1");
  tvdata::AppIniFile().WriteString("FormExpense", "DateUntil", "2016-1-1");
  Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
  tvui::SetScreenMaker(tvui::TScreenId::Recycle,
                       [this] { return tvui::MakeRecycleScreen(*Module, *Window); });
  tvui::SetScreenMaker(tvui::TScreenId::Tenant,
                       [this] { return tvui::MakeTenantScreen(*Module, nullptr, *Window); });
  tvui::SetScreenMaker(tvui::TScreenId::Expense,
                       [this] { return tvui::MakeExpenseScreen(*Module, nullptr, *Window); });
  tvtest::ShowAtPictureSize(*Window);
  const auto page = [this](const char* sheet) -> tvui::TFormBaseGrid& {
    Window->ShowPage(Window->Sheet(sheet), true);
    QApplication::processEvents();
    auto* screen = dynamic_cast<tvui::TFormBaseGrid*>(Window->Sheet(sheet).Screen());
    if (!screen) throw tvtest::EMissingWidget(sheet);
    return *screen;
  };
  // Whether the screen's list holds the row (its grid shows the rows of its dataset).
  const auto listed = [](tvui::TFormBaseGrid& screen, const char* key, int32_t id) {
    return screen.MasterDataSet()->Locate(key, tvds::TVariant(id), 0);
  };
  struct TCase {
    const char* Sheet;
    const char* Key;
    const char* Delete;
    const char* Kind;
    const char* Series;  // a row of a series would ask which rows go: one of none is taken
    int32_t Id = 0;
    int Rows = 0;
  };
  TCase cases[] = {
      {"TabSheetTenant", "TenantId", "ActionTenantDelete", "Tenant", nullptr},
      {"TabSheetExpense", "ExpenseId", "ActionExpenseDelete", "Expense", "RecurID"},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    tvui::TFormBaseGrid& screen = page(c.Sheet);
    TGridTableView& grid = *screen.tvMaster;
    c.Rows = grid.RowCount();
    ASSERT_GT(c.Rows, 1);
    for (int row = c.Rows - 1; row >= 0 && c.Id == 0; --row) {
      grid.SetFocusedRow(row);
      tvds::TDataSet& rows = *screen.MasterDataSet();
      if (!c.Series || rows.FieldByName(c.Series).IsNull()) c.Id = rows.FieldByName(c.Key).AsInteger();
    }
    ASSERT_GT(c.Id, 0);
    QApplication::processEvents();
    tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
    Trigger(c.Delete);
    EXPECT_EQ(tvtest::Dialogs().Pending(), 0u);
    EXPECT_EQ(grid.RowCount(), c.Rows - 1);
    EXPECT_FALSE(listed(screen, c.Key, c.Id));
  }

  page("TabSheetRecycle");
  for (const TCase& c : cases) {
    const int row = RowOf(c.Kind, c.Id);
    EXPECT_EQ(Grid().Value(row, "TableName").toString().trimmed(), c.Kind);
    ClickCell(row, "Tagged");
  }
  ClickCell(RowOf("Income", Module->QueryInteger("select min(IncomeId) from Income where IsDeleted = true")),
            "Tagged");
  ASSERT_EQ(TaggedCount(), 3);
  Grid().SetFocusedRow(RowOf("Tenant", cases[0].Id));
  Window->Actions().UpdateAll();
  tvtest::SaveScreenshot(*Window, "RecycleScreenTenantAndExpense");
  const int binRows = Grid().RowCount();
  Trigger("ActionRecycleRestore");
  EXPECT_EQ(Bin().FieldByName("TableId").AsInteger(), 2);
  EXPECT_EQ(Grid().RowCount(), binRows - 3);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    EXPECT_EQ(Module->QueryInteger(std::string("select count(*) from ") + c.Kind +
                                   " where IsDeleted = false and " + c.Key + " = " + std::to_string(c.Id)),
              1);
    tvui::TFormBaseGrid& screen = page(c.Sheet);
    EXPECT_EQ(screen.tvMaster->RowCount(), c.Rows);
    EXPECT_TRUE(listed(screen, c.Key, c.Id));
  }
}

}  // namespace
