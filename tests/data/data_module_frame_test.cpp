// The data module's frame: scratch queries, dataset helpers, texts, currency display, custom
// fields and the filter-list refreshes, against the real engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "data/dataset_helpers.h"
#include "data/settings_folders.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "tests/data/data_module_fixture.h"
#include "tests/support/error_of.h"

namespace {

using tvdata::TCurrencySettings;
using tvdata::TDataModuleData;
using tvds::EncodeDate;

// Drives a data module through its public calls and checks the answers, the rows written and the
// state of its datasets. Each module test first makes a database folder, empty or with sample
// rows, and then opens the module over it. Settings written before OpenModule show what the module
// picks up when it is made, while later ones are passed on by an Apply call. Rows changed with
// Exec bypass the module, so an open view shows them only after a refresh. The clock stands at 17
// December 2026 unless a test moves it, and the locale test needs no module but changes the
// process environment and restores it.
class DataModuleFrameTest : public tvtest::TDataModuleTest {};

TEST_F(DataModuleFrameTest, QueryIntegerAnswersZeroForNoRowAndForNull) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // The first two cases differ although both give 0: the count returns one row holding 0, the
  // plain select returns no row. The last case also proves that the row with TcdId 1 exists (1 +
  // 41 = 42), so the null case meets a real null and not a missing row.
  const struct {
    const char* Sql;
    int32_t Expected;
  } cases[] = {
      {"select count(*) from Logs", 0},
      {"select LogId from Logs", 0},
      {"select Cast(null as Integer) from TypeCodeDescription where TcdId = 1", 0},
      {"select TcdId + 41 from TypeCodeDescription where TcdId = 1", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(module.QueryInteger(c.Sql), c.Expected) << c.Sql;
  EXPECT_EQ(module.QueryFloat("select Cast(null as Float) from TypeCodeDescription where TcdId = 1"), 0);
  EXPECT_EQ(module.Sql().QueryDateTime(
                "select Cast('2024-03-05' as Date) from TypeCodeDescription where TcdId = 1"),
            EncodeDate(2024, 3, 5));
  // Logs is empty here, so a date query without a row answers 0 and does not raise.
  EXPECT_EQ(module.Sql().QueryDateTime("select LogTime from Logs"), 0);
  EXPECT_TRUE(module.Sql().QueryHasRowsFmt("select * from TypeCodeDescription where TcdId = %d", 1));
  EXPECT_FALSE(module.Sql().QueryHasRowsFmt("select * from TypeCodeDescription where TcdId = %d", -5));
}

TEST_F(DataModuleFrameTest, ExecSqlAnswersWhetherRowsWereAffected) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // False means that the statement ran but matched no row; a faulty statement is a different case.
  EXPECT_FALSE(module.ExecSql("update Logs set Category = 'x'"));
  EXPECT_TRUE(module.Sql().ExecSqlFmt("update TypeCodeDescription set Further = 'y' where TcdId = %d", 1));
  EXPECT_EQ(QueryText("select Further from TypeCodeDescription where TcdId = 1"), "y");
}

TEST_F(DataModuleFrameTest, OpenTempQueryLogsAndReraisesTheEngineError) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // Logging is a process-wide switch, so it is on only around the failing call. It goes off again
  // before the ASSERT below, which could leave the test early.
  tvdata::SetLogging(true);
  const std::string sql = "selec * from Tenant";
  std::string message;
  // The misspelt "selec" makes the engine raise. ErrorOf gives the engine's code and fills in the
  // message, which must appear word for word in the log line.
  EXPECT_EQ(tvtest::ErrorOf([&] { module.OpenTempQuery(sql); }, &message), 11949);
  tvdata::SetLogging(false);
  EXPECT_FALSE(module.sqlTemp().Active());
  ASSERT_TRUE(std::filesystem::exists(tvdata::TraceLog().Path()));
  EXPECT_THAT(tvtest::ReadFileText(tvdata::TraceLog().Path()),
              testing::HasSubstr("Error \"" + message + "\" opening query \"" + sql + "\"."));
}

TEST_F(DataModuleFrameTest, PropertyOfTenant) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  // A negative id needs no tenant: its property is the id without the sign, so -7 gives 7. Zero
  // stays 0, and 12 gives -1, so callers must expect both values as well as real property ids.
  const struct {
    int32_t TenantId;
    int32_t Expected;
  } cases[] = {{-7, 7}, {12, -1}, {0, 0}, {5, 3}, {6, 9}};
  for (const auto& c : cases) EXPECT_EQ(module.PropertyOfTenant(c.TenantId), c.Expected) << c.TenantId;
}

