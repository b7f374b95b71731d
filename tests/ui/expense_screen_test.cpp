// The expense screen in the main window over a copy of the sample database (the clock at
// 2015-02-20): its bands and footer, the filter list with the date range, the toolbar and menus
// with their keys, and the edit of the focused row.

#include "ui/screens/expense_screen.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <map>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/flows/bank_item_flow.h"
#include "data/settings_folders.h"
#include "dbaccess/query.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/record_view/record_view.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/report_platform_qt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/screens.h"

namespace {

using tvtest::Dialogs;
using tvtest::Find;
using tvui::TFormExpense;
using tvwidgets::TGridTableView;

QStringList* GMessages = nullptr;

void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (GMessages) GMessages->append(message);
}

class ExpenseScreenTest : public tvtest::TScreenTest {
 protected:
  // The next expense dialog gets the payee typed (its box takes text), the description and the
  // amount, "Save Payee" ticked when save, then OK.
  void ExpectExpenseTyped(const char* payeeText, const char* description, const char* amount, bool save) {
    Dialogs().Expect("rvExpense", [=, this](QWidget& widget) {
      auto& dialog = dynamic_cast<tvwidgets::TRecordViewDialog&>(widget);
      auto& payee = Find<tvwidgets::TDBLookupCombo>(dialog, "luComboItemExpensePayee");
      ASSERT_FALSE(payee.DropDownList());
      payee.lineEdit()->setFocus();
      QTest::keyClicks(payee.lineEdit(), payeeText);
      for (const auto& [field, text] : {std::pair{"Description", description}, {"ExpenseAmount", amount}}) {
        QWidget* editor = dialog.Panel().Row(field)->Editor;
        editor->setFocus();
        QTest::keyClicks(editor, text);
      }
      if (save) {
        QWidget* box = dialog.Panel().Row("TempString")->Editor;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
      }
      tvtest::Click(dialog, "ButtonOK");
    });
  }
  ExpenseScreenTest() {
    tvtest::ClearScreenSettings("FormExpense", "TFormExpense");
    tvini::TIniFile& ini = tvdata::AppIniFile();
    ini.WriteString("FormExpense", "DateFrom", "2014-1-1");
    ini.WriteString("FormExpense", "DateUntil", "2014-12-31");
    OpenModule();
  }
  void TearDown() override {
    Window.reset();
    Reports.reset();
    tvui::SetScreenMaker(tvui::TScreenId::Expense, {});
    tvtest::TScreenTest::TearDown();
  }

  TFormExpense& Show() {
    Window = std::make_unique<tvui::TFormMain>(*Module, Shell);
    tvui::SetScreenMaker(tvui::TScreenId::Expense,
                         [this] { return tvui::MakeExpenseScreen(*Module, Reports.get(), *Window); });
    tvtest::ShowAtPictureSize(*Window);
    Window->ShowPage(Window->Sheet("TabSheetExpense"), true);
    QApplication::processEvents();
    Scheduler.Advance(200);
    return Screen();
  }
  TFormExpense& Screen() {
    auto* screen = dynamic_cast<TFormExpense*>(Window->Sheet("TabSheetExpense").Screen());
    if (!screen) throw tvtest::EMissingWidget("TFormExpense");
    return *screen;
  }
  TGridTableView& Grid() { return *Screen().tvMaster; }
  tvds::TDataSet& Expenses() { return Module->TableByName("tblExpense_"); }
  // Chooses the filter-list row of that name as its close-up does.
  void Choose(const std::string& name) {
    tvds::TDataSet& list = *Module->Query("sqlFilter_ForExpense_");
    ASSERT_TRUE(list.Locate("DisplayName", tvds::TVariant(name), 0)) << name;
    Screen().DBLookupFilter->SetText(name);
    Screen().DBLookupFilterCloseUp();
  }
  double SumOfRows() {
    double sum = 0;
    for (int row = 0; row < Grid().RowCount(); ++row)
      if (Grid().IsDataRow(row)) sum += Grid().Value(row, "ExpenseAmount").toDouble();
    return sum;
  }

