// The options dialog on the sample database: the page it opens on, what OK and Cancel do with the
// pages shown, its transaction, its help, and the General and Planner pages over the settings file.

#include "ui/options/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/settings_folders.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/pages/float_edit.h"
#include "platform/widgets/pages/page_control.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/options/base_option.h"
#include "ui/options/option_categories.h"
#include "ui/options/option_code_lists.h"
#include "ui/options/option_custom_fields.h"
#include "ui/options/option_default_fees.h"
#include "ui/options/option_master_categories.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvtest::Find;
using tvui::TdlgOptions;

// Works the options dialog on an open database and checks what reaches the settings file, the
// marker file and the tables. A test prepares settings or rows, then calls Open with a handler
// that uses the pages inside the modal dialog and closes it with OK (BitBtn2) or Cancel (BitBtn1);
// stored results are read after Open returns. Where one test covers both buttons in a loop, Cancel
// runs first, so that the OK run starts from unchanged data. Help requests are recorded by the
// fixture instead of being shown.
class OptionsDialogTest : public tvtest::TScreenTest {
 protected:
  // The help opener notes the context number of each request, so a test can press the help button
  // and compare HelpContexts afterwards. It captures `this`, and the data module is handed over as
  // a raw pointer, so both have to be taken back before the fixture goes.
  OptionsDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    tvui::SetHelpOpener(
        [this](const tvui::THelpRequest& request) { HelpContexts.push_back(request.Context); });
  }
  // A destructor's body runs before the members are destroyed, so neither the opener nor the
  // module pointer is left referring to a fixture that is gone.
  ~OptionsDialogTest() override {
    tvui::SetHelpOpener(nullptr);
    tvdata::SetDataModuleData(nullptr);
  }
  // A reference cast throws std::bad_cast if some other dialog was opened under this name, instead
  // of going on with a wrong type.
  static TdlgOptions& Options(QWidget& dialog) { return dynamic_cast<TdlgOptions&>(dialog); }
  // The dialog through the shell's options service, `handler` run inside it.
  bool Open(const std::string& page, std::function<void(TdlgOptions&)> handler) {
    // `handler` is captured by reference, which works because the dialog is run, and with it the
    // handler, before ExecuteOptions returns. The result is true after OK and false after Cancel.
    Dialogs().Expect("dlgOptions", [&](QWidget& dialog) { handler(Options(dialog)); });
    return Shell.ExecuteOptions(page);
  }
  // Clicks in the viewport, the widget that receives an item view's mouse events, so the page
  // changes the way a user changes it. The ASSERT leaves this helper alone; the calling handler
  // carries on.
  static void ShowPage(TdlgOptions& dialog, int index) {
    QListWidget& tabs = dialog.PageControl1->Tabs();
    QTest::mouseClick(tabs.viewport(), Qt::LeftButton, {}, tabs.visualItemRect(tabs.item(index)).center());
    ASSERT_EQ(dialog.PageControl1->ActivePageIndex(), index);
  }
  // One fixed size for the pictures, whatever size the dialog opened with.
  static void Screenshot(TdlgOptions& dialog, const std::string& name) {
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, name);
  }
  std::string Stored(const std::string& key) { return Ini->ReadString("User Settings", key, "<none>"); }
  // Binary mode keeps line ends as they are in the file, so two results compare byte for byte.
  std::string IniBytes() {
    std::ifstream in(Ini->FileName(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  // Context numbers in the order of the requests; a click on BitBtn3 adds one.
  std::vector<int> HelpContexts;
};

// A page is selected by any part of its comma-framed names, in any case; no match is the first page.
TEST_F(OptionsDialogTest, APageIsSelectedByAnyPartOfItsNamesInAnyCase) {
  // Built directly and not executed: FindPage needs the pages, which AddPages creates, but no open
  // dialog.
  TdlgOptions dialog(*Module);
  dialog.AddPages();
  const struct {
    const char* Name;
    int Page;
  } cases[] = {{"BankAccounts", 10}, {"BANKACCOUNTS", 10}, {"bankaccounts", 10},   {"ccounts", 10},
               {"payees", 7},        {"IncomeExpense", 8}, {"OtherCategories", 6}, {"", -1},
               {"Invoice", 12},      {"receipt", 13},      {"Letter", 14},         {"nope", -1}};
  // No match, the empty name included, gives -1. That the dialog then opens on its first page is
  // checked by the next test, which opens it with "nope".
  for (const auto& c : cases) EXPECT_EQ(dialog.FindPage(c.Name), c.Page) << c.Name;
}

// The tabs in their order, each caption two blanks and the page's; the dialog holds its
// transaction and the delayed calls back until it closes; OK saved only the page shown.
TEST_F(OptionsDialogTest, OpensOnTheFirstPageInItsTransactionAndOkSavesOnlyThePagesShown) {
  int delayed = 0;
  // Queued before the dialog opens, to come due while it is open.
  Timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) { ++delayed; });
  const bool ok = Open("nope", [&](TdlgOptions& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Options");
    const QStringList expected = {"  General",
                                  "  Planner",
                                  "  Custom Fields",
                                  "  Asset Categories",
                                  "  Dimension Categories",
                                  "  Inspection Categories",
                                  "  Other Categories",
                                  "  Payees",
                                  "  Income and Expense",
                                  "  Rent",
                                  "  Bank Accounts",
                                  "  Default fees",
                                  "  Invoice Layout",
                                  "  Receipt Layout",
                                  "  Notice Layout"};
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(dialog.PageControl1->Caption(i), expected[i]);
    EXPECT_EQ(dialog.PageControl1->ActivePageIndex(), 0);
    EXPECT_TRUE(dialog.InTransaction());
    // Goes well past the delay of 100, yet the count has to stay 0 as long as the dialog is open.
    Scheduler.Advance(1000);
    EXPECT_EQ(delayed, 0);
    // Changed is set on a page by showing it: nothing has been edited here, and the Planner page,
    // not shown yet, does not have it.
    EXPECT_TRUE(dialog.Pages[0]->Changed);
    EXPECT_FALSE(dialog.Pages[1]->Changed);
    Screenshot(dialog, "OptionsGeneral");
    // BitBtn3 asks for help and leaves the dialog open, so OK can follow. The request is checked
    // after closing, against the General page's context 12.
    tvtest::Click(dialog, "BitBtn3");
    tvtest::Click(dialog, "BitBtn2");
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(HelpContexts, std::vector<int>{12});
  // The call held back is not lost: it arrives once the dialog has closed, and exactly once.
  EXPECT_TRUE(tvtest::WaitFor([&] { return delayed == 1; }));
}

// The week counts: a page only looked at keeps 180 days; 26 weeks chosen writes 182. Cancel after
// changing a box leaves the settings file byte for byte as it was.
TEST_F(OptionsDialogTest, PlannerWeeksAreWrittenOnlyWhenChangedAndCancelWritesNothing) {
  User->SetRentReviewAlarmDays(180);
  User->SetInspectionAlarmDays(180);
  // Read after the two settings are written, so the bytes compared below already contain both
  // values of 180.
  const std::string before = IniBytes();
  EXPECT_FALSE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, 1);
    // One change to a box and one to a number, both of which Cancel has to drop.
    Find<QCheckBox>(dialog, "CheckBoxEditSystemEvents").click();
    Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").setValue(30);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);  // Cancel (the General page has a BitBtn1 too)
  }));
  // The whole file is compared, so a key that was added, moved or rewritten would show up as well
  // as a changed value.
  EXPECT_EQ(IniBytes(), before);
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, 1);
    // 180 days are 25.7 weeks, shown as 25. Writing the box back untouched would give 25 * 7 = 175
    // and alter a setting the user only looked at, so 180 has to survive the OK.
    EXPECT_EQ(Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").value(), 25);
    // This one is really changed: 26 * 7 = 182 days are stored.
    Find<QSpinBox>(dialog, "SpinEditInspectionAlarmWeeks").setValue(26);
    // Unticked, its dependants are disabled and their values still written.
    Find<QCheckBox>(dialog, "CheckBoxShowRentReviews").click();
    EXPECT_FALSE(Find<QCheckBox>(dialog, "CheckBoxShowRentReviewAlarms").isEnabled());
    EXPECT_FALSE(Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").isEnabled());
    // A disabled box can still be changed from code; that gives the dependant a value of its own
    // to be written.
    Find<QCheckBox>(dialog, "CheckBoxShowRentReviewAlarms").setChecked(false);
    Screenshot(dialog, "OptionsPlanner");
    tvtest::Click(dialog, "BitBtn2");
  }));
  EXPECT_EQ(Stored("RentReviewAlarmDays"), "180");
  EXPECT_EQ(Stored("InspectionAlarmDays"), "182");
  // Ticks are stored as 1 for off and 2 for on, so 1 here means unticked. The second key is
  // written although its box was disabled when OK was clicked.
  EXPECT_EQ(Stored("ShowRentReviewsInPlanner"), "1");
  EXPECT_EQ(Stored("ShowRentReviewAlarms"), "1");
}