// A handler that asks for a tenant's property while its caller walks sqlTemp must leave that walk
// where it was.
TEST_F(DataModuleFrameTest, ValueHelpersLeaveAnOpenTempResultOnItsRow) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& temp = module.OpenTempQuery("select TcdId from TypeCodeDescription order by TcdId");
  temp.Next();
  temp.Next();
  const int32_t before = temp.FieldByName("TcdId").AsInteger();
  // A lookup, a single-value query and an update all run while temp is open. If one of them used
  // sqlTemp for its own statement, temp would hold another result and the checks below would fail.
  EXPECT_EQ(module.PropertyOfTenant(5), 3);
  EXPECT_EQ(module.QueryInteger("select count(*) from Tenant where TenantId = 5"), 1);
  module.ExecSql("update Tenant set Notes = 'seen' where TenantId = 5");
  ASSERT_TRUE(temp.Active());
  EXPECT_EQ(temp.FieldByName("TcdId").AsInteger(), before);
  // The rows are sorted by TcdId, so a larger value after Next shows that the old result can still
  // be walked, not merely that its current row survived.
  temp.Next();
  EXPECT_GT(temp.FieldByName("TcdId").AsInteger(), before);
}

TEST_F(DataModuleFrameTest, Texts) {
  // The 0.75 is 18:00 on that day. The texts must drop it, and they write month and day without
  // leading zeros.
  const tvds::TDateTime march5 = EncodeDate(2024, 3, 5) + 0.75;
  EXPECT_EQ(TDataModuleData::SqlDateText(true, march5), "'2024-3-5'");
  EXPECT_EQ(TDataModuleData::SqlDateText(false, march5), "2024-3-5");
  // With different ends the last day is excluded, so adjoining ranges share no day.
  EXPECT_EQ(tvdata::DateRangeFilter("PiDate", EncodeDate(2023, 7, 1), EncodeDate(2024, 7, 1)),
            "(([PiDate] >= '2023-7-1') and ([PiDate] < '2024-7-1'))");
  // With equal ends the upper comparison becomes <=, because >= and < on the same day would match
  // nothing.
  EXPECT_EQ(tvdata::DateRangeFilter("PiDate", EncodeDate(2023, 7, 1), EncodeDate(2023, 7, 1)),
            "(([PiDate] >= '2023-7-1') and ([PiDate] <= '2023-7-1'))");
  // 2025 has no 29 February, so the year ends at 28 February 2025, and that day itself is
  // excluded. Unlike DateRangeFilter, this one leaves the field name without brackets.
  EXPECT_EQ(tvdata::YearFilter("IncomeDate", EncodeDate(2024, 2, 29)),
            "((IncomeDate >= '2024-2-29') and (IncomeDate < '2025-2-28'))");
  const struct {
    int Type;
    const char* Name;
    const char* Category;
  } types[] = {{0, "Property", "FilterProperty"},
               {1, "Tenant", "FilterTenant"},
               {2, "Income", "FilterIncome"},
               {3, "Expense", "FilterExpense"},
               {4, "Contact", ""},
               {5, "Inspection", ""},
               {7, "?", ""},
               {8, "Note", ""},
               {9, "Account", ""},
               {10, "?", "FilterOwner"},
               {-1, "?", ""}};
  // The two functions take the same type number but cover different sets: 4 has a name and no
  // category, 10 has a category and the name "?". An unknown number gives "?" or an empty text,
  // not an error.
  for (const auto& t : types) {
    EXPECT_EQ(tvdata::RecordTypeName(t.Type), t.Name) << t.Type;
    EXPECT_EQ(TDataModuleData::ReportCategory(t.Type), t.Category) << t.Type;
  }
}

TEST_F(DataModuleFrameTest, PreviousMonthStartCrossesTheYear) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // The clock moves after the module is opened, so the month is worked out at the time of the
  // call. From 31 January 2027 it goes back to December 2026 and takes day 1.
  Clock.SetToday(2027, 1, 31);
  EXPECT_EQ(module.PreviousMonthStart(), EncodeDate(2026, 12, 1));
}