  tvreport::TQtReportPlatform ReportPlatform;
  std::unique_ptr<tvdata::TDataModuleReports> Reports;
  std::unique_ptr<tvui::TFormMain> Window;
};

TEST_F(ExpenseScreenTest, TheFilterListAndTheDateRangeNarrowTheExpenses) {
  Show();
  EXPECT_EQ(Screen().objectName(), "FormExpense");
  EXPECT_EQ(Grid().ColumnByField("ExpenseAmount")->Caption(), "Amount");
  for (const char* hidden : {"CustomString1", "CustomNumber1", "CustomDate1"})
    EXPECT_FALSE(Grid().ColumnByField(hidden)->Visible()) << hidden;
  struct TCase {
    const char* Filter;
    const char* Where;
  };
  const TCase cases[] = {
      {"(All)", "true"},
      {"(Recurring)", "RecurId is not null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    Choose(c.Filter);
    const std::string where = std::string(" where IsDeleted = false and (") + c.Where +
                              ") and ExpenseDate >= '2014-01-01' and ExpenseDate <= '2014-12-31'";
    EXPECT_EQ(Grid().RowCount(), Module->QueryInteger("select count(*) from Expense" + where));
    EXPECT_NEAR(SumOfRows(),
                Module->QueryFloat("select coalesce(sum(ExpenseAmount), 0) from Expense" + where), 0.005);
  }
  Choose("(All)");
  EXPECT_GT(Grid().RowCount(), 0);
  EXPECT_EQ(Grid().FooterText(0), tvwidgets::TextToQString(tvdata::TDataModuleData::MoneyText(SumOfRows())));
  tvtest::SaveScreenshot(*Window, "ExpenseScreen");
}

TEST_F(ExpenseScreenTest, TheToolbarMenusAndKeysAreTheExpenseActions) {
  Reports = std::make_unique<tvdata::TDataModuleReports>(
      *Module, ReportPlatform, tvdata::DefaultReportFolders(), tvdata::AppIniFile());
  Show();
  auto find = [this](const char* name) { return Window->Actions().Find(name); };
  EXPECT_EQ(find("ActionExpenseAdd24")->shortcut(), QKeySequence("Alt+E"));
  EXPECT_TRUE(find("ActionExpenseAdd16")->shortcut().isEmpty());
  EXPECT_EQ(find("ActionExpenseEdit")->shortcut(), QKeySequence("Ctrl+Alt+E"));
  EXPECT_EQ(find("ActionExpenseDelete")->shortcut(), QKeySequence("Shift+Alt+E"));
  EXPECT_EQ(find("ActionExpenseCopy")->shortcut(), QKeySequence("Ctrl+Shift+E"));
  EXPECT_EQ(find("ActionExpenseProRata")->statusTip(), "Show Pro Rated Expenses");
  auto names = [](QWidget& menu) {
    std::vector<std::string> found;
    for (QAction* action : menu.actions())
      found.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
    return found;
  };
  EXPECT_EQ(names(*Screen().MenuAddExpense),
            (std::vector<std::string>{"ActionExpenseAdd16", "ActionExpenseAddRecurring", "-",
                                      "ActionExpenseCopy"}));
  EXPECT_EQ(names(*Screen().PopupMenuGrid),
            (std::vector<std::string>{"ActionExpenseAdd24", "ActionExpenseCopy", "ActionExpenseEdit",
                                      "ActionExpenseDelete", "-", "ActionExpenseNotes", "-",
                                      "ActionExpenseAddRecurring", "ActionViewRecurringExpense"}));
  // The expense reports the menu lists are shown but cannot be run from it.
  const std::vector<QAction*> listed = tvtest::ListedReportItems(Screen());
  ASSERT_FALSE(listed.empty());
  bool incomeAndExpenses = false;
  for (QAction* item : listed) {
    EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    incomeAndExpenses = incomeAndExpenses || item->text() == "Income and Expenses";
  }
  EXPECT_TRUE(incomeAndExpenses);
}

// The sample's payee list is empty: a payee is typed. "Save Payee" adds it to the list once,
// whatever its letter case; unticked, the expense keeps its payee and the list stays as it is.
// The screen's range holds today, the new expenses' date, so each stays in the list when posted.
TEST_F(ExpenseScreenTest, AddExpenseTakesATypedPayeeAndSavePayeeListsItOnce) {
  tvdata::AppIniFile().WriteString("FormExpense", "DateUntil", "2015-12-31");
  Show();
  const std::string listed = "select count(*) from TypeCodeDescription where Type = 'PAYEE'";
  ASSERT_EQ(Module->QueryInteger(listed), 0);
  struct TCase {
    const char* Payee;
    bool Save;
    int Listed;  // "PAYEE" rows afterwards
  };
  const TCase cases[] = {
      {"Harbour Plumbing", false, 0},
      {"Harbour Plumbing", true, 1},
      {"HARBOUR plumbing", true, 1},
      {"Gable Roofing", true, 2},
  };
  int rows = Module->QueryInteger("select count(*) from Expense");
  int amount = 80;
  for (const TCase& c : cases) {
    const std::string typedAmount = std::to_string(++amount);
    SCOPED_TRACE(std::string(c.Payee) + (c.Save ? " saved" : ""));
    ExpectExpenseTyped(c.Payee, "Gutter repair", typedAmount.c_str(), c.Save);
    Window->Actions().Find("ActionExpenseAdd24")->trigger();
    EXPECT_EQ(Dialogs().Pending(), 0u);
    EXPECT_EQ(Module->QueryInteger("select count(*) from Expense"), ++rows);
    EXPECT_EQ(Module->QueryInteger(std::string("select count(*) from Expense where Payee = '") + c.Payee +
                                   "' and Description = 'Gutter repair' and ExpenseAmount = " + typedAmount),
              1);
    EXPECT_EQ(Module->QueryInteger(listed), c.Listed);
  }
  EXPECT_EQ(
      SqlValues("select Description from TypeCodeDescription where Type = 'PAYEE' order by Description"),
      (std::vector<std::string>{"Gable Roofing", "Harbour Plumbing"}));

  // The bank item's payee box: a known payee in other letters adds nothing, a new one is listed.
  const int account = Module->QueryInteger("select min(Code) from TypeCodeDescription where Type = 'BANKA'");
  for (const char* typed : {"harbour PLUMBING", "Quay Electric"}) {
    SCOPED_TRACE(typed);
    Dialogs().Expect("rvBankItem", [&](QWidget& widget) {
      auto& dialog = dynamic_cast<tvwidgets::TRecordViewDialog&>(widget);
      dialog.Panel().Source().DataSet()->FieldByName("BankAccountId").SetAsInteger(account);
      auto& payee = Find<tvwidgets::TDBLookupCombo>(dialog, "luComboItemBankPayee");
      payee.lineEdit()->setFocus();
      QTest::keyClicks(payee.lineEdit(), typed);
      QWidget* amount = dialog.Panel().Row("Payment")->Editor;
      amount->setFocus();
      QTest::keyClicks(amount, "12");
      QTest::mouseClick(&Find<QCheckBox>(dialog, "CheckBoxBankItem_SavePayee"), Qt::LeftButton);
      tvtest::Click(dialog, "ButtonOK");
    });
    EXPECT_TRUE(Module->BankItem().EditBankItem(-1));
    EXPECT_EQ(
        Module->QueryInteger(std::string("select count(*) from BankItems where Payee = '") + typed + "'"), 1);
  }
  EXPECT_EQ(
      SqlValues("select Description from TypeCodeDescription where Type = 'PAYEE' order by Description"),
      (std::vector<std::string>{"Gable Roofing", "Harbour Plumbing", "Quay Electric"}));
}

// A new expense dated outside the screen's range leaves the list when posted, and the table's
// cursor with it: its ticked payee is listed all the same.
TEST_F(ExpenseScreenTest, SavePayeeListsThePayeeOfAnExpenseOutsideTheScreensDates) {
  tvdata::AppIniFile().WriteString("FormExpense", "DateFrom", "2001-01-01");
  tvdata::AppIniFile().WriteString("FormExpense", "DateUntil", "2001-12-31");
  Show();
  ExpectExpenseTyped("Tidewater Glass", "Window pane", "64", true);
  Window->Actions().Find("ActionExpenseAdd24")->trigger();
  EXPECT_EQ(Dialogs().Pending(), 0u);
  EXPECT_EQ(Module->QueryInteger("select count(*) from Expense where Payee = 'Tidewater Glass'"), 1);
  EXPECT_EQ(SqlValues("select Description from TypeCodeDescription where Type = 'PAYEE'"),
            (std::vector<std::string>{"Tidewater Glass"}));
}

// Enter on an expense of a series asks whether the series or this expense is meant; "this
// expense" opens the expense dialog on the focused row (closed unchanged with OK).
TEST_F(ExpenseScreenTest, EnterOnARecurringExpenseAsksTheSeriesQuestionThenEditsThatExpense) {
  Show();
  Choose("(Recurring)");
  ASSERT_GT(Grid().RowCount(), 1);
  Grid().SetFocusedRow(1);
  QApplication::processEvents();
  tvds::TDataSet& expense = Expenses();
  ASSERT_FALSE(expense.FieldByName("RecurID").IsNull());
  const int32_t focused = expense.FieldByName("ExpenseId").AsInteger();
  int32_t edited = -1;
  QString question;
  Dialogs().Expect("TaskEditRecurring", [&](QWidget& dialog) {
    question = tvtest::MessageText(dialog);
    tvtest::Click(dialog, "CommandLink100");
  });
  Dialogs().Expect("rvExpense", [&](QWidget& dialog) {
    edited = Expenses().FieldByName("ExpenseId").AsInteger();
    tvtest::Click(dialog, "ButtonOK");
  });
  Grid().Table().setFocus();
  QTest::keyClick(&Grid().Table(), Qt::Key_Return);
  EXPECT_EQ(Dialogs().Pending(), 0u);
  EXPECT_TRUE(question.contains("This is a recurring expense.")) << question.toStdString();
  EXPECT_EQ(edited, focused);
}

// Each expense key runs its action once from the screen, while the toolbar's and the grid's menus
// still show it: no two actions share a key, which Qt would refuse as ambiguous.
TEST_F(ExpenseScreenTest, EachExpenseKeyRunsItsActionOnce) {
  Show();
  Choose("(All)");
  const std::pair<const char*, QKeySequence> keys[] = {
      {"ActionExpenseAdd24", QKeySequence("Alt+E")},
      {"ActionExpenseEdit", QKeySequence("Ctrl+Alt+E")},
      {"ActionExpenseDelete", QKeySequence("Shift+Alt+E")},
      {"ActionExpenseCopy", QKeySequence("Ctrl+Shift+E")},
  };
  std::map<std::string, int> runs;
  for (const auto& [name, key] : keys)
    Module->Action(name)->SetOnExecute(
        [&runs, name = std::string(name)](tvdata::TDataAction&) { ++runs[name]; });
  Window->activateWindow();
  ASSERT_TRUE(tvtest::WaitFor([this] { return Window->isActiveWindow(); }));
  Window->Actions().UpdateAll();
  QStringList messages;
  GMessages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(RecordMessage);
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    QTest::keySequence(Grid().Table().window()->windowHandle(), key);
    QApplication::processEvents();
    EXPECT_EQ(runs[name], 1);
  }
  qInstallMessageHandler(previous);
  GMessages = nullptr;
  for (const QString& message : messages)
    EXPECT_FALSE(message.contains("Ambiguous")) << message.toStdString();
  // The menus show the keys of the actions they hold.
  auto shown = [](QWidget& menu, const char* name) {
    for (QAction* item : menu.actions())
      if (item->objectName() == name) return QKeySequence(item->text().section('\t', 1));
    return QKeySequence();
  };
  for (const auto& [name, key] : keys) EXPECT_EQ(shown(*Screen().PopupMenuGrid, name), key) << name;
  EXPECT_EQ(shown(*Screen().MenuAddExpense, "ActionExpenseCopy"), QKeySequence("Ctrl+Shift+E"));
  EXPECT_TRUE(shown(*Screen().MenuAddExpense, "ActionExpenseAdd16").isEmpty());
}

}  // namespace