// Each caption label of a check box toggles it; the other labels toggle nothing.
TEST_F(OptionsDialogTest, ClickingACheckBoxCaptionTogglesItsBoxAlone) {
  Open("", [&](TdlgOptions& dialog) {
    // LabelRestartToSee is a second caption of CheckBox_LeaseName, so that box is toggled twice in
    // the loop and ends as it began.
    const struct {
      const char* Label;
      const char* Box;
    } toggling[] = {{"LabelCheckBoxAutoCalcRent", "CheckBoxAutoCalcRent"},
                    {"LabelcbxShowTips", "cbxShowTips"},
                    {"LabelcbxShowText", "cbxShowText"},
                    {"LabelCheckBox_LockGrid", "CheckBox_LockGrid"},
                    {"LabelCheckBox_UseWindowsCurrency", "CheckBox_UseWindowsCurrency"},
                    {"LabelCheckBox_LeaseName", "CheckBox_LeaseName"},
                    {"LabelRestartToSee", "CheckBox_LeaseName"}};
    const QList<QCheckBox*> boxes = dialog.Pages[0]->findChildren<QCheckBox*>();
    // Takes the state of each check box on the General page, so that a click which should toggle
    // nothing can be checked against the whole page.
    const auto states = [&] {
      std::vector<bool> checked;
      for (QCheckBox* box : boxes) checked.push_back(box->isChecked());
      return checked;
    };
    for (const auto& c : toggling) {
      QCheckBox& box = Find<QCheckBox>(dialog, c.Box);
      // Read anew for each label, because an earlier row of the table may already have toggled the
      // same box.
      const bool was = box.isChecked();
      QTest::mouseClick(&Find<QLabel>(dialog, c.Label), Qt::LeftButton);
      EXPECT_NE(box.isChecked(), was) << c.Label;
    }
    const std::vector<bool> before = states();
    // This label belongs to a number field; clicking it must leave the boxes as they are.
    QTest::mouseClick(&Find<QLabel>(dialog, "LabelCalculateDays"), Qt::LeftButton);
    EXPECT_EQ(states(), before);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
}

// The General page's controls reach their settings on OK, in the settings' spellings; a stored
// tenancy unit outside the list shows none and is written back unchanged.
TEST_F(OptionsDialogTest, GeneralPageWritesItsControlsToTheirSettings) {
  // 7 has no row in the combo's list. It is set here to see whether a save keeps a value the page
  // cannot show.
  User->SetTenancy_LengthType(7);
  User->SetGeneralStartPage("Tenant");
  Open("", [&](TdlgOptions& dialog) {
    // Index -1 means that no row is chosen. Saving this index, or falling back to the first row,
    // would lose the 7 that the table below expects.
    EXPECT_EQ(Find<QComboBox>(dialog, "ComboTenancyLength").currentIndex(), -1);
    EXPECT_FALSE(Find<QComboBox>(dialog, "ComboTenancyLength").isEditable());
    EXPECT_EQ(Find<QComboBox>(dialog, "ComboBoxStartPage").currentText(), "Tenant");
    Find<QCheckBox>(dialog, "CheckBoxAutoCalcRent").setChecked(false);
    Find<QSpinBox>(dialog, "SpinEditCalculateDays").setValue(10);
    Find<QCheckBox>(dialog, "cbxFlagOverdue").setChecked(false);
    Find<QComboBox>(dialog, "ComboBoxStartPage").setCurrentText("Income");
    Find<QSpinBox>(dialog, "EditTenancyLengthUnits").setValue(12);
    Find<QCheckBox>(dialog, "CheckBox_LeaseName").setChecked(true);
    Find<QCheckBox>(dialog, "CheckBox_UseWindowsCurrency").setChecked(false);
    Find<QLineEdit>(dialog, "Edit_CurrencySymbol").setText("$");
    Find<QSpinBox>(dialog, "SpinEdit_CurrencyDecimals").setValue(3);
    Find<QComboBox>(dialog, "ComboBox_CurrencyFormat").setCurrentIndex(1);
    tvtest::Click(dialog, "BitBtn2");
  });
  // Ticks appear as 1 for off and 2 for on: AutoCalcRent was unticked, UseLeaseName ticked. The
  // start page is stored by its text, and the currency format chosen at index 1 as 1.
  // Tenancy_LengthType is the value that was not listed, back unchanged.
  const struct {
    const char* Key;
    const char* Value;
  } written[] = {{"AutoCalcRent", "1"},         {"RentcCalcDaysInAdvance", "10"},
                 {"FlagWhenOverdue", "1"},      {"GeneralStartPage", "Income"},
                 {"Tenancy_LengthUnits", "12"}, {"Tenancy_LengthType", "7"},
                 {"UseLeaseName", "2"},         {"Currency_UseWindowsSettings", "1"},
                 {"Currency_String", "$"},      {"Currency_Decimals", "3"},
                 {"Currency_Format", "1"}};
  for (const auto& w : written) EXPECT_EQ(Stored(w.Key), w.Value) << w.Key;
  // The symbol has to reach the open module's own display format too, not just the settings file.
  EXPECT_EQ(Module->CurrencyDisplayFormat().find('$') != std::string::npos, true)
      << Module->CurrencyDisplayFormat();
}

// A changed financial year rebuilds the summaries after the commit, on the primary connection.
TEST_F(OptionsDialogTest, AChangedFinancialYearIsSavedAndTheSummariesRebuiltAfterTheCommit) {
  // The year starts on 1 January 2015 and is moved to 1 July 2014 in the dialog, so it counts as
  // changed. Summary is emptied so that rows found afterwards can come from the rebuild alone.
  User->SetFinancialYear(tvds::EncodeDate(2015, 1, 1));
  ExecSql("delete from Summary");
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    Find<QDateTimeEdit>(dialog, "Edit").setDate(QDate(2014, 7, 1));
    tvtest::Click(dialog, "BitBtn2");
  }));
  // The date is stored as year, month and day, whatever format the editor shows.
  EXPECT_EQ(Stored("FinancialYear"), "2014-07-01");
  dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery("select count(*) as N from Summary");
  EXPECT_GT(rows.FieldByName("N").AsInteger(), 0);
}