TEST_F(DataModuleFrameTest, CurrencyDisplayFormat) {
  MakeNewDatabase();
  // The third setting places the symbol: 0 in front, 1 behind, 2 in front with a space, 3 behind
  // with a space. The two characters are the thousands and then the decimal separator, and 0
  // decimals drop the decimal part altogether.
  const struct {
    TCurrencySettings Settings;
    const char* Expected;
  } cases[] = {
      {{"kr", 2, 3, '.', ','}, "#.##0,00 kr"},
      {{"$", 2, 0, ',', '.'}, "$#,##0.00"},
      {{"kr", 2, 1, ',', '.'}, "#,##0.00kr"},
      {{"\x80", 0, 2, '.', ','}, "\x80 #.##0"},
  };
  for (const auto& c : cases) {
    // OpenModule builds the new module before its assignment releases the old one. Without this
    // reset two modules would exist at once over the same folder and session.
    Module.reset();
    EXPECT_EQ(OpenModule(c.Settings).CurrencyDisplayFormat(), c.Expected);
  }
}

TEST_F(DataModuleFrameTest, UserCurrencySettingsReachTheCurrencyFields) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule({"$", 2, 0, ',', '.'});
  dezivadb::TDEZIVATable& income = module.TableByName("tblIncome_");
  income.Open();
  EXPECT_EQ(income.FieldByName("Amount").DisplayFormat(), "$#,##0.00");
  // The system's currency reaches every amount from the start, not only after a change.
  EXPECT_EQ(income.FieldByName("AmountDue").DisplayFormat(), "$#,##0.00");
  // The user's symbol, decimals and position count only while the system's settings are switched
  // off.
  User.SetCurrency_UseWindowsSettings(false);
  User.SetCurrency_String("EUR");
  User.SetCurrency_Decimals(1);
  User.SetCurrency_Format(3);
  // The table is already open, so the new format has to reach existing field objects. One decimal
  // and position 3 turn "$#,##0.00" into "#,##0.0 EUR".
  module.ApplyCurrencySettings(true);
  EXPECT_EQ(module.CurrencyDisplayFormat(), "#,##0.0 EUR");
  EXPECT_EQ(income.FieldByName("AmountDue").DisplayFormat(), "#,##0.0 EUR");
  EXPECT_EQ(income.FieldByName("Amount").DisplayFormat(), "#,##0.0 EUR");
  // Back to the system's: its values return.
  User.SetCurrency_UseWindowsSettings(true);
  module.ApplyCurrencySettings(true);
  EXPECT_EQ(income.FieldByName("AmountDue").DisplayFormat(), "$#,##0.00");
}

// The symbol enters the recycle bin's text as a literal, so a quote in it leaves the statement
// sound and shows in the amounts.
TEST_F(DataModuleFrameTest, RecycleBinTakesACurrencySymbolHoldingAQuote) {
  MakeSampleDatabase();
  // Marking every expense as deleted makes sure that the recycle bin has amounts to show.
  Exec("update Expense set IsDeleted = true");
  TDataModuleData& module = OpenModule({"k'r", 2, 3, '.', ','});
  dezivadb::TDEZIVAQuery& recycle = module.QueryByName("sqlRecycle_");
  // The statement must carry the module's symbol; a '$' literal left in it would show the wrong
  // currency.
  EXPECT_THAT(recycle.SQL(), testing::Not(testing::HasSubstr("'$'")));
  recycle.Open();
  ASSERT_TRUE(recycle.Locate("TableId", tvds::TVariant(1), 0));
  EXPECT_THAT(recycle.FieldByName("Amount").AsString(), testing::StartsWith("k'r"));
}

TEST_F(DataModuleFrameTest, CustomFieldsTakeTheirSettingsAndLineBreakTexts) {
  MakeSampleDatabase();
  // Custom fields are known by number, and a field carries its number in Tag. 101 is set before
  // the module is made, 102 is left alone so that the second field shows the hidden default.
  User.SetShowCustomField(101, true);
  User.SetCustomFieldName(101, "Postal address");
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& property = module.QueryByName("sqlProperty_");
  property.ParamByName("PropertyId")->SetAsInteger(1);
  property.Open();
  tvds::TField& first = property.FieldByName("CustomString1");
  tvds::TField& second = property.FieldByName("CustomString2");
  EXPECT_EQ(first.Tag(), 101);
  EXPECT_TRUE(first.Visible());
  EXPECT_EQ(first.DisplayLabel(), "Postal address");
  EXPECT_EQ(second.Tag(), 102);
  EXPECT_FALSE(second.Visible());
  EXPECT_EQ(property.FieldByName("CustomDate1").Tag(), 107);
  // The field can take a value only in edit state.
  property.Edit();
  first.SetAsString("a\r\nb");
  // A line break would not fit a one-line display, so CR LF is shown and edited as "/n" while the
  // stored value keeps the real break.
  EXPECT_EQ(first.DisplayText(), "a/nb");
  EXPECT_EQ(first.Text(), "a/nb");
  // On the way back both "/N" and "/n" become CR LF.
  first.SetText("x/Ny/nz");
  EXPECT_EQ(first.AsString(), "x\r\ny\r\nz");
  // Drops the edit, so the trial texts never reach the table.
  property.Cancel();
  // A later change of the settings reaches the fields.
  User.SetShowCustomField(102, true);
  module.ApplyCustomFieldSettings();
  EXPECT_TRUE(second.Visible());
}

