// The select amount paid dialog: its ticks, amounts, remaining text and OK state over a small
// tenant of its own, and the split of a payment from the payment dialog's "Amount Paid" button
// down to the allocations stored for it.

#include "ui/dialogs/select_amount_due.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/dates.h"
#include "platform/widgets/editors/combo_dialog.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TdlgSelectAmountDue;
using tvwidgets::TGridTableView;

// Plays a user in the select amount paid dialog: rows are inserted for a tenant, a script for the
// dialog is registered with Dialogs().Expect, and the call that opens the dialog then runs the
// script before it returns. Inside the script, clicks and keys go to the real widgets, and the
// cells, remaining label and OK button are compared after each step. What the dialog answers is
// checked after the call. The last test opens it from the payment dialog, one script nested in the
// other, and reads the stored rows back. Amounts are compared as whole ten-thousandths.
constexpr int32_t KTenant = 900;

// Converts to the ten-thousandths that AsCurrency gives. The cast cuts towards zero, so half a
// unit is added away from zero first: 400 gives 4000000, and 0.005 gives 50 even if the product
// falls slightly short of it.
int64_t Money(double amount) {
  return static_cast<int64_t>(amount * 10000.0 + (amount < 0 ? -0.5 : 0.5));
}

class SelectAmountDueTest : public tvtest::TScreenTest {
 protected:
  // The order matters: images and styles first, then the database module, and last the global
  // pointer to that module, which needs Module to exist.
  SelectAmountDueTest() {
    // The shared images and styles, as the program has them before any dialog.
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
  }
  // Runs before the base class is torn down, so the global pointer is cleared while Module still
  // exists.
  ~SelectAmountDueTest() override { tvdata::SetDataModuleData(nullptr); }

  std::unique_ptr<tvui::TDataModuleShared> Shared;

  // A charge (or with `payment` a payment) of the fixture tenant; answers its IncomeId.
  int32_t AddIncome(const std::string& period, const std::string& category, const std::string& due,
                    const std::string& partial = "null", bool deleted = false, bool payment = false) {
    // The due argument fills AmountDue for a charge and AmountPaid for a payment, the other column
    // being null. The period is used for both IncomeDate and ForPeriod. Values are pasted in as
    // SQL text, so "null" is a valid partial.
    ExecSql(
        "INSERT INTO Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, AmountPaid, IncomeDate, "
        "ForPeriod, Category, PartialPayment) VALUES (" +
        std::string(deleted ? "true" : "false") + ", " + (payment ? "true" : "false") + ", 1, " +
        std::to_string(KTenant) + ", " + (payment ? "null" : due) + ", " + (payment ? due : "null") + ", '" +
        period + "', '" + period + "', '" + category + "', " + partial + ")");
    // The highest id is the row just inserted, as long as ids ascend and nothing else inserts in
    // between.
    return Module->QueryInteger("select max(IncomeId) from Income");
  }

  // The column is looked up by name, so the tests do not depend on the column order. The rectangle
  // is in viewport coordinates, which is what the mouse click below needs.
  static QRect CellRect(TGridTableView& view, int row, const QString& column) {
    const int section = view.ColumnPosition(*view.ColumnByName(column));
    return view.Table().visualRect(view.Model().index(row, section));
  }
  // Ticks or unticks a row by clicking its "Selected" cell.
  static void ClickSelected(TGridTableView& view, int row) {
    // Item views take mouse input on their viewport; a click sent to the table itself would miss
    // the cell.
    QTest::mouseClick(view.Table().viewport(), Qt::LeftButton, {},
                      CellRect(view, row, "tvCategoryTagged").center());
  }
  // Types an amount into the row's Paid cell and posts it with Enter.
  static void TypePaid(TGridTableView& view, int row, const QString& text) {
    view.SetFocusedRow(row);
    view.SetFocusedColumn(*view.ColumnByName("tvCategoryPaid"));
    const QModelIndex cell =
        view.Model().index(row, view.ColumnPosition(*view.ColumnByName("tvCategoryPaid")));
    view.Table().edit(cell);
    // For a cell being edited, indexWidget gives the open editor.
    auto* editor = qobject_cast<QLineEdit*>(view.Table().indexWidget(cell));
    // A failed ASSERT returns from this helper alone; the calling test goes on with its next step.
    ASSERT_NE(editor, nullptr);
    // With the old amount selected, the typed text replaces it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor's commit, and the post after it, come from the event loop.
    tvds::TDataSet& rows = *view.DataSource()->DataSet();
    // Back in dsBrowse, the row is posted, and amounts and tick can be compared.
    tvtest::WaitFor([&] { return rows.State() == tvds::TDataSetState::dsBrowse; });
  }
  // Types the total and leaves the box with Tab.
  static void TypeTotal(QWidget& dialog, const QString& text) {
    auto& edit = tvtest::Find<tvwidgets::TDBMoneyEdit>(dialog, "MoneyEditPaid");
    dialog.activateWindow();
    // Keyboard focus needs an active window, and activation arrives through the event loop.
    // Without the wait, Tab might not make the box lose focus.
    tvtest::WaitFor([&] { return dialog.isActiveWindow(); });
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, text);
    // Leaving the box is what makes the dialog take the text, and also what brings up the message
    // for text that is no amount.
    QTest::keyClick(&edit, Qt::Key_Tab);
  }
};

