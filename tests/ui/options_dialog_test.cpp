// The options dialog on the sample database: the page it opens on, what OK and Cancel do with the
// pages shown, its transaction, its help, and the General and Planner pages over the settings file.

#include "ui/options/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "platform/widgets/pages/page_control.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/components/bit_btn.h"
#include "ui/options/base_option.h"
#include "ui/options/option_custom_fields.h"
#include "ui/options/option_default_fees.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "ui/shell/data_module_shared.h"
#include "ui/shell/help_bridge.h"

namespace {

using tvtest::Dialogs;
using tvtest::Find;
using tvui::TdlgOptions;

class OptionsDialogTest : public tvtest::TScreenTest {
 protected:
  OptionsDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
    tvui::SetHelpOpener([this](const tvui::THelpRequest& request) { HelpContexts.push_back(request.Context); });
  }
  ~OptionsDialogTest() override {
    tvui::SetHelpOpener(nullptr);
    tvdata::SetDataModuleData(nullptr);
  }
  static TdlgOptions& Options(QWidget& dialog) { return dynamic_cast<TdlgOptions&>(dialog); }
  // The dialog through the shell's options service, `handler` run inside it.
  bool Open(const std::string& page, std::function<void(TdlgOptions&)> handler) {
    Dialogs().Expect("dlgOptions", [&](QWidget& dialog) { handler(Options(dialog)); });
    return Shell.ExecuteOptions(page);
  }
  static void ShowPage(TdlgOptions& dialog, int index) {
    QListWidget& tabs = dialog.PageControl1->Tabs();
    QTest::mouseClick(tabs.viewport(), Qt::LeftButton, {}, tabs.visualItemRect(tabs.item(index)).center());
    ASSERT_EQ(dialog.PageControl1->ActivePageIndex(), index);
  }
  static void Screenshot(TdlgOptions& dialog, const std::string& name) {
    dialog.resize(1280, 800);
    tvtest::SaveScreenshot(dialog, name);
  }
  std::string Stored(const std::string& key) { return Ini->ReadString("User Settings", key, "<none>"); }
  std::string IniBytes() {
    std::ifstream in(Ini->FileName(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
  std::vector<int> HelpContexts;
};

// A page is selected by any part of its comma-framed names, in any case; no match is the first page.
TEST_F(OptionsDialogTest, APageIsSelectedByAnyPartOfItsNamesInAnyCase) {
  TdlgOptions dialog(*Module);
  dialog.AddPages();
  ASSERT_GE(dialog.Pages.size(), 2u);
  dialog.Pages[1]->SetPageNames("Payees,BankAccounts");
  const struct {
    const char* Name;
    int Page;
  } cases[] = {{"BankAccounts", 1}, {"BANKACCOUNTS", 1}, {"bankaccounts", 1}, {"ccounts", 1},
               {"payees", 1},       {"", -1},            {"nope", -1},        {"Payees,Bank", 1}};
  for (const auto& c : cases) EXPECT_EQ(dialog.FindPage(c.Name), c.Page) << c.Name;
}

// The tabs in their order, each caption two blanks and the page's; the dialog holds its
// transaction and the delayed calls back until it closes; OK saved only the page shown.
TEST_F(OptionsDialogTest, OpensOnTheFirstPageInItsTransactionAndOkSavesOnlyThePagesShown) {
  int delayed = 0;
  Timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) { ++delayed; });
  const bool ok = Open("nope", [&](TdlgOptions& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Options");
    const QStringList expected = {"  General", "  Planner", "  Custom Fields", "  Rent", "  Default fees"};
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(dialog.PageControl1->Caption(i), expected[i]);
    EXPECT_EQ(dialog.PageControl1->ActivePageIndex(), 0);
    EXPECT_TRUE(dialog.InTransaction());
    Scheduler.Advance(1000);
    EXPECT_EQ(delayed, 0);
    EXPECT_TRUE(dialog.Pages[0]->Changed);
    EXPECT_FALSE(dialog.Pages[1]->Changed);
    Screenshot(dialog, "OptionsGeneral");
    tvtest::Click(dialog, "BitBtn3");
    tvtest::Click(dialog, "BitBtn2");
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(HelpContexts, std::vector<int>{12});
  EXPECT_TRUE(tvtest::WaitFor([&] { return delayed == 1; }));
}

// The week counts: a page only looked at keeps 180 days; 26 weeks chosen writes 182. Cancel after
// changing a box leaves the settings file byte for byte as it was.
TEST_F(OptionsDialogTest, PlannerWeeksAreWrittenOnlyWhenChangedAndCancelWritesNothing) {
  User->SetRentReviewAlarmDays(180);
  User->SetInspectionAlarmDays(180);
  const std::string before = IniBytes();
  EXPECT_FALSE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, 1);
    Find<QCheckBox>(dialog, "CheckBoxEditSystemEvents").click();
    Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").setValue(30);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);  // Cancel (the General page has a BitBtn1 too)
  }));
  EXPECT_EQ(IniBytes(), before);
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, 1);
    EXPECT_EQ(Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").value(), 25);
    Find<QSpinBox>(dialog, "SpinEditInspectionAlarmWeeks").setValue(26);
    // Unticked, its dependants are disabled and their values still written.
    Find<QCheckBox>(dialog, "CheckBoxShowRentReviews").click();
    EXPECT_FALSE(Find<QCheckBox>(dialog, "CheckBoxShowRentReviewAlarms").isEnabled());
    EXPECT_FALSE(Find<QSpinBox>(dialog, "SpinEditRentReviewAlarmWeeks").isEnabled());
    Find<QCheckBox>(dialog, "CheckBoxShowRentReviewAlarms").setChecked(false);
    Screenshot(dialog, "OptionsPlanner");
    tvtest::Click(dialog, "BitBtn2");
  }));
  EXPECT_EQ(Stored("RentReviewAlarmDays"), "180");
  EXPECT_EQ(Stored("InspectionAlarmDays"), "182");
  EXPECT_EQ(Stored("ShowRentReviewsInPlanner"), "1");
  EXPECT_EQ(Stored("ShowRentReviewAlarms"), "1");
}