TEST_F(DataModuleFrameTest, RefreshDataSet) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& list = module.QueryByName("sqlPropertyList_");
  // Without the flag a closed query stays closed; with it, the refresh opens the query.
  TDataModuleData::RefreshDataSet(list, false);
  EXPECT_FALSE(list.Active());
  TDataModuleData::RefreshDataSet(list, true);
  ASSERT_TRUE(list.Active());
  EXPECT_TRUE(list.Bof());
  // An open query keeps its row, and sees rows added meanwhile.
  list.Next();
  // The id is kept and not the position, because an added row can shift the positions.
  const int32_t kept = list.FieldByName("PropertyId").AsInteger();
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (40, 'AAA first', false)");
  TDataModuleData::RefreshDataSet(list);
  EXPECT_EQ(list.FieldByName("PropertyId").AsInteger(), kept);
  EXPECT_TRUE(list.Locate("PropertyId", tvds::TVariant(40), 0));
  // A row that went away leaves the query on its first row.
  Exec("update Property set IsDeleted = true where PropertyId = 40");
  // The Locate above left the query on row 40, which is now deleted. The refresh cannot find that
  // row again but must still leave the query open.
  TDataModuleData::RefreshDataSet(list);
  EXPECT_TRUE(list.Active());
  EXPECT_FALSE(list.Locate("PropertyId", tvds::TVariant(40), 0));
  EXPECT_TRUE(TDataModuleData::HasRecords(list));
  list.Close();
  // A closed dataset counts as having no records; asking does not raise.
  EXPECT_FALSE(TDataModuleData::HasRecords(list));
}

TEST_F(DataModuleFrameTest, MarkStaleAndOpenFresh) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& tenants = module.QueryByName("sqlIncomeTenantList_");
  tenants.Open();
  const int rows = tenants.RecordCount();
  // A new property adds a row to this list, although its name speaks of tenants.
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (40, 'New', false)");
  // The query is open and not marked, so OpenFresh leaves it alone and the new row stays unseen.
  // Only after MarkStale does it read again, and then Tag must be back at 0.
  tvdata::OpenFresh(tenants);
  EXPECT_EQ(tenants.RecordCount(), rows);
  tvdata::MarkStale(tenants);
  tvdata::OpenFresh(tenants);
  EXPECT_EQ(tenants.RecordCount(), rows + 1);
  EXPECT_EQ(tenants.Tag(), 0);
}

TEST_F(DataModuleFrameTest, SetCurrentRecordFollowsTheRowAndTheChildContacts) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& contacts = module.QueryByName("sqlChildContact_");
  // Without a data source no master row fills the parameters, so a change below can come only from
  // SetCurrentRecord.
  contacts.SetDataSource(nullptr);
  for (const char* name : {"PropertyId", "TenantId"}) contacts.ParamByName(name)->SetAsInteger(-99);
  // These two flags decide which id is passed on. With UseTenant alone set, TenantId becomes 6 and
  // PropertyId keeps its marker -99.
  contacts.ParamByName("UseProperty")->SetAsInteger(0);
  contacts.ParamByName("UseTenant")->SetAsInteger(1);
  contacts.Open();
  dezivadb::TDEZIVAQuery& tenants = module.QueryByName("sqlTenantList_");
  tenants.Open();
  ASSERT_TRUE(tenants.Locate("TenantId", tvds::TVariant(6), 0));
  module.SetCurrentRecord(tenants);
  EXPECT_EQ(module.CurrentTenantId(), 6);
  EXPECT_EQ(module.CurrentPropertyId(), 9);
  EXPECT_EQ(module.CurrentParentId(), 6);
  EXPECT_EQ(contacts.ParamByName("TenantId")->AsInteger(), 6);
  EXPECT_EQ(contacts.ParamByName("PropertyId")->AsInteger(), -99);
  EXPECT_TRUE(contacts.Active());
  // A dataset without the fields gives 0; a closed one changes nothing.
  dezivadb::TDEZIVAQuery& periods = module.QueryByName("sqlRentPeriod_");
  periods.Open();
  module.SetCurrentRecord(periods);
  EXPECT_EQ(module.CurrentTenantId(), 0);
  // The current tenant was just 0, so a value other than 0 is needed to tell "unchanged" from "set
  // to 0".
  module.SetCurrentTenantId(5);
  periods.Close();
  module.SetCurrentRecord(periods);
  EXPECT_EQ(module.CurrentTenantId(), 5);
}