// Positions in the tab order listed in the test of the first page, counted from 0 with General as
// 0 and Planner as 1. Adding or moving a page shifts them, together with the numbers in the
// FindPage cases.
constexpr int KCustomFieldsPage = 2;
constexpr int KAssetPage = 3;
constexpr int KDimensionPage = 4;
constexpr int KInspectionPage = 5;
constexpr int KOtherPage = 6;
constexpr int KPayeesPage = 7;
constexpr int KIncomeExpensePage = 8;
constexpr int KRentPage = 9;
constexpr int KBankPage = 10;
constexpr int KFeesPage = 11;

// A stored period that is not listed saves the first row's code; a rent rate that is no amount is
// refused on OK with the dialog left open, and saved once mended.
TEST_F(OptionsDialogTest, RentPageSavesTheListedPeriodAndRefusesARateThatIsNoAmount) {
  // Period 0 is the one the query below leaves out with Code <> 0, so the page has no row for it
  // and has to fall back to the first.
  User->SetRentPaymentPeriod(0);
  dezivadb::TDEZIVAQuery& first =
      Module->OpenTempQuery("SELECT * from TypeCodeDescription where Type = 'RENTP' and Code <> 0");
  // Copied into strings now, so the checks inside and after the dialog do not depend on this query
  // staying open.
  const std::string firstCode = first.FieldByName("Code").AsString();
  const std::string firstText = first.FieldByName("Description").AsString();
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, KRentPage);
    // The fallback already shows when the page appears, before anything is saved.
    EXPECT_EQ(Find<tvwidgets::TDBLookupCombo>(dialog, "lookupRentalPeriods").Text(), firstText);
    Find<QSpinBox>(dialog, "SpinEditAdvancePayments").setValue(3);
    auto& rate = Find<tvwidgets::TDBMoneyEdit>(dialog, "MoneyEditRentRate");
    rate.selectAll();
    QTest::keyClicks(&rate, "12x");
    // Queued before the click, because the error box opens during it.
    Dialogs().ExpectError("'12x' is not a valid amount");
    tvtest::Click(dialog, "BitBtn2");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(rate.text(), "12x");
    // Selected again so that 650 replaces the refused text; otherwise the digits would be added to
    // 12x.
    rate.selectAll();
    QTest::keyClicks(&rate, "650");
    Screenshot(dialog, "OptionsRent");
    tvtest::Click(dialog, "BitBtn2");
  }));
  EXPECT_EQ(Stored("RentPaymentPeriod"), firstCode);
  // The 3 was entered before the refused OK and has to be saved by the second one.
  EXPECT_EQ(Stored("RentPaymentsInAdvance"), "3");
  EXPECT_DOUBLE_EQ(User->GetRentRate(), 650);
}

