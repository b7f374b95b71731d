// Every form of statement that the rental data layer sends parses, into the kind it names. The
// texts are the data layer's own; its query component hands named parameters to the engine as
// "?" placeholders, which PlaceholdersOf does here.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "engine/sql/data_query.h"
#include "tests/sql/sql_parse.h"

namespace deziva {
namespace {

// ":Name" outside quotes becomes "?".
std::string PlaceholdersOf(std::string_view text) {
  // One pass copies the text and swaps each parameter name for a single "?", so "TenancyEnd >
  // :Date" becomes "TenancyEnd > ?". A name used twice gives two placeholders, because nothing is
  // remembered between one name and the next. SQL comments get no special treatment: an apostrophe
  // inside one would open a quoted stretch and hide the parameters after it, so a new form should
  // keep quotes and colons out of its comments.
  std::string out;
  // Holds the quote character that opened the current stretch, or 0 outside quotes. The character
  // itself is kept, not just a flag, because a double quote inside a single-quoted text is plain
  // text and must not end it, and the other way round. The state matters for the forms below:
  // without it, 'RRULE:FREQ=WEEKLY;INTERVAL=' would lose ":FREQ" to a placeholder.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      // A doubled quote needs no case of its own. In 'it''s :x' the second quote closes the
      // stretch and the third opens it again at once, so :x is still seen as quoted and is copied
      // unchanged.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      // No continue here, so the opening quote is still copied at the end of the loop body, as the
      // closing one is.
      quote = c;
    } else if (c == ':' && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
      // Moves i to the last character of the name, and the loop's own step then goes past it. For
      // ":PropertyId1)" i goes from the colon to the 1, one "?" is written, and the next round
      // copies the parenthesis. The first character after the colon must be a letter, while later
      // ones may also be digits or underscores; a colon before a digit or at the end of the text
      // is copied as it is. The casts to unsigned char are needed because the character tests are
      // undefined for negative values.
      while (i + 1 < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_'))
        ++i;
      out += '?';
      // Skips the copy below, which would otherwise add the colon after the placeholder.
      continue;
    }
    out += c;
  }
  // A quote still open at the end is no error here; the rest of the text has simply been copied,
  // and it is left to the parser to judge it.
  return out;
}

// One statement text with the kind that the parser should give it. Text still has its named
// parameters; both tests that walk the table pass it through PlaceholdersOf first.
struct TForm {
  // The kind of the outermost statement: an insert that takes its rows from a select is an Insert,
  // an update with a sub-select in its condition is an Update, and selects joined by UNION ALL are
  // one Select.
  TStatementKind Kind;
  // Points at a string literal, which lives as long as the program, so nothing has to own or free
  // it. Long texts are written as several adjacent literals that the compiler joins without adding
  // anything, so a blank between two words has to stand inside one of the pieces.
  const char* Text;
};

// Input for two tests, so a form added here is checked whole and also at its cuts. The texts are
// just parsed, with no database behind them, so the tables and columns need not exist. Uneven
// spacing, mixed case, embedded comments and a semicolon that is sometimes there and sometimes not
// are part of the input: tidying them up would change what the parser is given. Examples are
// "Income .TenantId" with a blank before the dot, "=:ItemId" without one after the equals sign,
// and IF written with commas as well as with THEN and ELSE.
const TForm DataLayerForms[] = {
    {TStatementKind::Insert,
     "INSERT INTO property FIELDS (PropertyId, PropertyName, Address, IsDeleted, CurrentTenantId) VALUES (0, "
     "'<Not "
     "Property Related>', Null, False, 0);"},
    {TStatementKind::Insert,
     "INSERT INTO typecodedescription (Type, Code, Description) VALUES ('RENTP', -12, 'Yearly')"},
    {TStatementKind::Update, "update Income set Category = 'Rent'"},
    {TStatementKind::Update,
     "update Tenant Set Active = True where TenancyEnd is null or TenancyEnd > :Date"},
    {TStatementKind::Update,
     "update TypeCodeDescription set FurtherFloat = 0 where Type in ('CTGY2', 'CTGY3') and FurtherFloat is "
     "null"},
    {TStatementKind::Insert,
     "insert into LateFees (PropertyId, FeeType1, Amount1, Days1, FeeType2, Amount2, Days2, FeeType3, "
     "Amount3, Days3) "
     "select Code, 1, 25, 5, 1, 15, 15, 0, 5, 25 from TypecodeDescription left outer join LateFees on "
     "TypecodeDescription.code = LateFees.PropertyId where Code = 0 and LateFees.PropertyId is null group by "
     "Code"},
    {TStatementKind::Update,
     "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
     "Description = "
     "Category and CategoryId is null;"},
    {TStatementKind::Insert,
     "insert into Units Fields(PropertyId, Name, Description, Rent, RentPeriod) select PropertyId, "
     "coalesce(Unit, "
     "'-') as UnitName, coalesce(Unit, '-') as Description, CurrentRent, RentPeriod from Tenant group by "
     "PropertyId, "
     "UnitName;"},
    {TStatementKind::Update,
     "update Tenant set Tenant.UnitId = Units.UnitId from Tenant inner join Units on Tenant.PropertyId = "
     "Units.PropertyId and coalesce(Tenant.Unit, '-') = Units.Name;"},
    {TStatementKind::Insert,
     "insert into Owner (OwnerId, Ownername) select -1 as OwnerId, '-' as Ownername from TypeCodeDescription "
     "where "
     "Tcdid = 1 and -1 not in (select OwnerId from owner where OwnerId = -1);"},
    {TStatementKind::CreateTable,
     "CREATE TABLE IF NOT EXISTS \"ProRataGroups\" (\"ProRataId\" AUTOINC, \"Name\" VARCHAR(30), \"Invoice\" "
     "MEMO, "
     "PRIMARY KEY (\"ProRataId\") COMPRESS NONE LOCALE CODE 0 USER MAJOR VERSION 1 LAST AUTOINC 2)"},
    {TStatementKind::CreateTable,
     "CREATE TABLE IF NOT EXISTS \"PartialPayments\" (\"PartialPaymentId\" AUTOINC, \"IncomeDueId\" INTEGER, "
     "\"IncomePaidId\" INTEGER, \"PartialPayment\" MONEY, \"IsDeleted\" BOOLEAN NOT NULL DEFAULT False, "
     "\"Description\" VARCHAR(50) DESCRIPTION 'What the amount pays', PRIMARY KEY (\"PartialPaymentId\") "
     "LOCALE "
     "CODE 0 USER MAJOR VERSION 1)"},
    {TStatementKind::CreateIndex,
     "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS \"TypeDescription\" ON \"TypeCodeDescription\" (\"Type\", "
     "\"Description\") COMPRESS FULL"},
    {TStatementKind::CreateIndex,
     "CREATE INDEX IF NOT EXISTS \"By Date\" ON \"Income\" (\"IncomeDate\" DESC, \"TenantId\")"},
    {TStatementKind::Delete, "delete from Income where IncomeDate < '1980-1-1'"},
    {TStatementKind::Update, "update Tenant set NextRentDue = RentStartDate where  not IsDeleted"},
    {TStatementKind::Update, "update event set recurrency = null where recurrency like '%HOUR%'"},
    {TStatementKind::Select, "select count(*) from property where IsDeleted = false"},
    {TStatementKind::Select,
     "select OwnerId, OwnerName from Owner where OwnerId = -1 or Active = true or OwnerId = :OwnerId order "
     "by "
     "Ownername"},
    {TStatementKind::Select,
     "select *, TenantId as ParentId, TenantName as Name from tenant where (IsDeleted = false) and (TenantId "
     "> 0)"},
    {TStatementKind::Select,
     "select max(TenantId) as TenantId, PropertyId into \"\\MEMORY\\maxTenant\" from tenant where "
     "tenant.propertyid = "
     ":propertyid group by propertyid"},
    {TStatementKind::Update,
     "update expense set IsDeleted = true where IsDeleted = false and PropertyId in (select PropertyId from "
     "Property "
     "where IsDeleted = true)"},
    {TStatementKind::Delete, "delete from PartialPayments where IncomeDueId = 12 or IncomePaidId = 12"},
    {TStatementKind::Select,
     "select * from Contact where (PropertyId = :PropertyId or :UseProperty = 0) and (TenantId = :TenantId "
     "or "
     ":UseTenant = 0) and IsDeleted = false"},
    {TStatementKind::Select,
     "select ContactId, IndexName, ContactId as ParentId, IndexName as Name from Contact where IsDeleted = "
     "false order "
     "by Indexname NOCASE"},
    {TStatementKind::Select,
     "select Type, Code, Description, false as Selected from TypeCodeDescription where Type = :Type or Type "
     "= "
     ":AltType order by Type desc, Description"},
    {TStatementKind::Select,
     "select Property.PropertyId, PropertyName, tenant.Unit, false as Selected, cast(Property.PropertyId as "
     "char(10))+ "
     "'|' + coalesce(tenant.Unit, '') as UnitFilter from tenant, property where tenant.PropertyId = "
     "Property.PropertyId and Property.IsDeleted = false and Tenant.IsDeleted = false and Tenant.TenantId <> "
     "0 group "
     "by Property.PropertyId, tenant.Unit order by PropertyName, Unit"},
    {TStatementKind::Select,
     "select Email, case when CurrentRent > 0 then True else False end as Head from Tenant where Email is "
     "not null "
     "and Email <> '' and IsDeleted = 0  and Active <> 0  and PropertyId = 3"},
    {TStatementKind::Select,
     "select TenantId, case when TenantId = 0 then TenantName else TenantName  + ' - ' + PropertyName + ' ' "
     "+ Unit end "
     "as TenantName, PropertyId, Unit from Tenant inner join Property on Tenant.PropertyId = "
     "Property.PropertyId where "
     "(IsDeleted = false) or (TenantId  = 0) union all select -PropertyId, PropertyName + ' (Property)', "
     "PropertyId, "
     "'' from Property where (IsDeleted = false) and (PropertyId> 0) order by TenantName nocase"},
    {TStatementKind::Select,
     "select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type union all "
     "select "
     "'xxxx', -1, '<New Category>' as Description from TypeCodeDescription where TcdId = 1 order By "
     "Description"},
    {TStatementKind::Insert,
     "insert into RentRate (TenantId, Rent, FromDate, RentPeriod) select TenantId, CurrentRent, NextRentDue, "
     "RentPeriod from Tenant left outer join RentRate on Tenant.TenantId = RentRate.Tenantid where "
     "(RentRate.Tenantid "
     "is null) and (Tenant.TenantId > 0)  and (RentStartDate is not null)"},
    {TStatementKind::Insert,
     "insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
     "Reference, "
     "Category) select false, PropertyId, TenantId, if( AdvancePayments > 0, AdvancePayments, 1) * "
     "CurrentRent, "
     "RentStartDate, RentStartDate, false, 'Rent Due', 'Rent' from tenant left outer join Income on "
     "Tenant.TenantId = "
     "Income.TenantId where Income.TenantId is null and RentStartDate <= :DueDate and Tenant.Active"},
    {TStatementKind::Select,
     "select Tenant.TenantId, NextRentDue, Max(IncomeDate) as LastDue, TenancyEnd, Tenant.RentPeriod, "
     "Tenant.PropertyId from Tenant inner join Income on Income.TenantId = Tenant.TenantId where Payment = "
     "false and "
     "Tenant.IsDeleted = false and Income.IsDeleted = false and Reference = 'Rent Due' group by "
     "Tenant.TenantId, "
     "NextRentDue, TenancyEnd, Tenant.RentPeriod having (NextRentDue  is null or NextRentDue <= "
     "Max(IncomeDate))"},
    {TStatementKind::Update,
     "update Tenant set TempRentDate = (FromDate) from Tenant inner join RentRate on  RentRate.TenantId = "
     "Tenant.TenantId where TempRentDate is null or ( (FromDate <= NextRentDue) and (FromDate > "
     "TempRentDate) );"},
    {TStatementKind::Update,
     "update Tenant set RentEndDate = RentRate.UntilDate from Tenant inner join RentRate on  "
     "RentRate.TenantId = "
     "Tenant.TenantId where ((RentEndDate is null and RentRate.UntilDate is not null ) or (RentEndDate <> "
     "RentRate.UntilDate)) and RentRate.UntilDate in (select max(UntilDate) from RentRate rate where "
     "Rate.TenantId = "
     "TenantId);"},
    {TStatementKind::Select,
     "select P.PropertyId, P.ProRataId, P.Area, sum(PG.Area) as TotalArea from Property P inner join "
     "Property PG on "
     "P.ProRataId = PG.ProRataId where P.PropertyId = :PropertyId and (P.IsDeleted = false) group by "
     "P.PropertyId, "
     "P.ProRataId, P.Area"},
    {TStatementKind::Select, "select * from Income where 1 = 2"},
    {TStatementKind::Delete,
     "delete from Income where tenantId = 7 and Payment = false and IncomeDate >= '2026-1-1' and Reference = "
     "'Rent "
     "Due' "},
    {TStatementKind::Update,
     "update tenant set NextRentDue = '2026-2-1', TempRentDate = '2026-1-1', CurrentRent = 950.00, "
     "RentPeriod = 1 "
     "where Tenantid = 7"},
    {TStatementKind::Select,
     "select TenantId, RentEndDate, Max(RentRate.UntilDate) as Until from Tenant inner join RentRate on  "
     "RentRate.TenantId = Tenant.TenantId group by TenantId having (RentEndDate <> "
     "max(RentRate.UntilDate));"},
    {TStatementKind::Select,
     "select * from LateFees where PropertyId = :PropertyId or PropertyId = 0 order by PropertyId DESC"},
    {TStatementKind::Select,
     "select IncomeId, TenantId, AmountPaid, Category, IncomeDate, Reference, Description, Notes, "
     "TenantName, "
     "PropertyName, AmountDue from Income inner join Tenant on Income.TenantId = Tenant.TenantId inner join "
     "property "
     "on Tenant.propertyid = Property.propertyid where IncomeId  = :IncomeId"},
    {TStatementKind::Select,
     "select PropertyId, FeeName, Fee, CategoryId from CustomFees where PropertyId = :PropertyId or "
     "PropertyId = 0 "
     "order by FeeName ASC, PropertyId DESC"},
    {TStatementKind::Select, "select Income.* from Income where IncomeId  = :IncomeId"},
    {TStatementKind::Select,
     "select PartialPayments.*, Income.IncomeDate, AmountPaid, Notes, Income.Category, Income.ForPeriod as "
     "PaidForPeriod, Due.ForPeriod, Tenant.TenantName from PartialPayments inner join Income on "
     "Income.IncomeId = "
     "PartialPayments.IncomePaidId inner join Tenant on Tenant.TenantId = Income.TenantId inner join Income "
     "Due on "
     "Due.IncomeId = PartialPayments.IncomeDueId where PartialPayments.isDeleted = false and (:useTenant = 0 "
     "or "
     "TenantId = :TenantId) order by IncomeDueId, Income.IncomeDate"},
    {TStatementKind::Select,
     "select IncomeId, CategoryId, Category from Income where IncomeId in (select max(IncomeId) from Income "
     "where "
     "Payment = false and TenantId = :TenantId)"},
    {TStatementKind::Update,
     "update Income set PartialPayment = null where IncomeId in (select IncomeDueId from partialpayments "
     "where "
     "IncomePaidId = 4) or (IncomeId = 4)"},
    {TStatementKind::Select,
     "select ParentId as PropertyId, AmountActual as Expense from Summary where ParentType = 0 /* property "
     "*/ and "
     "SummaryType = 0 /* expense this year */ order by ParentId"},
    {TStatementKind::Select,
     "select ParentId as TenantId, AmountExpected as Due, AmountActual as Paid, PeriodFor as Period, "
     "coalesce(AmountExpected, 0) - coalesce(AmountActual ,0) as Outstanding from Summary where ParentType = "
     "1 /* "
     "tenant */ and SummaryType = 3"},
    {TStatementKind::Delete,
     "delete from Summary where ( (ParentId = :PropertyId1 and ParentType = 0) /* property*/ or (-1 = "
     ":PropertyId2 "
     "and ParentType = 0) /* all property*/ or (ParentId = :TenantId1 and ParentType = 1) /* tenant */ or "
     "(-1 = "
     ":TenantId2 and ParentType = 1) /* all tenants */ or (ParentId = -:PropertyId1 and ParentType = 1 and "
     "ParentId < "
     "0) /* tenant property */ ) and (SummaryType in (:Type1, :Type2, :Type3, :Type4))"},
    {TStatementKind::Insert,
     "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
     "select "
     "TenantId, 1, 0 /* overwriten in TDataModuleData.UpdateSummaries */ , sum(Amountdue), sum(AmountPaid),  "
     "max(ForPeriod) from Income where ((TenantId = :ParentId1) or (-1 = :ParentId2)) and IncomeDate >= "
     ":DateFrom and "
     "Income.IsDeleted = false and (TenantId <> -1) group by TenantId"},
    {TStatementKind::Insert,
     "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
     "select "
     "COALESCE(PropertyId, -ParentId) as ParentNo, 0, SummaryType, sum(AmountExpected),sum(AmountActual), "
     "Max(PeriodFor) from Summary inner join Tenant on Summary.ParentId  = Tenant.TenantId where "
     "Summary.ParentType = "
     "1 and (Tenant.IsDeleted = false or Tenant.TenantId is null) and (SummaryType in (:Type1, :Type2)) and "
     "(  "
     "(PropertyId = :PropertyId1) or (-1 = :PropertyId2 ) or ParentId = -:PropertyId1  ) group by ParentNo, "
     "SummaryType"},
    {TStatementKind::Select,
     "select TenantId, coalesce(sum(AmountDue),0) as Due, coalesce(sum(AmountPaid),0) as Paid, sum(case when "
     "Payment "
     "then 0 else PartialPayment end) as PartialPaid from Income where isDeleted = false and IncomeDate < "
     ":IncomeDate "
     "group by TenantId order by TenantId"},
    {TStatementKind::Update,
     "update Recurring set Active = false where Active and TenantId in (select TenantId from Tenant where "
     "IsDeleted "
     "or (Active = false))"},
    {TStatementKind::Select,
     "select * from Recurring where Active and ( ( (NextDue is null or NextDue <= :UntilDate1) and (MinTime "
     "is null "
     "or MinTime <= :UntilDate2) and ('1900-1-1' <= :UntilDate3) ) or (RecurId = :RecurId) ) and (NextDue <= "
     "MaxTime) and ParentType = :ParentType;"},
    {TStatementKind::Update,
     "update Expense set Category = TypeCodeDescription.Description from Expense, TypeCodeDescription where "
     "Type = "
     "'CTGY3' and CategoryId = Code and Category is null;"},
    {TStatementKind::Select,
     "select tenantId as KeyValue, PropertyId, TenantId,  NextRentDue as StartTime, 'Rent due for ' + "
     "TenantName as "
     "Subject, TenancyStart as AltStartTime, if( Rentperiod > 0 then 'RRULE:FREQ=WEEKLY;INTERVAL=' + "
     "cast(Rentperiod "
     "as char(6))  else 'RRULE:FREQ=MONTHLY;INTERVAL=' + cast(-Rentperiod as char(6))) as Recurrency from "
     "Tenant "
     "where (TenancyEnd is null or (TenancyEnd > NextRentDue)) and (not IsDeleted) and (TenantId > 0) and "
     "(TenantName "
     "<> '<Not Tenant Related>') and (Rentperiod <> 0)"},
    {TStatementKind::Select,
     "select TenantId as KeyValue, PropertyId, TenantId,  max(if( payment then ForPeriod else null)) as "
     "StartTime, "
     "max(TenancyStart) as AltStartTime, 'Rent outstanding for ' + TenantName as Subject, '' as Recurrency, "
     "sum(Income.AmountDue) as Due, sum(amountpaid) as Paid from Tenant inner join Income on Tenant.TenantId "
     "= Income "
     ".TenantId where (TenancyEnd is null or (TenancyEnd > NextRentDue)) and not IsDeleted group by TenantId "
     "having "
     "sum(Income.AmountDue) > coalesce(sum(amountpaid),0)"},
    {TStatementKind::Select,
     "select EventId, EventType, PropertyId, TenantId, Subject, Notes, StartTime, AlarmDue, PropertyName, "
     "TenantName "
     "from event left outer join Property on Event.PropertyId = Property.PropertyId left outer join Tenant "
     "on "
     "Event.TenantId = Tenant.TenantId where IsDeleted =  false and alarmDue is not null and "
     "(Tenant.TenantId > 0) and "
     "(Property.PropertyId > 0) and  AlarmDue < :Until order by Alarmdue"},
    {TStatementKind::Update, "Update Event Set AlarmDue = '2026-12-5 9:7' where EventId  = 31"},
    {TStatementKind::Select, "select *, false as SavePayee from BankItems where ItemId =:ItemId"},
    {TStatementKind::Select,
     "select ExpenseId as ParentId, 'E' as ParentType, ExpenseDate as PiDate, Expense.BankAccountId, "
     "Description "
     "AccountName, Payee, Cast(null as Money) as Deposit, ExpenseAmount as Payment, cast(Expense.Description "
     "as memo) "
     "as Description from TypeCodeDescription inner join Expense on TypeCodeDescription.Code = "
     "Expense.BankAccountId "
     "where Type = 'BANKA' and (Expense.BankAccountId = :AccountIdE or :ShowAllE = true) UNION ALL select "
     "IncomeId as "
     "ParentId, 'I' as ParentType, IncomeDate as PiDate, Income.BankAccountId, Description AccountName, "
     "Cast(case "
     "when Status = 4 then 'Adjustment' else 'Deposit' + case when Status = 1 then ' (Cancelled)' else '' "
     "end end  as "
     "char(50)) as Payee, AmountPaid as Deposit, Cast(null as Money) as Payment, Income.Description from "
     "TypeCodeDescription inner join Income on TypeCodeDescription.Code = Income.BankAccountId where Type = "
     "'BANKA' "
     "UNION ALL select ItemId as ParentId, 'B' as ParentType, ItemDate as PiDate, BankItems.BankAccountId, "
     "Description AccountName, Payee, Deposit, Payment, Cast(null as Integer) from TypeCodeDescription inner "
     "join "
     "BankItems on TypeCodeDescription.Code = BankItems.BankAccountId order by PiDate, AccountName"},
    {TStatementKind::Update,
     "update income set BankaccountId = :BankAccountId where PropertyId = :PropertyId and (BankaccountId is "
     "null or "
     "BankaccountId <> :BankAccountId1) and TenantId in (select tenantid from Tenant where "
     "Tenant.BankAccountId = -2)"},
    {TStatementKind::Select,
     "select Income.TenantId, Tenant.BankAccountId as TenantAccountId, Property.BankAccountId as "
     "PropertyBankAccountId from Income inner join Tenant on Income.TenantId = Tenant.TenantId inner join "
     "Property on "
     "Income.PropertyId = Property.PropertyId where Income.BankAccountId is null and IsDeleted = false group "
     "by "
     "Income.TenantId, Tenant.BankAccountId, Property.BankAccountId"},
    {TStatementKind::StartTransaction, "START TRANSACTION WITH Income, Tenant"},
    {TStatementKind::Commit, "COMMIT FLUSH"},
    {TStatementKind::Rollback, "ROLLBACK"},
};

// Checks two things per form: that parsing does not throw, and that the outermost statement has
// the expected kind. It says nothing about the rest of the parsed tree. A form that fails does not
// hide the forms after it, so one run lists all that fail.
TEST(StatementFormsTest, EveryDataLayerFormParses) {
  for (const TForm& form : DataLayerForms) {
    const std::string text = PlaceholdersOf(form.Text);
    // Adds the converted text to failures raised in this round of the loop. The comparison of
    // kinds below would otherwise show two values without saying which of the many forms they
    // belong to.
    SCOPED_TRACE(text);
    // Declared outside the try block because it is used after it. It stays null when ParseSql
    // throws, as the assignment is then not reached.
    std::unique_ptr<TParsedStatement> statement;
    try {
      statement = tvtest::ParseSql(text);
    } catch (const std::exception& e) {
      // Records the failure without ending the test. The continue that follows is required: the
      // statement is null here, and the check after the handler dereferences it. Catching
      // std::exception takes in errors other than the engine's own, so those too are reported for
      // the form that raised them.
      ADD_FAILURE() << e.what();
      continue;
    }
    // Query() is the outermost query, not a nested one: "update expense ... in (select ...)" has
    // to give Update here, although the text holds a select as well.
    EXPECT_EQ(statement->Query().Kind, form.Kind);
  }
}

// Both outcomes are accepted, because a cut can itself be a complete statement: "COMMIT FLUSH" cut
// after its first word leaves "COMMIT". The test therefore does not note which cuts parse; it
// watches for a different engine error, another exception or a crash.
TEST(StatementFormsTest, EveryCutOfAFormParsesOrGivesTheParseError) {
  // A statement cut at any token edge (as an editor sends it while typing) never crashes or
  // leaks, and fails only with the parse error.
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (const TForm& form : DataLayerForms) {
    const std::string text = PlaceholdersOf(form.Text);
    // Starts with the empty text and stops one character short of the whole form, which the test
    // above covers. Since a form is parsed again from its beginning for each cut, the work grows
    // roughly with the square of its length, which is worth knowing before adding very long forms.
    for (size_t length = 0; length < text.size(); ++length) {
      // Passes over cuts inside a word, where the characters on both sides are letters or digits.
      // "COMMIT FLUSH" is tried at lengths 0, 6 and 7, that is as empty text, "COMMIT" and "COMMIT
      // " with the blank; lengths 8 to 11 fall inside FLUSH. Cuts between two signs are kept, so
      // "<=" is also split, and a quoted text with blanks is cut in its middle, leaving its quote
      // open. The test for length > 0 keeps text[length - 1] within the string.
      if (length > 0 && isWordChar(text[length]) && isWordChar(text[length - 1])) continue;
      // A string of its own rather than a view into the whole form. With a view, the rest of the
      // statement would still lie in memory right behind the cut, and a parser that read too far
      // would find sensible text there.
      const std::string cut = text.substr(0, length);
      try {
        // The returned statement is dropped at once, which frees it. When Parse throws, the
        // unique_ptr inside ParseSql frees the half-built statement on the way out, so both paths
        // run the destructor, the second one on a tree that was not finished.
        tvtest::ParseSql(cut);
      } catch (const EDEZIVAEngineError& e) {
        // The parse error is the accepted outcome and passes silently. The message carries the cut
        // itself, since there is no trace scope in this test to name it. Exceptions of other types
        // are not caught here: they leave both loops, and GoogleTest fails the test at that point.
        if (e.ErrorCode() != DEZIVA_SQLPARSE) ADD_FAILURE() << cut << ": " << e.what();
      }
    }
  }
}

// The five placeholders are, by index, 0 the new BankaccountId, 1 PropertyId, 2 the unequal
// comparison, 3 the one inside the sub-select and 4 the one after it. The last makes the test tell
// two orders apart: if the outer statement's parameters were listed before those of the
// sub-select, index 3 would belong to the outer query and the checks below would fail. The text is
// written with "?" directly, so PlaceholdersOf plays no part.
TEST(StatementFormsTest, ParametersAreCountedInTextOrderAcrossSubSelects) {
  // The same named parameter used twice is two placeholders.
  auto statement = tvtest::ParseSql(
      "update income set BankaccountId = ? where PropertyId = ? and (BankaccountId <> ?) and TenantId in "
      "(select "
      "tenantid from Tenant where Tenant.BankAccountId = ?) and -? < 0");
  // ASSERT rather than EXPECT, because entries 3 and 4 are read below and a shorter list would be
  // indexed past its end.
  ASSERT_EQ(statement->Params().size(), 5u);
  // Has to be a reference: the last check compares this object's address with the pointer stored
  // in a parameter, and a copy would have a different address. It is valid as long as the
  // statement lives.
  TDataQuery& query = statement->Query();
  // The text has one sub-select, so one entry is expected. Stopping here on a mismatch protects
  // the access to SubQueries[0] in the next line.
  ASSERT_EQ(query.SubQueries.size(), 1u);
  // A parameter points to the query it stands in. The comparison is by identity, so an equal but
  // separate query object would not pass.
  EXPECT_EQ(statement->Params()[3]->Query, query.SubQueries[0].get());
  // After the sub-select has closed, parameters belong to the outer query again. This one follows
  // a minus sign, so it also shows that a placeholder under a unary minus is counted like the
  // others.
  EXPECT_EQ(statement->Params()[4]->Query, &query);
}

}  // namespace
}  // namespace deziva