TEST_F(DataModuleFrameTest, FilterListsRefreshLaterThroughTheTimer) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& properties = module.QueryByName("sqlFilterProperty_");
  properties.Open();
  Exec("insert into Property (PropertyId, PropertyName, IsDeleted) values (40, 'Later', false)");
  // This call only schedules the refresh, so the open list still lacks the new row.
  module.RefreshFilterListsLater();
  EXPECT_FALSE(properties.Locate("DisplayName", tvds::TVariant("Later"), 0));
  // Time moves only through the manual scheduler, so the delayed refresh runs here and the test
  // needs no waiting.
  Scheduler.Advance(100);
  EXPECT_TRUE(properties.Locate("DisplayName", tvds::TVariant("Later"), 0));
}

TEST_F(DataModuleFrameTest, IncomeFilterListStoresItsDateRows) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& income = module.QueryByName("sqlFilter_ForIncome_");
  // The second opening must reuse or replace the stored rows; adding them again would give four
  // instead of two.
  for (int pass = 0; pass < 2; ++pass) {
    income.Close();
    income.Open();
  }
  EXPECT_EQ(RowCount("TypeCodeDescription where Type = 'UDATA'"), 2);
  // Code 0 holds the start of the year and code 1 the start of the previous month, both counted
  // from 17 December 2026. The quotes are part of the stored text.
  EXPECT_EQ(QueryText("select Description from TypeCodeDescription where Type = 'UDATA' and Code = 0"),
            "'2026-1-1'");
  EXPECT_EQ(QueryText("select Description from TypeCodeDescription where Type = 'UDATA' and Code = 1"),
            "'2026-11-1'");
}

TEST_F(DataModuleFrameTest, NoticesReachTheirHandlers) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  // Without handlers nothing happens.
  module.DoDatabaseChange();
  module.RefreshScreen();
  module.NotifyIncomeScreen();
  module.NotifyPropertyScreen();
  std::vector<std::string> heard;
  // The returned handler outlives this call, so it copies what; heard and module belong to the
  // test and are taken by reference.
  auto note = [&](const char* what) {
    return [&heard, &module, what](TDataModuleData& sender) {
      EXPECT_EQ(&sender, &module);
      heard.push_back(what);
    };
  };
  module.SetOnDatabaseChange(note("database"));
  module.SetRefreshCallback(note("screen"));
  module.SetOnIncomeScreenRefresh(note("income"));
  module.SetOnPropertyScreenRefresh(note("property"));
  module.DoDatabaseChange();
  module.RefreshScreen();
  module.NotifyIncomeScreen();
  module.NotifyPropertyScreen();
  // The exact list shows that each notice reached its own handler once, and that the calls made
  // before any handler was set were not kept for later.
  EXPECT_THAT(heard, testing::ElementsAre("database", "screen", "income", "property"));
}

TEST_F(DataModuleFrameTest, CopyConnectionGivesAnotherSessionThePrimaryConnection) {
  MakeNewDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVASession other;
  other.SetSessionName("Dialog");
  // The database belongs to the second session, not to the default one that the module uses.
  dezivadb::TDEZIVADatabase database(&other);
  module.CopyConnection(database);
  EXPECT_EQ(database.Directory(), module.DbPrimary().Directory());
  // Copying the connection sets the directories but must not start the session; the caller opens
  // the database when it is ready.
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.PrivateDir(), tvdata::TempFolder());
  database.SetDatabaseName("DialogDb");
  database.Open();
  EXPECT_TRUE(database.Connected());
}

}  // namespace