// Without a default late-fee row the page posts one at once: OK keeps it, Cancel drops it; a fee
// typed and left pending starts in the first income category and is posted by OK only.
TEST_F(OptionsDialogTest, DefaultFeesAreKeptByOkAndDroppedByCancel) {
  // PropertyId 0 marks the defaults. Without that row the page has to create one itself when it is
  // shown.
  ExecSql("delete from LateFees where PropertyId = 0");
  // Joins the six values of each default row, each followed by a blank; a table without such a row
  // gives an empty string.
  const auto lateFees = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select FeeType1, FeeType2, FeeType3, FeeDays1, FeeDays2, FeeDays3 from LateFees where PropertyId = "
        "0");
    std::string listed;
    for (rows.First(); !rows.Eof(); rows.Next())
      for (int i = 0; i < rows.Fields().Count(); ++i) listed += rows.Fields()[i]->AsString() + " ";
    return listed;
  };
  // Gives the category code of the 'Key cut' fee, or "none" when no such default fee was kept.
  const auto fees = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select FeeName, CategoryId from CustomFees where PropertyId = 0 and FeeName = 'Key cut'");
    return rows.IsEmpty() ? std::string("none") : rows.FieldByName("CategoryId").AsString();
  };
  // Ordered by description, as the category expected for a new fee is the first by name and not
  // the one with the lowest code.
  dezivadb::TDEZIVAQuery& category = Module->OpenTempQuery(
      "select Code, Description from TypeCodeDescription where Type = 'CTGY2' order by Description");
  const std::string firstCategory = category.FieldByName("Code").AsString();
  // Cancel comes first and must leave both tables without the new rows, so OK starts from the same
  // state.
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Open("", [&](TdlgOptions& dialog) {
      ShowPage(dialog, KFeesPage);
      auto& page = dynamic_cast<tvui::TOptionDefaultFees&>(*dialog.Pages[KFeesPage]);
      // The late-fee row the page has just posted holds type 0, which the combo shows as "No fee".
      EXPECT_EQ(page.FrameLateFees1->comboType1->currentText(), "No fee");
      dezivadb::TDEZIVAQuery& custom = page.FrameCustomFees1->sqlCustomFees_;
      // The row is appended but not posted, and no category is set: OK has to post it, and the
      // category has to come from the page.
      custom.Append();
      custom.FieldByName("FeeName").SetAsString("Key cut");
      custom.FieldByName("Fee").SetAsFloat(12);
      Screenshot(dialog, "OptionsDefaultFees");
      QTest::mouseClick(ok ? static_cast<QWidget*>(dialog.BitBtn2) : dialog.BitBtn1, Qt::LeftButton);
    });
    // Three types of 0 and then the days 5, 15 and 25, in the order of the query's columns; the
    // last blank comes from the joining above.
    EXPECT_EQ(lateFees(), ok ? "0 0 0 5 15 25 " : "");
    EXPECT_EQ(fees(), ok ? firstCategory : "none");
  }
}