// Each caption label of a check box toggles it; the other labels toggle nothing.
TEST_F(OptionsDialogTest, ClickingACheckBoxCaptionTogglesItsBoxAlone) {
  Open("", [&](TdlgOptions& dialog) {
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
    const auto states = [&] {
      std::vector<bool> checked;
      for (QCheckBox* box : boxes) checked.push_back(box->isChecked());
      return checked;
    };
    for (const auto& c : toggling) {
      QCheckBox& box = Find<QCheckBox>(dialog, c.Box);
      const bool was = box.isChecked();
      QTest::mouseClick(&Find<QLabel>(dialog, c.Label), Qt::LeftButton);
      EXPECT_NE(box.isChecked(), was) << c.Label;
    }
    const std::vector<bool> before = states();
    QTest::mouseClick(&Find<QLabel>(dialog, "LabelCalculateDays"), Qt::LeftButton);
    EXPECT_EQ(states(), before);
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
  });
}

// The General page's controls reach their settings on OK, in the settings' spellings; a stored
// tenancy unit outside the list shows none and is written back unchanged.
TEST_F(OptionsDialogTest, GeneralPageWritesItsControlsToTheirSettings) {
  User->SetTenancy_LengthType(7);
  User->SetGeneralStartPage("Tenant");
  Open("", [&](TdlgOptions& dialog) {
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
  const struct {
    const char* Key;
    const char* Value;
  } written[] = {{"AutoCalcRent", "1"},
                 {"RentcCalcDaysInAdvance", "10"},
                 {"FlagWhenOverdue", "1"},
                 {"GeneralStartPage", "Income"},
                 {"Tenancy_LengthUnits", "12"},
                 {"Tenancy_LengthType", "7"},
                 {"UseLeaseName", "2"},
                 {"Currency_UseWindowsSettings", "1"},
                 {"Currency_String", "$"},
                 {"Currency_Decimals", "3"},
                 {"Currency_Format", "1"}};
  for (const auto& w : written) EXPECT_EQ(Stored(w.Key), w.Value) << w.Key;
  EXPECT_EQ(Module->CurrencyDisplayFormat().find('$') != std::string::npos, true) << Module->CurrencyDisplayFormat();
}

// A changed financial year rebuilds the summaries after the commit, on the primary connection.
TEST_F(OptionsDialogTest, AChangedFinancialYearIsSavedAndTheSummariesRebuiltAfterTheCommit) {
  User->SetFinancialYear(tvds::EncodeDate(2015, 1, 1));
  ExecSql("delete from Summary");
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    Find<QDateTimeEdit>(dialog, "Edit").setDate(QDate(2014, 7, 1));
    tvtest::Click(dialog, "BitBtn2");
  }));
  EXPECT_EQ(Stored("FinancialYear"), "2014-07-01");
  dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery("select count(*) as N from Summary");
  EXPECT_GT(rows.FieldByName("N").AsInteger(), 0);
}

constexpr int KCustomFieldsPage = 2;
constexpr int KRentPage = 3;
constexpr int KFeesPage = 4;

// A stored period that is not listed saves the first row's code; a rent rate that is no amount is
// refused on OK with the dialog left open, and saved once mended.
TEST_F(OptionsDialogTest, RentPageSavesTheListedPeriodAndRefusesARateThatIsNoAmount) {
  User->SetRentPaymentPeriod(0);
  dezivadb::TDEZIVAQuery& first = Module->OpenTempQuery(
      "SELECT * from TypeCodeDescription where Type = 'RENTP' and Code <> 0");
  const std::string firstCode = first.FieldByName("Code").AsString();
  const std::string firstText = first.FieldByName("Description").AsString();
  EXPECT_TRUE(Open("", [&](TdlgOptions& dialog) {
    ShowPage(dialog, KRentPage);
    EXPECT_EQ(Find<tvwidgets::TDBLookupCombo>(dialog, "lookupRentalPeriods").Text(), firstText);
    Find<QSpinBox>(dialog, "SpinEditAdvancePayments").setValue(3);
    auto& rate = Find<tvwidgets::TDBMoneyEdit>(dialog, "MoneyEditRentRate");
    rate.selectAll();
    QTest::keyClicks(&rate, "12x");
    Dialogs().ExpectError("'12x' is not a valid amount");
    tvtest::Click(dialog, "BitBtn2");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(rate.text(), "12x");
    rate.selectAll();
    QTest::keyClicks(&rate, "650");
    Screenshot(dialog, "OptionsRent");
    tvtest::Click(dialog, "BitBtn2");
  }));
  EXPECT_EQ(Stored("RentPaymentPeriod"), firstCode);
  EXPECT_EQ(Stored("RentPaymentsInAdvance"), "3");
  EXPECT_DOUBLE_EQ(User->GetRentRate(), 650);
}