TEST_F(SelectAmountDueTest, TicksAmountsRemainingAndResultFollowTheLimit) {
  // Leaves 50 - 49.995 = 0.005 open, the same half cent as the next charge has in full. Neither is
  // enough to be listed.
  AddIncome("2014-12-1", "Water", "50", "49.995");
  AddIncome("2014-12-2", "Water", "0.005");
  const int32_t deleted = AddIncome("2014-11-1", "Rent", "80", "null", true);
  const int32_t payment = AddIncome("2014-11-2", "Rent", "90", "null", false, true);
  // The payment is allocated (to a charge since deleted): it leaves nothing to pay the list with.
  ExecSql("INSERT INTO PartialPayments (IncomeDueId, IncomePaidId, PartialPayment, IsDeleted) VALUES (" +
          std::to_string(deleted) + ", " + std::to_string(payment) + ", 90, false)");
  // The later period is inserted first, so its id is the lower one. Finding first ahead of second
  // in the list therefore shows sorting by period, not by id.
  const int32_t second = AddIncome("2015-2-1", "Rent", "300");
  // 500 due less 100 already paid leaves 400, the amount a full tick of row 0 gives in the cases
  // below.
  const int32_t first = AddIncome("2015-1-1", "Rent", "500", "100");
  const tvds::TDateTime january = tvds::EncodeDate(2015, 1, 1), february = tvds::EncodeDate(2015, 2, 1);

  // One user action and the state expected right after it. An empty Do checks the dialog as it
  // opened. Paid also gives the expected ticks: a row is ticked exactly when its amount is not 0.
  struct TStep {
    std::function<void(QWidget& dialog, TGridTableView& view)> Do;
    std::vector<double> Paid;  // per listed row; 0 also for a cleared amount
    QString Remaining;
    bool Ok;
  };
  // These helpers return the action to run later, so row, text and name are captured by value; a
  // reference would dangle once the helper had returned.
  const auto tick = [](int row) {
    return [row](QWidget&, TGridTableView& view) { ClickSelected(view, row); };
  };
  const auto type = [](int row, const char* text) {
    return [row, text](QWidget&, TGridTableView& view) { TypePaid(view, row, text); };
  };
  const auto total = [](const char* text) {
    return [text](QWidget& dialog, TGridTableView&) { TypeTotal(dialog, text); };
  };
  const auto click = [](const char* name) {
    return [name](QWidget& dialog, TGridTableView&) { tvtest::Click(dialog, name); };
  };
  const auto action = [](const char* name) {
    return [name](QWidget& dialog, TGridTableView&) { tvtest::Find<QAction>(dialog, name).trigger(); };
  };
  // One run of the dialog, from the limit passed in to the answer. Total is in dollars and goes
  // through Money, while Period and the allocation amounts are compared as they stand.
  struct TCase {
    const char* Name;
    // Above 0 the dialog opens with the limit ticked and this total; 0 opens it without a limit.
    int64_t Present;
    std::vector<TStep> Steps;
    const char* End;  // the button that ends the dialog; nullptr: the window is closed
    // The answer: Total, Period, allocations (without OK the values it had before).
    double Total;
    tvds::TDateTime Period;
    std::vector<tvdata::TAmountAllocation> Items;
  };
  // With a limit, a tick takes the smaller of what the row owes and what is left: 500 gives row 0
  // its 400, then row 1 just 100 of 300. With nothing left, the row is taken in full and the rest
  // goes negative: 400 - 400 - 300 = -300. OK needs a rest of exactly 0 with a limit, and
  // something allocated without one. The period is that of the oldest row paid, so ticking row 1
  // alone answers February.
  const TCase cases[] = {
      {"limit 500: the first paid in full, the second the rest",
       Money(500),
       {{{}, {0, 0}, "$500.00", false},
        {tick(0), {400, 0}, "$100.00", false},
        {tick(1), {400, 100}, "$0.00", true}},
       "BtnOk",
       500,
       january,
       {{first, Money(400)}, {second, Money(100)}}},
      {"nothing left: a further tick pays in full and disables OK; Cancel",
       Money(400),
       {{tick(0), {400, 0}, "$0.00", true}, {tick(1), {400, 300}, "-$300.00", false}},
       "BitBtn2",
       12,
       7,
       {{1, 1}}},
      {"present 0: no limit; an untick clears the amount",
       0,
       {{{}, {0, 0}, "", false},
        {tick(1), {0, 300}, "", true},
        {tick(0), {400, 300}, "", true},
        {tick(0), {0, 300}, "", true}},
       "BtnOk",
       300,
       february,
       {{second, Money(300)}}},
      {"limit unticked at 600, one tick of 400",
       Money(600),
       {{click("CheckLimit"), {0, 0}, "", false}, {tick(0), {400, 0}, "", true}},
       "BtnOk",
       600,
       january,
       {{first, Money(400)}}},
      {"select all beyond the limit, then clear; the window closed",
       Money(500),
       {{action("ActionSelectAll"), {400, 300}, "-$200.00", false},
        {action("ActionClearSelection"), {0, 0}, "$500.00", false},
        {tick(1), {0, 300}, "$200.00", false}},
       nullptr,
       12,
       7,
       {{1, 1}}},
      {"a total typed with the limit, every row selected",
       0,
       {{click("CheckLimit"), {0, 0}, "$0.00", true},
        {total("700"), {0, 0}, "$700.00", false},
        {action("ActionSelectAll"), {400, 300}, "$0.00", true}},
       "BtnOk",
       700,
       january,
       {{first, Money(400)}, {second, Money(300)}}},
      {"typed amounts stay within 0 and the outstanding amount",
       0,
       {{type(0, "-50"), {0, 0}, "", false},
        {type(1, "120"), {0, 120}, "", true},
        {type(0, "500"), {400, 120}, "", true},
        {type(1, "0"), {400, 0}, "", true}},
       "BtnOk",
       400,
       january,
       {{first, Money(400)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts with recognisable values and Chosen already true, so a run without OK must set Chosen
    // to false and leave the total 12, period 7 and allocation {1, 1} untouched.
    tvdata::TAmountDue answer{.Chosen = true, .Total = Money(12), .Period = 7, .Allocations = {{1, 1}}};
    tvtest::Dialogs().Expect("dlgSelectAmountDue", [&](QWidget& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Select Amount Paid");
      TdlgSelectAmountDue& form = dynamic_cast<TdlgSelectAmountDue&>(dialog);
      TGridTableView& view = *form.tvCategory;
      EXPECT_EQ(form.CheckLimit->isChecked(), c.Present > 0);
      // The 0.005 charges, the deleted one and the payment are not listed; the oldest period first.
      std::vector<int32_t> listed;
      for (form.sqlTenantDue_.First(); !form.sqlTenantDue_.Eof(); form.sqlTenantDue_.Next())
        listed.push_back(form.sqlTenantDue_.FieldByName("IncomeId").AsInteger());
      // The loop above left the cursor at the end; the steps should start from the first row.
      form.sqlTenantDue_.First();
      ASSERT_EQ(listed, (std::vector<int32_t>{first, second}));
      ASSERT_EQ(view.RowCount(), 2);
      // Only the tick and the amount paid are edited.
      for (const char* column : {"tvCategoryTagged", "tvCategoryForPeriod", "tvCategoryCategory",
                                 "tvCategoryOutStanding", "tvCategoryPaid"}) {
        const bool editable =
            view.CellFlags(0, view.ColumnPosition(*view.ColumnByName(column))) & Qt::ItemIsEditable;
        EXPECT_EQ(editable,
                  column == std::string("tvCategoryTagged") || column == std::string("tvCategoryPaid"))
            << column;
      }
      for (const TStep& step : c.Steps) {
        if (step.Do) step.Do(dialog, view);
        for (int row = 0; row < 2; ++row) {
          SCOPED_TRACE(row);
          EXPECT_EQ(view.CurrencyValue(row, "Paid"), Money(step.Paid[static_cast<size_t>(row)]));
          // The tick follows the amount however it was changed: typing 120 ticks the row, typing 0
          // unticks it.
          EXPECT_EQ(view.Value(row, "Tagged").toBool(), step.Paid[static_cast<size_t>(row)] != 0);
        }
        EXPECT_EQ(form.LabelRemaining->text(), step.Remaining);
        EXPECT_EQ(form.BtnOk->isEnabled(), step.Ok);
        // The sum is taken over the rows and not from the total, so with the limit off at 600 and
        // one tick it is 400.
        EXPECT_EQ(form.Allocated(), Money(step.Paid[0]) + Money(step.Paid[1]));
      }
      // Without a button the window itself is closed, which has to answer the same as Cancel.
      if (c.End)
        tvtest::Click(dialog, c.End);
      else
        dialog.close();
    });
    // The script above runs inside this call, so the answer is final when it returns.
    Shell.SelectAmountPaid(KTenant, -1, answer, c.Present);
    EXPECT_EQ(answer.Chosen, c.End && std::string(c.End) == "BtnOk");
    EXPECT_EQ(answer.Total, Money(c.Total));
    EXPECT_EQ(answer.Period, c.Period);
    ASSERT_EQ(answer.Allocations.size(), c.Items.size());
    for (size_t i = 0; i < c.Items.size(); ++i) {
      EXPECT_EQ(answer.Allocations[i].IncomeId, c.Items[i].IncomeId);
      EXPECT_EQ(answer.Allocations[i].Amount, c.Items[i].Amount);
    }
  }
  // Before its first update the remaining label reads "--"; nothing reached the database.
  TdlgSelectAmountDue fresh(*Module);
  EXPECT_EQ(fresh.LabelRemaining->text(), "--");
  // The dialog hands its allocations back in the answer; storing them is left to its caller, so
  // even the runs ended with OK add no rows.
  EXPECT_EQ(Module->QueryInteger("select count(*) from PartialPayments where IncomeDueId in (" +
                                 std::to_string(first) + ", " + std::to_string(second) + ")"),
            0);
}

TEST_F(SelectAmountDueTest, ATotalThatIsNoAmountIsRefusedWithItsMessageAndOkKeepsTheDialog) {
  const int32_t charge = AddIncome("2015-1-1", "Rent", "400");
  tvdata::TAmountDue answer;
  tvtest::Dialogs().Expect("dlgSelectAmountDue", [&](QWidget& dialog) {
    TdlgSelectAmountDue& form = dynamic_cast<TdlgSelectAmountDue&>(dialog);
    ClickSelected(*form.tvCategory, 0);
    // The message is scripted before typing because it comes up during the Tab that leaves the
    // box.
    tvtest::Dialogs().ExpectError("'12x' is not a valid amount");
    TypeTotal(dialog, "12x");
    EXPECT_TRUE(form.BtnOk->isEnabled()) << "without the limit something allocated is enough";
    // The text is still in the box, so OK checks it again and shows the same message a second
    // time.
    tvtest::Dialogs().ExpectError("'12x' is not a valid amount");
    tvtest::Click(dialog, "BtnOk");
    EXPECT_TRUE(dialog.isVisible());
    tvtest::Click(dialog, "CheckLimit");
    // Switching the limit on makes the total matter. With one that cannot be read there is no
    // remaining amount to show, and OK goes off although 400 is allocated.
    EXPECT_EQ(form.LabelRemaining->text(), "--");
    EXPECT_FALSE(form.BtnOk->isEnabled());
    // A readable total recovers the dialog: 400 less the 400 already ticked leaves 0, which
    // enables OK.
    TypeTotal(dialog, "400");
    EXPECT_EQ(form.LabelRemaining->text(), "$0.00");
    tvtest::Click(dialog, "BtnOk");
  });
  Shell.SelectAmountPaid(KTenant, -1, answer, 0);
  EXPECT_TRUE(answer.Chosen);
  EXPECT_EQ(answer.Total, Money(400));
  ASSERT_EQ(answer.Allocations.size(), 1u);
  EXPECT_EQ(answer.Allocations[0].IncomeId, charge);
  EXPECT_EQ(answer.Allocations[0].Amount, Money(400));
}

TEST_F(SelectAmountDueTest, MarkAsPaidSplitsThePaymentOverTheChargesTicked) {
  // Tenant 5's open charges in the dialog's order, computed here in whole ten-thousandths.
  struct TCharge {
    int32_t Id;
    tvds::TDateTime Period;
    int64_t Open;
  };
  std::vector<TCharge> charges;
  {
    dezivadb::TDEZIVAQuery read;
    OpenLive(read,
             "select IncomeId, ForPeriod, Category, AmountDue, PartialPayment from Income where IsDeleted = "
             "false and "
             "Payment = false and TenantId = 5 order by ForPeriod, Category, IncomeId");
    for (; !read.Eof(); read.Next()) {
      const int64_t open =
          read.FieldByName("AmountDue").AsCurrency() - read.FieldByName("PartialPayment").AsCurrency();
      // 50 ten-thousandths are half a cent; a charge must have more than that open to count, the
      // same bound the dialog's list is held to.
      if (open > 50)
        charges.push_back(
            {read.FieldByName("IncomeId").AsInteger(), read.FieldByName("ForPeriod").AsDateTime(), open});
    }
  }
  // What tenant 5 paid is allocated to no charge in the sample: it pays the oldest ones first,
  // and those the dialog no longer lists as open.
  int64_t credit = Money(Module->QueryFloat(
      "select sum(AmountPaid) from Income where IsDeleted = false and Payment = true and TenantId = 5"));
  ASSERT_GT(credit, 0);
  std::vector<TCharge> open;
  for (TCharge charge : charges) {
    // Uses up the credit in list order. A credit of 500 against charges of 400 and 300 clears the
    // first, which is dropped, and leaves 200 open on the second. In another order, other charges
    // would stay open.
    const int64_t taken = std::min(credit, charge.Open);
    credit -= taken;
    charge.Open -= taken;
    if (charge.Open > 50) open.push_back(charge);
  }
  // Makes sure the credit covered at least one charge completely; otherwise the dialog's leaving
  // out of covered charges would go untested.
  ASSERT_LT(open.size(), charges.size());
  charges = open;
  ASSERT_GE(charges.size(), 3u);
  // Charge 1 is skipped on purpose: simply paying the oldest charges in turn would then give a
  // different split from the one expected.
  const int64_t total = charges[0].Open + charges[2].Open;
  const tvds::TMoneyFormat money = tvdata::MoneyFormatOf(tvdata::CurrencySettings());
  const auto shown = [&](int64_t amount) {
    return QString::fromStdString(tvwidgets::FormatMoney(amount, money));
  };

  dezivadb::TDEZIVATable& income = Module->TableByName("tblIncome_");
  income.Open();
  // The payment starts from charge 1, which is not ticked later, so a period equal to that of
  // charge 0 must have come from the selection.
  ASSERT_TRUE(income.Locate("IncomeId", tvds::TVariant(charges[1].Id), 0));
  const int64_t arrears = income.FieldByName("Arrears").AsCurrency();
  const int32_t before =
      Module->QueryInteger("select count(*) from Income where Payment = true and TenantId = 5");

  tvtest::Dialogs().Expect("rvIncomePayment", [&](QWidget& payment) {
    auto& amountPaid = tvtest::Find<tvwidgets::TDBComboDialog>(payment, "ComboDlgAmountPaid");
    EXPECT_EQ(amountPaid.Edit().text(), shown(arrears)) << "money as the other money boxes show it";
    // Scripted inside the payment dialog's own script, ahead of the click on the button that opens
    // it.
    tvtest::Dialogs().Expect("dlgSelectAmountDue", [&](QWidget& dialog) {
      TdlgSelectAmountDue& form = dynamic_cast<TdlgSelectAmountDue&>(dialog);
      std::vector<int32_t> listed, expected;
      for (form.sqlTenantDue_.First(); !form.sqlTenantDue_.Eof(); form.sqlTenantDue_.Next())
        listed.push_back(form.sqlTenantDue_.FieldByName("IncomeId").AsInteger());
      form.sqlTenantDue_.First();
      for (const TCharge& charge : charges) expected.push_back(charge.Id);
      EXPECT_EQ(listed, expected);
      EXPECT_TRUE(form.CheckLimit->isChecked());
      // Replaces the total the dialog opened with, so that ticking rows 0 and 2 uses it up
      // exactly.
      TypeTotal(dialog, QString::fromStdString(tvwidgets::MoneyEditText(total, money)));
      ClickSelected(*form.tvCategory, 0);
      // The amount of charge 2 is still unallocated here, so the rest is above 0 and OK stays off.
      EXPECT_FALSE(form.BtnOk->isEnabled());
      ClickSelected(*form.tvCategory, 2);
      EXPECT_EQ(form.LabelRemaining->text(), shown(0));
      EXPECT_TRUE(form.BtnOk->isEnabled());
      tvtest::SaveScreenshot(dialog, "SelectAmountDue_Split");
      tvtest::Click(dialog, "BtnOk");
    });
    // The selection dialog opens and is answered within this click, so the box and the payment's
    // period can be checked right after it.
    QTest::mouseClick(&amountPaid.Button(), Qt::LeftButton);
    EXPECT_EQ(amountPaid.Edit().text(), shown(total));
    EXPECT_EQ(Module->QueryByName("sqlIncomePayment_").FieldByName("ForPeriod").AsDateTime(),
              charges[0].Period);
    tvtest::Click(payment, "ButtonOK");
  });
  // Opens the payment dialog for the located charge; both scripts have run by the time it returns.
  Module->Action("ActionPayIncomeDue")->Execute();

  // Splitting over two charges must still store a single payment row.
  ASSERT_EQ(Module->QueryInteger("select count(*) from Income where Payment = true and TenantId = 5"),
            before + 1);
  // Read after the count has shown exactly one new payment, so the highest id is that payment.
  const int32_t paid =
      Module->QueryInteger("select max(IncomeId) from Income where Payment = true and TenantId = 5");
  dezivadb::TDEZIVAQuery stored;
  OpenLive(stored, "select AmountPaid, ForPeriod from Income where IncomeId = " + std::to_string(paid));
  EXPECT_EQ(stored.FieldByName("AmountPaid").AsCurrency(), total);
  EXPECT_EQ(stored.FieldByName("ForPeriod").AsDateTime(), charges[0].Period);
  stored.Close();
  OpenLive(stored,
           "select IncomeDueId, PartialPayment from PartialPayments where IsDeleted = false and "
           "IncomePaidId = " +
               std::to_string(paid) + " order by IncomeDueId");
  std::vector<std::pair<int32_t, int64_t>> allocations;
  for (; !stored.Eof(); stored.Next())
    allocations.emplace_back(stored.FieldByName("IncomeDueId").AsInteger(),
                             stored.FieldByName("PartialPayment").AsCurrency());
  std::vector<std::pair<int32_t, int64_t>> expected{{charges[0].Id, charges[0].Open},
                                                    {charges[2].Id, charges[2].Open}};
  // The stored rows come ordered by charge id, while charges is ordered by period, so the expected
  // pairs are sorted by id before comparing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(allocations, expected);
}

}  // namespace