// Naming a field ticks its "Show", clearing the name unticks it; names typed in two sections are
// all saved by OK and none by Cancel; numbers without a row keep their values; the data module's
// tenant field 111 takes its name and is shown after OK; the page's help is its own.
TEST_F(OptionsDialogTest, CustomFieldNamesOfEverySectionAreSavedTogether) {
  // Opened before the dialog so that its fields already exist; the end of the test checks that
  // they take up the new name.
  Module->QueryByName("sqlTenantList_").Open();
  // Field 108 has no row in the dialog. Its name and its tick must come through both runs as they
  // are.
  User->SetCustomFieldName(108, "Kept");
  User->SetShowCustomField(108, true);
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Open("", [&](TdlgOptions& dialog) {
      ShowPage(dialog, KCustomFieldsPage);
      auto& combo = Find<QComboBox>(dialog, "ComboCategory");
      EXPECT_EQ(combo.currentText(), "Contact");
      // The same Edit7 and CheckBox7 serve more than one section: field 141 under Contact, field
      // 111 under Tenant.
      auto& name = Find<QLineEdit>(dialog, "Edit7");
      auto& show = Find<QCheckBox>(dialog, "CheckBox7");
      EXPECT_EQ(name.text(), "Custom field 141");
      name.clear();
      EXPECT_FALSE(show.isChecked());
      QTest::keyClicks(&name, "Referee");
      EXPECT_TRUE(show.isChecked());
      combo.setCurrentText("Tenant");
      EXPECT_EQ(name.text(), "Custom field 111");
      name.selectAll();
      QTest::keyClicks(&name, "Pets");
      // Going back must bring up the name typed for Contact, so a change of section has to keep
      // the names entered in the one being left.
      combo.setCurrentText("Contact");
      EXPECT_EQ(name.text(), "Referee");
      tvtest::Click(dialog, "BitBtn3");
      Screenshot(dialog, "OptionsCustomFields");
      QTest::mouseClick(ok ? static_cast<QWidget*>(dialog.BitBtn2) : dialog.BitBtn1, Qt::LeftButton);
    });
    // The Cancel run has to find no key at all, which would prove nothing if OK had gone first.
    EXPECT_EQ(Stored("CustomFieldName141"), ok ? "Referee" : "<none>");
    EXPECT_EQ(Stored("CustomFieldName111"), ok ? "Pets" : "<none>");
    // The test never ticks this box itself: typing "Pets" did it, and a tick is stored as 2.
    EXPECT_EQ(Stored("ShowCustomField111"), ok ? "2" : "<none>");
    EXPECT_EQ(Stored("CustomFieldName108"), "Kept");
    EXPECT_EQ(Stored("ShowCustomField108"), "2");
  }
  // One request from each run, both with this page's context 31 and not the General page's 12.
  EXPECT_EQ(HelpContexts, (std::vector<int>{31, 31}));
  tvds::TField* pets = nullptr;
  // The field is looked up by its Tag, which holds the custom field's number, because its label is
  // the very thing that changes.
  for (tvds::TField* field : Module->QueryByName("sqlTenantList_").Fields().List())
    if (field->Tag() == 111) pets = field;
  ASSERT_NE(pets, nullptr);
  EXPECT_EQ(pets->DisplayLabel(), "Pets");
  EXPECT_TRUE(pets->Visible());
}

// The codes of a list as "code description" in code order, by SQL on the primary connection.
std::vector<std::string> Codes(tvdata::TDataModuleData& module, const std::string& type) {
  // An entry reads like "7 Gardener"; a type without rows gives an empty vector.
  dezivadb::TDEZIVAQuery& rows = module.OpenTempQuery(
      "select Code, Description from TypeCodeDescription where Type = '" + type + "' order by Code");
  std::vector<std::string> listed;
  for (rows.First(); !rows.Eof(); rows.Next())
    listed.push_back(rows.FieldByName("Code").AsString() + " " + rows.FieldByName("Description").AsString());
  return listed;
}