namespace {

// The monetary locale is read without touching the process locale; a locale without a currency
// symbol gives the defaults.
TEST(SystemCurrencySettingsTest, ReadsTheMonetaryLocaleOnly) {
  // The environment is shared by the whole process, so both values are saved. The copies are
  // needed because setenv may invalidate the returned pointers, and the null test tells an unset
  // variable from an empty one.
  const char* old = std::getenv("LC_MONETARY");
  const std::string saved = old ? old : "";
  const char* all = std::getenv("LC_ALL");
  const std::string savedAll = all ? all : "";
  // LC_ALL overrides LC_MONETARY, so with it set the cases below would have no effect.
  unsetenv("LC_ALL");
  // Copied into a string, since a later setlocale call may overwrite the returned buffer.
  const std::string processLocale = setlocale(LC_MONETARY, nullptr);
  const struct {
    const char* Locale;
    TCurrencySettings Expected;
  } cases[] = {{"en_US.UTF-8", {"$", 2, 0, ',', '.'}}, {"C", {}}, {"no_SUCH.locale", {}}};
  for (const auto& c : cases) {
    setenv("LC_MONETARY", c.Locale, 1);
    EXPECT_EQ(tvdata::SystemCurrencySettings(), c.Expected) << c.Locale;
  }
  EXPECT_EQ(setlocale(LC_MONETARY, nullptr), processLocale);
  if (old)
    setenv("LC_MONETARY", saved.c_str(), 1);
  else
    unsetenv("LC_MONETARY");
  // LC_ALL was removed above, so if it was not set before there is nothing to undo.
  if (all) setenv("LC_ALL", savedAll.c_str(), 1);
}

}  // namespace

namespace {

class DataModuleHelpersTest : public tvtest::TDataModuleTest {};

TEST_F(DataModuleHelpersTest, OpenWithParamReopensOnlyForANewValueOrWhenForced) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVAQuery& fees = module.QueryByName("sqlLateFees_");
  int opens = 0;
  fees.AfterOpen = [&](tvds::TDataSet&) { ++opens; };
  // The steps build on each other and Opens is a running total: 3 opens once, 3 again changes
  // nothing, 3 forced makes 2, and the new value 9 makes 3. Changing the order changes the
  // expected counts.
  const struct {
    int32_t Value;
    bool Force;
    int Opens;
  } steps[] = {{3, false, 1}, {3, false, 1}, {3, true, 2}, {9, false, 3}};
  for (const auto& step : steps) {
    tvdata::OpenWithParam(fees, tvds::TVariant(step.Value), step.Force);
    EXPECT_TRUE(fees.Active());
    EXPECT_EQ(fees.ParamByName("PropertyId")->AsInteger(), step.Value);
    EXPECT_EQ(opens, step.Opens) << step.Value << (step.Force ? " forced" : "");
  }
}

// Calculated fields are computed when a row is read; the recalculation reads the rows again.
TEST_F(DataModuleHelpersTest, RecalcComputesTheCalculatedFieldsAgain) {
  MakeSampleDatabase();
  TDataModuleData& module = OpenModule();
  dezivadb::TDEZIVATable& income = module.TableByName("tblIncome_");
  int64_t arrears = 1;
  // The handler reads arrears by reference, so each calculation stores the value of that moment
  // and shows when it ran. It is set before Open so that the first rows read already use it.
  income.OnCalcFields = [&](tvds::TDataSet& dataSet) {
    dataSet.FieldByName("Arrears").SetAsCurrency(arrears);
  };
  income.Open();
  // Leaving the first row matters: a recalculation that jumps back to the start would fail the row
  // check below.
  income.Next();
  const int32_t row = income.FieldByName("IncomeId").AsInteger();
  EXPECT_EQ(income.FieldByName("Arrears").AsCurrency(), 1);
  arrears = 2;
  tvdata::RecalcCurrentRecord(income);
  EXPECT_EQ(income.FieldByName("Arrears").AsCurrency(), 2);
  arrears = 3;
  tvdata::RecalcAllRecords(income);
  EXPECT_EQ(income.FieldByName("IncomeId").AsInteger(), row);
  // The last row was not the current one during the recalculation, so its 3 shows that other rows
  // were computed again too.
  income.Last();
  EXPECT_EQ(income.FieldByName("Arrears").AsCurrency(), 3);
  // Not while editing.
  income.Edit();
  arrears = 4;
  tvdata::RecalcCurrentRecord(income);
  // Whatever happens to the pending edit, the table must end up in browse state.
  tvdata::CheckBrowseModeIfActive(income);
  EXPECT_EQ(income.State(), tvds::TDataSetState::dsBrowse);
}

}  // namespace