// Without a default late-fee row the page posts one at once: OK keeps it, Cancel drops it; a fee
// typed and left pending starts in the first income category and is posted by OK only.
TEST_F(OptionsDialogTest, DefaultFeesAreKeptByOkAndDroppedByCancel) {
  ExecSql("delete from LateFees where PropertyId = 0");
  const auto lateFees = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select FeeType1, FeeType2, FeeType3, FeeDays1, FeeDays2, FeeDays3 from LateFees where PropertyId = 0");
    std::string listed;
    for (rows.First(); !rows.Eof(); rows.Next())
      for (int i = 0; i < rows.Fields().Count(); ++i) listed += rows.Fields()[i]->AsString() + " ";
    return listed;
  };
  const auto fees = [&] {
    dezivadb::TDEZIVAQuery& rows = Module->OpenTempQuery(
        "select FeeName, CategoryId from CustomFees where PropertyId = 0 and FeeName = 'Key cut'");
    return rows.IsEmpty() ? std::string("none") : rows.FieldByName("CategoryId").AsString();
  };
  dezivadb::TDEZIVAQuery& category = Module->OpenTempQuery(
      "select Code, Description from TypeCodeDescription where Type = 'CTGY2' order by Description");
  const std::string firstCategory = category.FieldByName("Code").AsString();
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Open("", [&](TdlgOptions& dialog) {
      ShowPage(dialog, KFeesPage);
      auto& page = dynamic_cast<tvui::TOptionDefaultFees&>(*dialog.Pages[KFeesPage]);
      EXPECT_EQ(page.FrameLateFees1->comboType1->currentText(), "No fee");
      dezivadb::TDEZIVAQuery& custom = page.FrameCustomFees1->sqlCustomFees_;
      custom.Append();
      custom.FieldByName("FeeName").SetAsString("Key cut");
      custom.FieldByName("Fee").SetAsFloat(12);
      Screenshot(dialog, "OptionsDefaultFees");
      QTest::mouseClick(ok ? static_cast<QWidget*>(dialog.BitBtn2) : dialog.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(lateFees(), ok ? "0 0 0 5 15 25 " : "");
    EXPECT_EQ(fees(), ok ? firstCategory : "none");
  }
}

// Naming a field ticks its "Show", clearing the name unticks it; names typed in two sections are
// all saved by OK and none by Cancel; numbers without a row keep their values; the data module's
// tenant field 111 takes its name and is shown after OK; the page's help is its own.
TEST_F(OptionsDialogTest, CustomFieldNamesOfEverySectionAreSavedTogether) {
  Module->QueryByName("sqlTenantList_").Open();
  User->SetCustomFieldName(108, "Kept");
  User->SetShowCustomField(108, true);
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Open("", [&](TdlgOptions& dialog) {
      ShowPage(dialog, KCustomFieldsPage);
      auto& combo = Find<QComboBox>(dialog, "ComboCategory");
      EXPECT_EQ(combo.currentText(), "Contact");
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
      combo.setCurrentText("Contact");
      EXPECT_EQ(name.text(), "Referee");
      tvtest::Click(dialog, "BitBtn3");
      Screenshot(dialog, "OptionsCustomFields");
      QTest::mouseClick(ok ? static_cast<QWidget*>(dialog.BitBtn2) : dialog.BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(Stored("CustomFieldName141"), ok ? "Referee" : "<none>");
    EXPECT_EQ(Stored("CustomFieldName111"), ok ? "Pets" : "<none>");
    EXPECT_EQ(Stored("ShowCustomField111"), ok ? "2" : "<none>");
    EXPECT_EQ(Stored("CustomFieldName108"), "Kept");
    EXPECT_EQ(Stored("ShowCustomField108"), "2");
  }
  EXPECT_EQ(HelpContexts, (std::vector<int>{31, 31}));
  tvds::TField* pets = nullptr;
  for (tvds::TField* field : Module->QueryByName("sqlTenantList_").Fields().List())
    if (field->Tag() == 111) pets = field;
  ASSERT_NE(pets, nullptr);
  EXPECT_EQ(pets->DisplayLabel(), "Pets");
  EXPECT_TRUE(pets->Visible());
}

}  // namespace