// New codes follow the highest code read, at least 1, one per new row even when it is cancelled;
// OK keeps the rows posted, Cancel none.
TEST_F(OptionsDialogTest, NewCodesFollowTheHighestCodeAndOnlyOkKeepsThem) {
  // With an empty list the highest code counts as 1, so the first new row gets 2 and, once that is
  // cancelled, the next gets 3. With an existing 7 the two rows get 8 and 9.
  const struct {
    const char* Existing;  // a code of the list before, or none
    std::vector<std::string> AfterOk;
  } cases[] = {{nullptr, {"3 Plumber"}}, {"7", {"7 Gardener", "9 Plumber"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Existing ? c.Existing : "empty");
    // The OK run of the case before has left its rows in the list, so each case starts by clearing
    // it.
    ExecSql("delete from TypeCodeDescription where Type = 'PAYEE'");
    if (c.Existing)
      ExecSql(std::string("insert into TypeCodeDescription (Type, Code, Description) values ('PAYEE', ") +
              c.Existing + ", 'Gardener')");
    // What Cancel has to restore, and also the starting point of the OK run. That is why both runs
    // expect the same first code, 2 or 8.
    const std::vector<std::string> before = Codes(*Module, "PAYEE");
    for (const bool ok : {false, true}) {
      Open("Payees", [&](TdlgOptions& dialog) {
        EXPECT_EQ(dialog.PageControl1->ActivePageIndex(), KPayeesPage);
        auto& page = dynamic_cast<tvui::TOptionCodeList&>(*dialog.Pages[KPayeesPage]);
        QTest::mouseClick(page.SpeedButton1, Qt::LeftButton);
        // The code is given when the row is added, before it is posted.
        EXPECT_EQ(page.sqlCategory_.FieldByName("Code").AsString(), c.Existing ? "8" : "2");
        // Drops the row but uses up its code; the row added next must not get the same number
        // again.
        page.sqlCategory_.Cancel();
        page.AddRow();
        page.sqlCategory_.FieldByName("Description").SetAsString("Plumber");
        // Posted inside the dialog's transaction, so Cancel can still take the row back.
        page.sqlCategory_.Post();
        if (ok && c.Existing) Screenshot(dialog, "OptionsPayees");
        QTest::mouseClick(ok ? static_cast<QWidget*>(dialog.BitBtn2) : dialog.BitBtn1, Qt::LeftButton);
      });
      EXPECT_EQ(Codes(*Module, "PAYEE"), ok ? c.AfterOk : before);
    }
  }
}

// "Set" gives every income and expense category the rate, shown with its percent sign, and Cancel
// puts the rates back; the Expense section shows its flag column "Deductible".
TEST_F(OptionsDialogTest, SetTaxRateReachesEveryIncomeAndExpenseCategoryUntilCancel) {
  // Counts the categories that do not have the rate 7.5. Null is asked for separately, because in
  // SQL a comparison with null is not true and such rows would be missed.
  const auto rates = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select count(*) as N from TypeCodeDescription where Type in ('CTGY2', 'CTGY3') and "
        "(FurtherFloat is null or FurtherFloat <> 7.5)");
    return rows.FieldByName("N").AsInteger();
  };
  const int before = rates();
  // If each category had 7.5 already, the test could not see a change, so it stops here.
  ASSERT_GT(before, 0);
  EXPECT_FALSE(Open("IncomeExpense", [&](TdlgOptions& dialog) {
    auto& page = dynamic_cast<tvui::TOptionIncomeExpense&>(*dialog.Pages[KIncomeExpensePage]);
    EXPECT_EQ(page.wwDBLookupCombo1->Text(), "Expense");
    EXPECT_EQ(page.tvCategory->ColumnByName("tvCategoryFurther")->Caption(), "Deductible");
    EXPECT_TRUE(page.tvCategory->ColumnByName("tvCategoryFurther")->Visible());
    page.EditDefaultTaxRate->setValue(7.5);
    tvtest::Click(dialog, "ButtonSetTaxRate");
    // The field holds 7.5 and formats itself with two decimals and the sign.
    EXPECT_EQ(page.sqlCategory_.FieldByName("FurtherFloat").DisplayText(), "7.50%");
    // The page still shows the expense list, CTGY3; the income list, CTGY2, was changed without
    // being on screen.
    EXPECT_EQ(page.ListType(), "CTGY3");
    Screenshot(dialog, "OptionsIncomeExpense");
    // The new rates are not committed yet, so this query goes through the dialog's own database
    // instead of the module's connection, which `rates` reads.
    dezivadb::TDEZIVAQuery others;
    others.SetDatabaseName(dialog.DEZIVADatabaseOptions.DatabaseName());
    others.SetSQL(
        "select count(*) as N from TypeCodeDescription where Type in ('CTGY2', 'CTGY3') and "
        "FurtherFloat <> 7.5");
    others.Open();
    EXPECT_EQ(others.FieldByName("N").AsInteger(), 0);
    others.Close();
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  }));
  // The count is back where it began, so Cancel undid the change in both lists.
  EXPECT_EQ(rates(), before);
}

// The sales-tax settings reach the database's marker file on OK.
TEST_F(OptionsDialogTest, SalesTaxSettingsReachTheMarkerFileOnOk) {
  tvini::TIniFile& app = tvdata::AppIniFile();
  // The application's ini file names the current database; set here to the sample's marker file so
  // that the sales-tax settings have a file to go to.
  app.WriteString("Database Section", "Current Database File",
                  Dir.File("db") + "/" + tvtest::SampleMarkerName);
  Open("IncomeExpense", [&](TdlgOptions& dialog) {
    Find<QCheckBox>(dialog, "CheckBoxUseSalesTax").setChecked(true);
    Find<QLineEdit>(dialog, "EditSalesTaxName").setText("VAT");
    Find<QDoubleSpinBox>(dialog, "EditDefaultTaxRate").setValue(20);
    Find<QCheckBox>(dialog, "CheckBoxShowTenantIncome").setChecked(false);
    tvtest::Click(dialog, "BitBtn2");
  });
  tvdata::TDatabaseLifecycle& lifecycle = Module->Lifecycle();
  // Read back through the lifecycle object, as these three belong to the database and not to the
  // user's settings.
  EXPECT_TRUE(lifecycle.SalesTaxUsed());
  EXPECT_EQ(lifecycle.SalesTaxName(), "VAT");
  EXPECT_DOUBLE_EQ(lifecycle.SalesTaxDefault(), 20);
  // This box, by contrast, is a user setting: unticked, it is stored as 1.
  EXPECT_EQ(Stored("ShowTenantIncome"), "1");
  // The ini file is not the fixture's own, so the entry is removed again and does not carry over
  // into other tests.
  app.DeleteKey("Database Section", "Current Database File");
}

