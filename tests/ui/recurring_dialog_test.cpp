// The recurring items dialog on a copy of the sample database (the clock at 2015-02-20): the
// expense and income lists, their columns and actions, the stored layouts, delete and the cancelled
// editor, and the View menu's two lists.

#include "ui/dialogs/recurring_dialog.h"

#include <QAction>
#include <QApplication>

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "data/settings_folders.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/shared_images.h"

namespace {

using tvui::TdlgRecurring;

class RecurringDialogTest : public tvtest::TScreenTest {
 protected:
  RecurringDialogTest() {
    tvini::TIniFile& ini = tvdata::AppIniFile();
    // Layouts left by an earlier run would change which columns show, so sections starting with
    // "TdlgRecurring_" and the exact section "dlgRecurring" are erased first.
    for (const std::string& section : ini.ReadSections())
      if (section.rfind("TdlgRecurring_", 0) == 0 || section == "dlgRecurring") ini.EraseSection(section);
    OpenModule();
    // The shell service reaches the program's module.
    tvdata::SetDataModuleData(Module.get());
    Shared = std::make_unique<tvui::TDataModuleShared>();
  }
  void TearDown() override {
    // The global pointer is cleared first, so it does not outlast the fixture's module.
    tvdata::SetDataModuleData(nullptr);
    Shared.reset();
    tvtest::TScreenTest::TearDown();
  }
  // Runs the dialog of the type through the shell service; the handler drives it.
  void ShowList(int type, std::function<void(TdlgRecurring&)> handler) {
    // A failed ASSERT inside the handler returns from the handler only, so the click below still
    // closes the dialog. The reference cast throws if another kind of window carries this name.
    tvtest::Dialogs().Expect("dlgRecurring", [&](QWidget& dialog) {
      auto& recurring = dynamic_cast<TdlgRecurring&>(dialog);
      handler(recurring);
      tvtest::Click(dialog, "qrwBitBtn1");
    });
    Shell.ShowRecurringItems(type);
  }
  static QString Cell(TdlgRecurring& dialog, int row, const char* column) {
    return dialog.tvItem->DisplayText(row, *dialog.tvItem->ColumnByName(column));
  }
  // Returns the visible actions in the fixed order below and marks a disabled one: an empty income
  // list gives "ActionEditIncome (off)", while the hidden expense actions are left out.
  static std::vector<std::string> Visible(TdlgRecurring& dialog) {
    std::vector<std::string> names;
    for (QAction* action : {dialog.ActionAddExpense, dialog.ActionEditExpense, dialog.ActionDeleteExpense,
                            dialog.ActionAddIncome, dialog.ActionEditIncome, dialog.ActionDeleteIncome})
      if (action->isVisible())
        names.push_back(action->objectName().toStdString() + (action->isEnabled() ? "" : " (off)"));
    return names;
  }
  // Names come in the order of this array, not of the grid, so moving a column would not alter the
  // result. Each name must exist, as the lookup is dereferenced unchecked.
  static std::vector<std::string> Hidden(TdlgRecurring& dialog) {
    std::vector<std::string> names;
    for (const char* name :
         {"tvItemProperty", "tvItemTenant", "tvItemCategory", "tvItemDescription", "tvItemPayee",
          "tvItemMarkPaid", "tvItemAmount", "tvItemReference", "tvItemNotes", "tvItemActive",
          "tvItemStartTime", "tvItemRecurrencyString", "tvItemNextDue"})
      if (!dialog.tvItem->ColumnByName(name)->Visible()) names.push_back(name);
    return names;
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

TEST_F(RecurringDialogTest, TheExpenseListHoldsTheMortgageAndTheIncomeListIsEmpty) {
  ShowList(3, [](TdlgRecurring& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Recurring Expense");
    // Row 0 is read next, so the handler stops here if the count is wrong.
    ASSERT_EQ(dialog.tvItem->RowCount(), 1);
    EXPECT_EQ(Cell(dialog, 0, "tvItemDescription"), "Mortgage 1");
    EXPECT_EQ(Cell(dialog, 0, "tvItemRecurrencyString"), "Every 1 months(s)");
    EXPECT_EQ(Cell(dialog, 0, "tvItemNextDue"), "25/02/2015");
    EXPECT_FALSE(Cell(dialog, 0, "tvItemProperty").isEmpty());
    EXPECT_EQ(Visible(dialog),
              (std::vector<std::string>{"ActionAddExpense", "ActionEditExpense", "ActionDeleteExpense"}));
    EXPECT_EQ(Hidden(dialog), (std::vector<std::string>{"tvItemTenant", "tvItemMarkPaid"}));
    // Leaving a maximised state first lets the resize decide the picture's size.
    dialog.showNormal();
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "recurring_expense");
  });
  ShowList(2, [](TdlgRecurring& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Recurring Income");
    EXPECT_EQ(dialog.tvItem->RowCount(), 0);
    EXPECT_EQ(Visible(dialog), (std::vector<std::string>{"ActionAddIncome", "ActionEditIncome (off)",
                                                         "ActionDeleteIncome (off)"}));
    EXPECT_EQ(Hidden(dialog),
              (std::vector<std::string>{"tvItemProperty", "tvItemDescription", "tvItemPayee"}));
    dialog.showNormal();
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, "recurring_income");
  });
  // Each list keeps its own layout.
  std::vector<std::string> stored;
  // The constructor erased both sections, so finding them here shows that the two showings above
  // wrote them.
  for (const std::string& section : tvdata::AppIniFile().ReadSections())
    if (section == "TdlgRecurring_Grid22" || section == "TdlgRecurring_Grid23") stored.push_back(section);
  // The vector comparison depends on order, so the file's section order is taken out of it.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"TdlgRecurring_Grid22", "TdlgRecurring_Grid23"}));
}

TEST_F(RecurringDialogTest, ADeletedSeriesStaysListedInactiveAndDecliningChangesNothing) {
  ShowList(3, [&](TdlgRecurring& dialog) {
    int reads = 0;
    // Attached once the dialog is up, this counts only later openings of the query: 0 after the
    // declined delete and the cancelled editor, 1 after the confirmed delete.
    dialog.sqlRecurringItems_.AfterOpen = [&](tvds::TDataSet&) { ++reads; };
    tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonNo"); });
    dialog.ActionDeleteExpense->trigger();
    EXPECT_EQ(dialog.sqlRecurringItems_.FieldByName("Active").AsBoolean(), true);
    tvtest::Dialogs().Expect("rvRecur", [](QWidget& editor) { tvtest::Click(editor, "ButtonCancel"); });
    dialog.ActionEditExpense->trigger();
    EXPECT_EQ(reads, 0);
    // Declining must also leave the expenses that belong to a series out of the recycle bin.
    EXPECT_EQ(
        Module->QueryInteger("select count(*) from Expense where RecurId is not null and IsDeleted = true"),
        0);

    tvtest::Dialogs().Expect("MessageConfirm", [](QWidget& box) {
      EXPECT_EQ(tvtest::MessageText(box), "Are you sure you want to send these records to the recycle bin?");
      tvtest::Click(box, "ButtonYes");
    });
    dialog.ActionDeleteExpense->trigger();
    EXPECT_EQ(reads, 1);
    // The row is still listed after the query was read again; only its Active flag has changed.
    ASSERT_EQ(dialog.tvItem->RowCount(), 1);
    EXPECT_FALSE(dialog.sqlRecurringItems_.FieldByName("Active").AsBoolean());
  });
  // Read from the table once the dialog has closed, so the change is known to be stored and not
  // just shown.
  EXPECT_EQ(Module->QueryInteger("select count(*) from Recurring where ParentType = 3 and Active = false"),
            1);
}

TEST_F(RecurringDialogTest, TheViewMenusTwoActionsOpenTheTwoLists) {
  for (const auto& [action, title] : {std::pair{"ActionViewRecurringExpense", "Recurring Expense"},
                                      std::pair{"ActionViewRecurringIncome", "Recurring Income"}}) {
    // Set only by the dialog's handler, so an action that reports success without opening the
    // dialog still fails the test.
    bool shown = false;
    tvtest::Dialogs().Expect("dlgRecurring", [&](QWidget& dialog) {
      shown = true;
      EXPECT_EQ(dialog.windowTitle().toStdString(), title);
      tvtest::Click(dialog, "qrwBitBtn1");
    });
    ASSERT_NE(Module->Action(action), nullptr);
    EXPECT_TRUE(Module->Action(action)->Execute());
    EXPECT_TRUE(shown) << action;
  }
}

}  // namespace