// Delete refuses a code rows use and the codes the program writes, naming the entry, and deletes
// an unused one at once; the bank list leaves the reserved accounts out; a section without flag
// text shows no flag column.
TEST_F(OptionsDialogTest, DeleteRefusesCodesInUseAndDeletesAnUnusedOne) {
  // Two accounts of the test's own: 5 will be used by an income row, 6 by nothing.
  ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('BANKA', 5, 'Savings')");
  ExecSql("insert into TypeCodeDescription (Type, Code, Description) values ('BANKA', 6, 'Spare')");
  // The lowest id picks a single existing row, which is why the refusal below speaks of 1 row.
  const std::string income =
      Module->OpenTempQuery("select min(IncomeId) as Id from Income").FieldByName("Id").AsString();
  ExecSql("update Income set BankAccountId = 5 where IncomeId = " + income);
  EXPECT_TRUE(Open("BankAccounts", [&](TdlgOptions& dialog) {
    auto& page = dynamic_cast<tvui::TOptionCodeList&>(*dialog.Pages[KBankPage]);
    tvds::TDataSet& rows = page.sqlCategory_;
    // The reserved accounts have codes below 0; none of them may appear in the list.
    for (rows.First(); !rows.Eof(); rows.Next()) EXPECT_GE(rows.FieldByName("Code").AsInteger(), 0);
    // One code for each outcome: 0 is kept because the program itself uses it, 5 because a row
    // refers to it, and 6 goes at once without a question.
    const struct {
      int Code;
      const char* Error;  // nullptr: deleted
    } cases[] = {{0, "The bank account 'Default' is used by the program and cannot be deleted."},
                 {5, "The bank account 'Savings' is still used by 1 row(s) of Income and cannot be deleted."},
                 {6, nullptr}};
    for (const auto& c : cases) {
      // Delete acts on the current row, so the cursor has to be on the code first.
      ASSERT_TRUE(tvui::TfrmBaseOption::MoveToRow(rows, "Code", c.Code));
      if (c.Error) Dialogs().ExpectError(c.Error);
      QTest::mouseClick(page.SpeedButton2, Qt::LeftButton);
      // MoveToRow reports whether the code was found, so it also tells whether the row is still
      // there: true after a refusal, false after a deletion.
      EXPECT_EQ(tvui::TfrmBaseOption::MoveToRow(rows, "Code", c.Code), c.Error != nullptr) << c.Code;
    }
    Screenshot(dialog, "OptionsBankAccounts");
    tvtest::Click(dialog, "BitBtn2");
  }));
  const std::vector<std::string> banks = Codes(*Module, "BANKA");
  // After OK the database itself must agree with what the list showed.
  EXPECT_NE(std::find(banks.begin(), banks.end(), "5 Savings"), banks.end());
  EXPECT_EQ(std::find(banks.begin(), banks.end(), "6 Spare"), banks.end());
  Open("OtherCategories", [&](TdlgOptions& dialog) {
    auto& other = dynamic_cast<tvui::TOptionSectionCategories&>(*dialog.Pages[KOtherPage]);
    EXPECT_EQ(other.wwDBLookupCombo1->Text(), "Contact");
    EXPECT_FALSE(other.tvCategory->ColumnByName("tvCategoryFurther")->Visible());
    // Queued here for the delete click on the Income and Expense page further down, which is the
    // click that raises it.
    Dialogs().ExpectError("The category 'Rent' is used by the program and cannot be deleted.");
    Screenshot(dialog, "OptionsOtherCategories");
    dialog.PageControl1->SetActivePageIndex(KIncomeExpensePage);
    auto& income = dynamic_cast<tvui::TOptionIncomeExpense&>(*dialog.Pages[KIncomeExpensePage]);
    // Chooses the section by moving the cursor from code; the explicit reload then fills the
    // category list for it before a category is looked up.
    ASSERT_TRUE(tvui::TfrmBaseOption::MoveToRow(income.sqlTables_, "Code", 2));
    income.ReloadCategories();
    ASSERT_TRUE(tvui::TfrmBaseOption::MoveToRow(income.sqlCategory_, "Code", 6));
    QTest::mouseClick(income.SpeedButton2, Qt::LeftButton);
    // The refused category is still in the list.
    EXPECT_TRUE(tvui::TfrmBaseOption::MoveToRow(income.sqlCategory_, "Code", 6));
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
}

// The item texts of a page's item list, in its order.
std::vector<std::string> Items(tvui::TBaseCategoryOptionForm& page, const char* field) {
  // Lists the items of whichever category is current in the page and leaves the item cursor past
  // the last row; the category cursor stays where it was.
  std::vector<std::string> listed;
  tvds::TDataSet& items = page.tblDataChild_;
  for (items.First(); !items.Eof(); items.Next()) listed.push_back(items.FieldByName(field).AsString());
  return listed;
}

// Dimension items are the same for every category; an asset list follows its category and a new
// asset is depreciable and in it; two inspection categories of one room type show its items, and
// one without a room type is refused.
TEST_F(OptionsDialogTest, MasterCategoryPagesListTheItemsTheirCategoryReaches) {
  // Gives room type 1 a second category, so that there are two lists of kitchen items to compare.
  ExecSql(
      "insert into MasterCategory (CategoryType, CategoryName, IsDeleted, ChecklistCategory) "
      "values (0, 'Zz Kitchen again', false, 1)");
  Open("", [&](TdlgOptions& dialog) {
    auto& dimensions = dynamic_cast<tvui::TBaseCategoryOptionForm&>(*dialog.Pages[KDimensionPage]);
    ShowPage(dialog, KDimensionPage);
    // With a single category, Last would stay on the same row and the comparison below would prove
    // nothing.
    ASSERT_GE(dimensions.tblCategory_.RecordCount(), 2);
    const std::vector<std::string> first = Items(dimensions, "ItemName");
    EXPECT_FALSE(first.empty());
    dimensions.tblCategory_.Last();
    EXPECT_EQ(Items(dimensions, "ItemName"), first);
    Screenshot(dialog, "OptionsDimensionCategories");

    auto& assets = dynamic_cast<tvui::TBaseCategoryOptionForm&>(*dialog.Pages[KAssetPage]);
    ShowPage(dialog, KAssetPage);
    assets.tblCategory_.Last();
    // Noted before the asset is added, to check which category the new row is put in.
    const int32_t category = assets.tblCategory_.FieldByName("MasterCategoryId").AsInteger();
    // The group box title follows the category's cursor, with two blanks at either end.
    EXPECT_EQ(assets.GroupBoxChild->title().toStdString(),
              "  Assets for Category: " + assets.tblCategory_.FieldByName("CategoryName").AsString() + "  ");
    // SpeedButton3 adds a row to the item list. The test fills in just the name, so the category
    // and the depreciable mark have to come from the page.
    QTest::mouseClick(assets.SpeedButton3, Qt::LeftButton);
    assets.tblDataChild_.FieldByName("AssetName").SetAsString("Heat pump");
    assets.tblDataChild_.Post();
    EXPECT_TRUE(assets.tblDataChild_.FieldByName("Depreciable").AsBoolean());
    EXPECT_EQ(assets.tblDataChild_.FieldByName("MasterCategoryId").AsInteger(), category);
    Screenshot(dialog, "OptionsAssetCategories");

    auto& inspections = dynamic_cast<tvui::TOptionInspectionCategory&>(*dialog.Pages[KInspectionPage]);
    ShowPage(dialog, KInspectionPage);
    tvds::TDataSet& categories = inspections.tblCategory_;
    // One item list for each category of room type 1. Reading the items moves the child cursor
    // alone, so the loop over the categories is not disturbed.
    std::vector<std::vector<std::string>> kitchens;
    for (categories.First(); !categories.Eof(); categories.Next())
      if (categories.FieldByName("ChecklistCategory").AsInteger() == 1) {
        EXPECT_EQ(categories.FieldByName("Type").AsString(), "Kitchen");
        kitchens.push_back(Items(inspections, "ItemName"));
      }
    // An ASSERT, because both entries are indexed below.
    ASSERT_EQ(kitchens.size(), 2u);
    EXPECT_FALSE(kitchens[0].empty());
    EXPECT_EQ(kitchens[0], kitchens[1]);
    Screenshot(dialog, "OptionsInspectionCategories");
    QTest::mouseClick(inspections.SpeedButton1, Qt::LeftButton);
    // A name but no room type: posting such a row has to be refused.
    categories.FieldByName("CategoryName").SetAsString("Cellar");
    EXPECT_THROW(categories.Post(), std::exception);
    // The refused row is still being edited; it is dropped here so that the dialog can close
    // without it.
    categories.Cancel();
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
  // The asset was posted inside the dialog, yet Cancel leaves no trace of it in the table.
  EXPECT_TRUE(
      Module->OpenTempQuery("select AssetId from MasterAsset where AssetName = 'Heat pump'").IsEmpty());
}

// Delete drops an unsaved row without asking; a saved one is asked for, kept on No and sent to the
// bin on Yes, and back after Cancel.
TEST_F(OptionsDialogTest, DeletingAMasterCategoryAsksForSavedRowsAndCancelBringsItBack) {
  // Counts the asset categories not in the bin: deleting marks a row as IsDeleted and does not
  // remove it.
  const auto count = [&] {
    return Module
        ->OpenTempQuery("select count(*) as N from MasterCategory where CategoryType = 1 and not IsDeleted")
        .FieldByName("N")
        .AsInteger();
  };
  const int before = count();
  // Queues one answer to the question. `yes` is captured by value because the handler runs later,
  // during the delete click.
  const auto answer = [](bool yes) {
    Dialogs().Expect("MessageConfirm", [yes](QWidget& box) {
      EXPECT_EQ(tvtest::MessageText(box), "Are you sure you want to send this record to the recycle bin?");
      static_cast<QMessageBox&>(box).button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
  };
  Open("", [&](TdlgOptions& dialog) {
    auto& assets = dynamic_cast<tvui::TBaseCategoryOptionForm&>(*dialog.Pages[KAssetPage]);
    ShowPage(dialog, KAssetPage);
    tvds::TDataSet& categories = assets.tblCategory_;
    const int listed = categories.RecordCount();
    // Adds a row and deletes it before it is saved. No answer is queued, as no question may come
    // up, and the dataset has to be back in browsing.
    QTest::mouseClick(assets.SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(assets.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(categories.State(), tvds::TDataSetState::dsBrowse);
    // Moves to a saved row, for which Delete has to ask.
    categories.First();
    answer(false);
    QTest::mouseClick(assets.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(categories.RecordCount(), listed);
    answer(true);
    QTest::mouseClick(assets.SpeedButton2, Qt::LeftButton);
    // The list drops the row at once, although the deletion is not final until OK.
    EXPECT_EQ(categories.RecordCount(), listed - 1);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
  // Cancel took the deletion back, so the table holds as many categories as before.
  EXPECT_EQ(count(), before);
}

}  // namespace
