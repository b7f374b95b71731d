// The data module's datasets: SQL texts, live flags, parameters, master sources, tables and the
// calculated and lookup fields. The texts are the program's, line breaks written as blanks.

#include "data/catalogue.h"

namespace tvdata {

namespace {

using tvds::TFieldKind;
using T = tvds::TFieldType;

// Short aliases keep the field and parameter lists below on few lines. D is a date without a time
// and DT a date with one; the recurring and alarm cut-offs use DT, while income, expense and
// account ranges use D.
constexpr T I = T::ftInteger;
constexpr T D = T::ftDate;
constexpr T DT = T::ftDateTime;
constexpr T S = T::ftString;
constexpr T B = T::ftBoolean;

// Kind is left at its default here, in contrast to Lookup, which sets it. Size matters for
// strings, such as the 50 characters of RecurrencyString; the currency, date, boolean and integer
// fields below pass none and stay at 0.
TFieldSpec Calc(std::string name, T type, int size = 0) {
  return {.Name = std::move(name), .Type = type, .Size = size};
}

// The argument order is easy to mix up: keyFields belongs to the data set that owns the field,
// lookupKey and result belong to the one looked into. The other data set is given by name, not by
// pointer, so an entry may refer to one added later: tblProperty_ names sqlPropertyIncome_ long
// before that is pushed.
TFieldSpec Lookup(std::string name, T type, int size, std::string dataSet, std::string keyFields,
                  std::string lookupKey, std::string result) {
  return {.Name = std::move(name),
          .Type = type,
          .Size = size,
          .Kind = TFieldKind::fkLookup,
          .LookupDataSet = std::move(dataSet),
          .KeyFields = std::move(keyFields),
          .LookupKeyFields = std::move(lookupKey),
          .LookupResultField = std::move(result)};
}

// Sets Kind to Table and leaves Sql and Params unset. The filter is an expression on the table's
// own columns, written without "where"; index and filter may both be left out, as for tblOwners_.
TDataSetSpec Table(std::string name, std::string table, std::string index = "", std::string filter = "") {
  return {.Name = std::move(name),
          .Kind = TCatalogueKind::Table,
          .TableName = std::move(table),
          .IndexName = std::move(index),
          .Filter = std::move(filter)};
}

// Kind stays at its default. Params lists every marker of the text by name and once, even if the
// text repeats it: sqlDeleteSummaries uses :PropertyId1 twice but declares it once. A marker added
// to a text needs its entry here too, with the matching type.
TDataSetSpec Sql(std::string name, std::string sql, std::vector<TParamSpec> params = {}) {
  return {.Name = std::move(name), .Sql = std::move(sql), .Params = std::move(params)};
}

// Like the other wrappers below, it takes the spec by value and hands back the changed copy, so
// calls can be nested around Sql or Table.
TDataSetSpec Live(TDataSetSpec spec) {
  spec.RequestLive = true;
  return spec;
}

// Stronger than Live: it sets RequestLive as well as WritesTable, so an entry wrapped in Writes
// needs no Live around it. Entries that are live but not marked as writing, such as
// sqlPropertyTenant_, use Live alone.
TDataSetSpec Writes(TDataSetSpec spec) {
  spec.RequestLive = true;
  spec.WritesTable = true;
  return spec;
}

// Records the master's name only; nothing here checks that such a source exists or that its fields
// match the parameters of the text.
TDataSetSpec Master(TDataSetSpec spec, std::string source) {
  spec.MasterSource = std::move(source);
  return spec;
}

// The base number ties an entry to a group of custom fields. Entries over the same kind of record
// share it: sqlProperty_ and tblProperty_ both use 100, tblIncome_ and sqlIncomePayment_ both use
// 120. Changing one of a pair alone would make the two disagree.
TDataSetSpec Custom(TDataSetSpec spec, int base, bool texts = false) {
  spec.CustomFieldBase = base;
  spec.CustomStringText = texts;
  return spec;
}

// Replaces the whole field list instead of adding to it, so a second call around the same spec
// would drop the fields of the first. Put all calculated and lookup fields of an entry in one
// list.
TDataSetSpec WithFields(TDataSetSpec spec, std::vector<TFieldSpec> fields) {
  spec.Fields = std::move(fields);
  return spec;
}

// The entry has a name and perhaps a master but no SQL text, so FindDataSetSpec still finds it.
// Code that opens or runs a data set from its spec has to look at the Inactive flag first.
TDataSetSpec Inactive(std::string name, std::string master = "") {
  TDataSetSpec spec{.Name = std::move(name), .MasterSource = std::move(master)};
  spec.Inactive = true;
  return spec;
}

// The constant rows of the filter lists come from the one row every database has.
const std::string OneRow = " from TypeCodeDescription where TcdId = 1";

// The selection of the recurring items due up to the date, or the one named, of one type.
std::string DueRecurring(const std::string& type) {
  // A row is taken if it is due by the dates or is the one named by :RecurId; both ways it must be
  // Active, of the given type and have NextDue no later than MaxTime. An :UntilDate3 before 1900
  // makes the date branch false, leaving the named item alone. The type is pasted in as a literal,
  // and the text ends in a plain condition so that a caller can append another "and".
  return " from Recurring where Active and ( ( (NextDue is null or NextDue <= :UntilDate1) and (MinTime is null or "
         "MinTime <= :UntilDate2) and ('1900-1-1' <= :UntilDate3) ) or (RecurId = :RecurId) ) and (NextDue <= "
         "MaxTime) and ParentType = " +
         type;
}
// The same four markers appear in each text built with DueRecurring. The three UntilDate markers
// are separate parameters, so all of them need a value even when it is the same date.
const std::vector<TParamSpec> DueRecurringParams = {
    {"UntilDate1", DT}, {"UntilDate2", DT}, {"UntilDate3", DT}, {"RecurId", I}};

// The recycle bin: one select per table over the rows marked deleted; "'$'" is the currency
// symbol the module puts in its place.
const std::string RecycleSql =
    "select 0 as TableId, Cast('Property' as char(10)) as TableName, PropertyId as KeyValue, Cast(PropertyName as "
    "char(100)) as Description, Cast('' as char(100)) as FurtherInfo, Cast(null as Date) as \"Date\", Cast('' as "
    "char(21)) as Amount, Cast(Address as memo) as Notes, IsDeleted, false as Tagged from Property where IsDeleted = "
    "true "
    "union all select 1, 'Expense', ExpenseId, Description, Payee, ExpenseDate, '$' + Cast(ExpenseAmount as "
    "char(20)), Notes, IsDeleted, false from Expense where IsDeleted = true "
    "union all select 2, 'Income', IncomeId, TenantName, case when Payment then 'Payment' else 'Income due' end, "
    "IncomeDate, '$' + Cast(AmountPaid as char(20)), Income.Notes, Income.IsDeleted, false from Income left outer "
    "join Tenant on Income.TenantId = Tenant.TenantId where Income.IsDeleted = true "
    "union all select 3, 'Tenant', TenantId, TenantName, PropertyName, Cast(null as Date), '', ContactAddress, "
    "Tenant.IsDeleted, false from Tenant left outer join Property on Tenant.PropertyId = Property.PropertyId where "
    "Tenant.IsDeleted = true "
    "union all select 4, 'Dimension', DimensionId, AssetName, Dimensions, Cast(null as Date), '', Notes, IsDeleted, "
    "false from Dimension where IsDeleted = true "
    "union all select 5, 'Asset', AssetId, AssetName, Details, DatePurchased, '', Notes, IsDeleted, false from Asset "
    "where IsDeleted = true "
    "union all select 6, 'Event', EventId, Subject, Cast(StartTime as char(100)), Cast(StartTime as Date), '', "
    "Notes, IsDeleted, false from Event where IsDeleted = true "
    "union all select 7, 'Contact', ContactId, Indexname, ' ', Cast(null as Date), '', Notes, IsDeleted, false from "
    "Contact where IsDeleted = true "
    "union all select 8, 'BankItems', ItemId, Payee, Reference, ItemDate, '', Cast(null as memo), IsDeleted, false "
    "from BankItems where IsDeleted = true "
    "union all select 9, 'Inspection', InspectionId, PropertyName, InspectedBy, InspectionDate, '', GeneralNotes, "
    "Inspection.IsDeleted, false from Inspection left outer join Property on Inspection.PropertyId = "
    "Property.PropertyId where Inspection.IsDeleted = true";

const std::string AccountsSql =
    "select ExpenseId as ParentId, 'E' as ParentType, ExpenseDate as PiDate, Expense.BankAccountId, Description "
    "AccountName, Payee, Cast(null as Money) as Deposit, ExpenseAmount as Payment, PropertyName as Property, "
    "Expense.Category, Expense.Reference, Expense.IsDeleted, -1 as TenantId, Property.PropertyId, 'From Expense' as "
    "Source, cast(Expense.Description as memo) as Description, 0 as Highlight, Payee as OrderField from "
    "TypeCodeDescription inner join Expense on TypeCodeDescription.Code = Expense.BankAccountId inner join Property "
    "on Expense.propertyId = Property.PropertyId where Type = 'BANKA' and Code >= 0 and not Expense.IsDeleted and "
    "not Property.isDeleted and (Expense.BankAccountId = :AccountIdE or :ShowAllE = true) and ExpenseDate >= :StartE "
    "and ExpenseDate < :EndE UNION ALL select IncomeId as ParentId, 'I' as ParentType, IncomeDate as PiDate, "
    "Income.BankAccountId, Description AccountName, Cast(case when Status = 4 then 'Adjustment' else 'Deposit' + "
    "case when Status = 1 then ' (Cancelled)' else '' end end  as char(50)) as Payee, AmountPaid as Deposit, "
    "Cast(null as Money) as Payment, PropertyName as Property, Income.Category, Income.Reference, Income.IsDeleted, "
    "Income.TenantId, Property.PropertyId, 'From Income' as Source, Income.Description, case when Status = 4 then 1 "
    "else 0 end as Highlight, Cast(case when Status = 4 then 'ZZZZZZ' else 'Deposit' + case when Status = 1 then ' "
    "(Cancelled)' else '' end end  as char(50)) as OrderField from TypeCodeDescription inner join Income on "
    "TypeCodeDescription.Code = Income.BankAccountId inner join Property on Income.propertyId = Property.PropertyId "
    "where Type = 'BANKA' and Code >= 0 and Payment = true and not Income.IsDeleted and not Property.isDeleted and "
    "(Income.BankAccountId = :AccountIdI or :ShowAllI = true) and IncomeDate >= :StartI and IncomeDate < :EndI "
    "UNION ALL select ItemId as ParentId, 'B' as ParentType, ItemDate as PiDate, BankItems.BankAccountId, "
    "Description AccountName, Payee, Deposit, Payment, 'N/A' as Property, 'N/A' as Category, Reference, IsDeleted,  "
    "Cast(null as Integer),  Cast(null as Integer), 'User Entered' as Source, BankItems.Description, 0 as Highlight, "
    "Payee as OrderField from TypeCodeDescription inner join BankItems on TypeCodeDescription.Code = "
    "BankItems.BankAccountId where Type = 'BANKA' and Code >= 0 and not IsDeleted and (BankItems.BankAccountId = "
    ":AccountIdB or :ShowAllB = true) and ItemDate >= :StartB and ItemDate < :EndB order by PiDate, AccountName, "
    "OrderField,  ParentId";

// Builds the names from the suffixes the account texts use. With a start date, source "E" gives
// AccountIdE, ShowAllE, StartE and EndE, twelve parameters over the three sources; without it
// there are nine. The suffixes here and in the two texts must stay the same.
std::vector<TParamSpec> AccountParams(bool withStart) {
  std::vector<TParamSpec> params;
  for (const char* source : {"E", "I", "B"}) {
    params.push_back({std::string("AccountId") + source, I});
    params.push_back({std::string("ShowAll") + source, B});
    if (withStart) params.push_back({std::string("Start") + source, D});
    params.push_back({std::string("End") + source, D});
  }
  return params;
}

// Balances before the end date: expenses as negative amounts, payments received, and bank items'
// deposits less their payments, of one account or all; one row per source.
const std::string AccountTotalsSql =
    "select Cast(-coalesce(sum(ExpenseAmount), 0) as Money) as Total from TypeCodeDescription inner join Expense on "
    "TypeCodeDescription.Code = Expense.BankAccountId inner join Property on Expense.PropertyId = "
    "Property.PropertyId where Type = 'BANKA' and Code >= 0 and not Expense.IsDeleted and not Property.IsDeleted and "
    "(Expense.BankAccountId = :AccountIdE or :ShowAllE = true) and ExpenseDate < :EndE "
    "UNION ALL select Cast(coalesce(sum(AmountPaid), 0) as Money) from TypeCodeDescription inner join Income on "
    "TypeCodeDescription.Code = Income.BankAccountId inner join Property on Income.PropertyId = Property.PropertyId "
    "where Type = 'BANKA' and Code >= 0 and Payment = true and not Income.IsDeleted and not Property.IsDeleted and "
    "(Income.BankAccountId = :AccountIdI or :ShowAllI = true) and IncomeDate < :EndI "
    "UNION ALL select Cast(coalesce(sum(Deposit), 0) - coalesce(sum(Payment), 0) as Money) from TypeCodeDescription "
    "inner join BankItems on TypeCodeDescription.Code = BankItems.BankAccountId where Type = 'BANKA' and Code >= 0 "
    "and not IsDeleted and (BankItems.BankAccountId = :AccountIdB or :ShowAllB = true) and ItemDate < :EndB";

// Builds the whole list in one pass. The wrappers set separate members of the spec, so the order
// in which Custom, WithFields, Master and Writes are nested makes no difference. Names have to
// stay unique, because the search by name stops at the first match and a later duplicate would be
// unreachable.
std::vector<TDataSetSpec> MakeCatalogue() {
  std::vector<TDataSetSpec> c;
  // ---- frame
  c.push_back(Sql("sqlTemp", ""));

  // ---- properties, units, owners and tenants
  TDataSetSpec property = Writes(Sql("sqlProperty_", "select *, false as UpdateAccounts from Property where "
                                                     "PropertyId = :PropertyId",
                                     {{"PropertyId", I}}));
  // UpdateAccounts is a constant false selected next to the table's columns; it is not a column of
  // Property. The set holds the one property of :PropertyId, and its custom fields also carry
  // texts, which the table version below does not ask for.
  c.push_back(Custom(property, 100, true));
  // The filter hides deleted rows and those with an id of zero or less. The five owner fields all
  // go through OwnerId to the same row of tblOwners_. The two year figures are read from stored
  // Summary rows by way of sqlPropertyIncome_ and sqlPropertyExpense_, so they are as current as
  // the last rebuild of Summary, not as the income and expense tables.
  c.push_back(Custom(WithFields(Table("tblProperty_", "Property", "", "(IsDeleted = false) and (PropertyId > 0)"),
                         {Lookup("IncomeYear", T::ftCurrency, 0, "sqlPropertyIncome_", "PropertyId", "PropertyId",
                                 "Income"),
                          Lookup("ExpenseYear", T::ftCurrency, 0, "sqlPropertyExpense_", "PropertyId", "PropertyId",
                                 "Expense"),
                          Lookup("IncomeAll", T::ftCurrency, 0, "", "PropertyId", "PropertyId", "Income"),
                          Lookup("ExpenseAll", T::ftCurrency, 0, "", "PropertyId", "PropertyId", "Expense"),
                          Lookup("Owner", S, 100, "tblOwners_", "OwnerId", "OwnerId", "OwnerName"),
                          Lookup("OwnerHomePhone", S, 20, "tblOwners_", "OwnerId", "OwnerId", "HomePhone"),
                          Lookup("OwnerMobilePhone", S, 20, "tblOwners_", "OwnerId", "OwnerId", "MobilePhone"),
                          Lookup("OwnerWorkPhone", S, 20, "tblOwners_", "OwnerId", "OwnerId", "WorkPhone"),
                          Lookup("OwnerActive", B, 0, "tblOwners_", "OwnerId", "OwnerId", "Active"),
                          Calc("TotalYear", T::ftCurrency), Calc("TotalAll", T::ftCurrency), Calc("ParentId", I)}),
                     100));
  // ParentId and Name repeat the key and the title under the neutral names that sqlTenantList_ and
  // sqlContactList_ also offer, so one piece of code can treat the three lists alike. Rows with an
  // id of zero or less are kept here, unlike in tblProperty_, so lookups from records that point
  // to such a row still find its name.
  c.push_back(Sql("sqlPropertyList_",
                  "select PropertyId, PropertyName, DateSold, BankAccountId, PropertyId as ParentId, PropertyName as "
                  "Name from Property where IsDeleted = false order by PropertyName NOCASE"));
  c.push_back(Table("tblPropertyUnits_", "Units", "ByName"));
  // Offers active owners plus two exceptions: the row with id -1, and the owner given in :OwnerId
  // even if no longer active. Without the second, a property whose owner has been made inactive
  // would show no match in the list.
  c.push_back(Live(Sql("sqlOwners_",
                       "select OwnerId, OwnerName from Owner where OwnerId = -1 or Active = true or OwnerId = :OwnerId "
                       "order by Ownername",
                       {{"OwnerId", I}})));
  // The full table without a filter. The owner lookups of tblProperty_ read from it rather than
  // from sqlOwners_, so an inactive owner's name and phone numbers still appear.
  c.push_back(Table("tblOwners_", "Owner"));
  // Two statements that must run together and in this order: the first puts the highest tenantId
  // of the property into an in-memory table, the second copies it to CurrentTenantId. With tenants
  // 4 and 9 the property gets 9. A property without tenants yields no group, so the join finds
  // nothing and the old value stays.
  c.push_back(Sql("sqlUpdatePropertyTenant",
                  "select max(tenantId) as TenantId, propertyid into \"\\MEMORY\\maxTenant\" from tenant where "
                  "tenant.propertyid = :propertyid group by propertyid; update property set CurrentTenantId = "
                  "TenantId from property inner join \"\\MEMORY\\maxTenant\" on property.propertyid = "
                  "maxTenant.propertyid",
                  {{"propertyid", I}}));
  // Also serves as a lookup source: tblIncome_ takes CurrentRent and IsDeleted from it and
  // tblEvent_ takes TenantName, so those columns must remain in the result. Outstanding and
  // CurrentRentDue come from the stored Summary rows, RentReview from the latest review date among
  // the tenant's rates.
  c.push_back(Custom(WithFields(
      Writes(Sql("sqlTenantList_",
                 "select *, TenantId as ParentId, TenantName as Name from tenant where (IsDeleted = false) and "
                 "(TenantId > 0)")),
      {Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId", "PropertyName"),
       Lookup("Outstanding", T::ftCurrency, 0, "sqlTenantIdIncomeSummary_", "TenantId", "TenantId", "Outstanding"),
       Lookup("CurrentRentDue", D, 0, "sqlTenantIdIncomeSummary_", "TenantId", "TenantId", "Period"),
       Lookup("RentReview", D, 0, "sqlRentReviews_", "TenantId", "TenantId", "Review"), Calc("Expiry", I)}),
      110, true));
  // Lists the current tenants of one property: deleted and inactive ones are left out, so an empty
  // property gives an empty set. The two calculated fields have no column in the text and must be
  // filled in code.
  c.push_back(WithFields(
      Master(Live(Sql("sqlPropertyTenant_",
                      "select TenantId, TenantName, PropertyId ,TenancyEnd, NextRentDue, Active, Unit from Tenant where "
                      "PropertyId = :PropertyId and IsDeleted = false and Active",
                      {{"PropertyId", I}})),
             "DataSourceDisplayProperty"),
      {Calc("RentSituation", S, 20), Calc("RentOverdue", T::ftCurrency)}));
  // Puts tenants and properties into one list so that income can be booked to either. A property
  // appears under its negated id: property 7 becomes TenantId -7 with ' (Property)' after its
  // name. Tenant 0 is kept even if marked deleted and shows its bare name. Code that reads
  // TenantId from here must expect negative values. The Tenant lookups of income, contacts and
  // inspections depend on these names.
  c.push_back(Live(Sql(
      "sqlIncomeTenantList_",
      "select TenantId, case when TenantId = 0 then TenantName else TenantName  + ' - ' + PropertyName + ' ' + Unit "
      "end as TenantName, PropertyId, Unit from Tenant inner join Property on Tenant.PropertyId = Property.PropertyId "
      "where (IsDeleted = false) or (TenantId  = 0) union all select -PropertyId, PropertyName + ' (Property)', "
      "PropertyId, '' from Property where (IsDeleted = false) and (PropertyId> 0) order by TenantName nocase")));
  c.push_back(Table("tblTenant", "Tenant"));

  // ---- contacts, inspections, photos and logs
  c.push_back(Custom(WithFields(
      Master(Writes(Sql("sqlChildContact_",
                        "select * from Contact where (PropertyId = :PropertyId or :UseProperty = 0) and (TenantId = "
                        ":TenantId or :UseTenant = 0) and IsDeleted = false",
                        {{"PropertyId", I}, {"UseProperty", I}, {"TenantId", I}, {"UseTenant", I}})),
             "DataSourceDisplayProperty"),
      {Calc("ParentId", I), Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId", "PropertyName"),
       Lookup("Tenant", S, 150, "sqlIncomeTenantList_", "TenantId", "TenantId", "TenantName")}),
      140));
  // Sorted without regard to case, like the property list, and with the same ParentId and Name
  // columns.
  c.push_back(Sql("sqlContactList_",
                  "select ContactId, IndexName, ContactId as ParentId, IndexName as Name from Contact where IsDeleted "
                  "= false order by Indexname NOCASE"));
  // Tenant is looked up in the combined tenant and property list, hence the 150 characters: the
  // label there can hold the tenant, the property and the unit together.
  c.push_back(Custom(
      WithFields(Table("tblInspection_", "Inspection", "", "IsDeleted = false"),
                 {Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId", "PropertyName"),
                  Lookup("Tenant", S, 150, "sqlIncomeTenantList_", "TenantId", "TenantId", "TenantName")}),
      150));
  // ParentId alone would not do, because a property and a tenant can have the same number;
  // ParentType tells them apart. Both have to be set when a photo is added, or it will not be
  // found under its parent. sqlLogs_ follows the same scheme.
  c.push_back(Master(Writes(Sql("sqlPhotos_", "select * from Photos where ParentId = :ParentId and ParentType = :ParentType",
                                {{"ParentId", I}, {"ParentType", I}})),
                     "DataSourceDisplayProperty"));
  c.push_back(Master(Writes(Sql("sqlLogs_", "select * from Logs where ParentId = :ParentId and ParentType = :ParentType",
                                {{"ParentId", I}, {"ParentType", I}})),
                     "DataSourceDisplayProperty"));

  // ---- recycle bin
  c.push_back(Sql("sqlRecycle_", RecycleSql));

  // ---- expense and income rows, categories and code lists
  c.push_back(Custom(WithFields(Table("tblExpense_", "Expense", "", "IsDeleted = false"),
                                {Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId",
                                        "PropertyName")}),
                     130, true));
  // The lookups use two tenant lists for a reason: sqlIncomeTenantList_ also has the negated
  // property ids, so income booked to a property still gets a label, while RentAmount and
  // TenantDeleted need the columns of sqlTenantList_, which holds ids above zero and gives nothing
  // for such rows.
  c.push_back(WithFields(
      Table("tblIncome_", "Income", "By Date", "IsDeleted = false"),
      {Calc("DateDue", D), Calc("DatePaid", D), Calc("Arrears", T::ftCurrency), Calc("Amount", T::ftCurrency),
       Calc("PaymentCategory", S, 30),
       Lookup("Tenant", S, 150, "sqlIncomeTenantList_", "TenantId", "TenantId", "TenantName"),
       Lookup("Unit", S, 20, "sqlIncomeTenantList_", "TenantId", "TenantId", "Unit"),
       Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId", "PropertyName"),
       Lookup("RentAmount", T::ftCurrency, 0, "sqlTenantList_", "TenantId", "TenantId", "CurrentRent"),
       Lookup("TenantDeleted", B, 0, "sqlTenantList_", "TenantId", "TenantId", "IsDeleted")}));
  // Works on the entry just pushed, so nothing may be added between that push and this line, or
  // the base would land on another entry.
  c.back().CustomFieldBase = 120;
  // Newest income first for one tenant. It is kept in a variable because Sql takes no filter,
  // which has to be set before the spec is copied into the list.
  TDataSetSpec tenantIncome =
      WithFields(Master(Sql("sqlTenantIncome_",
                            "select * from Income where IsDeleted = false and TenantId = :TenantId order by IncomeDate "
                            "desc",
                            {{"TenantId", I}}),
                        "DataSourceTenantList"),
                 {Calc("IsDue", B), Calc("DueIn", I)});
  // Repeats the condition of the text at data set level. If one of the two is changed, the other
  // should follow.
  tenantIncome.Filter = "IsDeleted = false";
  c.push_back(tenantIncome);
  // Holds a single income row, found by its id; an unknown id gives an empty set. It shares the
  // custom field base of tblIncome_ because both show rows of Income.
  c.push_back(Custom(WithFields(Writes(Sql("sqlIncomePayment_",
                                           "select Income.* from Income where IncomeId  = :IncomeId",
                                           {{"IncomeId", I}})),
                                {Calc("RentOutstanding", T::ftCurrency),
                                 Lookup("Tenant", S, 150, "sqlIncomeTenantList_", "TenantId", "TenantId",
                                        "TenantName")}),
                     120));
  // The added row '<New Category>' has code -1, which no real row can have because the first
  // select asks for Code > -1; a choice of -1 therefore means that a category is to be created.
  // TcdId = 1 limits the constant select to one row. Its Type 'xxxx' is not the type asked for, so
  // the new type must be taken from the parameter.
  c.push_back(Sql("sqlCategory_",
                  "select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type union all "
                  "select 'xxxx', -1, '<New Category>' as Description from TypeCodeDescription where TcdId = 1 order "
                  "By Description",
                  {{"Type", S}}));
  // The same list without the row for a new category, for places where one must be picked from
  // those that exist.
  c.push_back(Sql("sqlTCD_",
                  "select Type, Code, Description from TypeCodeDescription where Code > -1 and Type = :Type order By "
                  "Description",
                  {{"Type", S}}));
  c.push_back(Live(Sql("sqlPayees_",
                       "select Description as Payee from TypeCodeDescription where Type = 'PAYEE' ORDER BY "
                       "Description")));
  // "Last" goes by the highest IncomeId, not by the date, so a charge entered later with an
  // earlier date wins. If the tenant has no charge, max gives null and the set is empty.
  c.push_back(Sql("sqlLastIncomeDue_",
                  "select IncomeId, CategoryId, Category from Income where IncomeId in (select max(IncomeId) from "
                  "Income where Payment = false and TenantId = :TenantId)",
                  {{"TenantId", I}}));

  // ---- rent calculation
  // Three texts are corrected: the first charge leaves deleted tenants out, the category code is
  // found by TypeCodeDescription's own Description (not the income row's), and a tenant's rent end
  // is the latest end of its own rates (a rate with no later-ending rate of the same tenant).
  // The charges' category code is null here, for sqlUpdateIncomeCategories to fill in after the
  // pass; a pass that finds exactly one code of "Rent" writes that code in place of the null (a
  // parameter cannot stand in a select list).
  c.push_back(Sql("sqlAddInitialRentsDue",
                  "insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
                  "Reference, Category, CategoryId) select false, PropertyId, TenantId, if( AdvancePayments > 0, "
                  "AdvancePayments, 1) * CurrentRent, RentStartDate, RentStartDate, false, 'Rent Due', 'Rent', "
                  "Cast(Null as Integer) from tenant left outer join Income on Tenant.TenantId = Income.TenantId "
                  "where Income.TenantId is null and RentStartDate <= :DueDate and Tenant.Active and not "
                  "Tenant.IsDeleted",
                  {{"DueDate", D}}));
  // Adds one charge per tenant, dated NextRentDue, and does not move that date. The date has to be
  // advanced with sqlMarkDueDate before the text runs again, or the same period is charged twice.
  // A tenant three periods behind needs three rounds of charge and advance. A null NextRentDue
  // fails the comparison and brings no charge.
  c.push_back(Sql("sqlAddNewRentsDue",
                  "insert into income (IsDeleted, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, Payment, "
                  "Reference, Category, CategoryId) select false, PropertyId, TenantId, CurrentRent, NextRentDue, "
                  "NextRentDue, false, 'Rent Due', 'Rent', Cast(Null as Integer) from tenant where (NextRentDue <= "
                  ":DueDate) and (IsDeleted = false) and Tenant.Active",
                  {{"DueDate", D}}));
  // Moves the date that sqlAddNewRentsDue tests and charges for, so it decides whether and when
  // the next charge is made.
  c.push_back(Sql("sqlMarkDueDate", "update tenant set NextRentDue =  :DueDate where tenantId = :TenantId",
                  {{"DueDate", D}, {"TenantId", I}}));
  // Finds tenants whose date has not yet been moved past their latest charge. With NextRentDue on
  // 1 March and the last charge also on 1 March the tenant is listed; once the date is 1 April it
  // is not. Charges are recognised by Reference = 'Rent Due', the literal the two insert texts
  // write, so those must be changed together.
  c.push_back(Live(Sql(
      "sqlNeedsDateUpdate",
      "select Tenant.TenantId, NextRentDue, Max(IncomeDate) as LastDue, TenancyEnd, Tenant.RentPeriod, "
      "Tenant.PropertyId from Tenant inner join Income on Income.TenantId = Tenant.TenantId where Payment = false and "
      "Tenant.IsDeleted = false and Income.IsDeleted = false and Reference = 'Rent Due' group by Tenant.TenantId, "
      "NextRentDue, TenancyEnd, Tenant.RentPeriod having (NextRentDue  is null or NextRentDue <= Max(IncomeDate))")));
  // The order of the updates matters. The first moves TempRentDate forward to a rate's FromDate
  // that is not after NextRentDue, and the second uses that date to find the rate and copy its
  // rent and period. With TempRentDate 1 January, NextRentDue 1 July and a rate from 1 June, the
  // first sets 1 June and the second then takes that rate's rent. The third needs neither and sets
  // the end date.
  c.push_back(Live(Sql(
      "sqlUpdateRentRates",
      "update Tenant set TempRentDate = (FromDate) from Tenant inner join RentRate on  RentRate.TenantId = "
      "Tenant.TenantId where TempRentDate is null or ( (FromDate <= NextRentDue) and (FromDate > TempRentDate) ); "
      "update Tenant set currentRent = Rent, RentPeriod =  RentRate.RentPeriod from Tenant inner join RentRate on  "
      "RentRate.TenantId = Tenant.TenantId and RentRate.FromDate = Tenant.TempRentDate where currentRent <> Rent ; "
      "update Tenant set RentEndDate = RentRate.UntilDate from Tenant inner join RentRate on  RentRate.TenantId = "
      "Tenant.TenantId left outer join RentRate Later on Later.TenantId = Tenant.TenantId and Later.UntilDate > "
      "RentRate.UntilDate where ((RentEndDate is null and RentRate.UntilDate is not null ) or (RentEndDate <> "
      "RentRate.UntilDate)) and RentRate.UntilDate is not null and Later.TenantId is null;")));
  // Lists tenants whose stored RentEndDate differs from the latest UntilDate of their rates. A
  // null RentEndDate is not reported, since a comparison with null is not true; the last step of
  // sqlUpdateRentRates covers that case.
  c.push_back(Live(Sql("sqlUpdateRentUntil_",
                       "select TenantId, RentEndDate, Max(RentRate.UntilDate) as Until from Tenant inner join RentRate "
                       "on  RentRate.TenantId = Tenant.TenantId group by TenantId having (RentEndDate <> "
                       "max(RentRate.UntilDate));")));
  // One row per tenant, which the RentReview lookup of sqlTenantList_ relies on to get a single,
  // latest date.
  c.push_back(Sql("sqlRentReviews_", "select TenantId, max(RentReview) as Review from RentRate group by TenantId"));
  // The first update finds the code by the category's description among the 'CTGY2' rows; the
  // second gives 0 to whatever found no match. In the reverse order every null would become 0 and
  // the match would have nothing left to fill. The third sets a missing review date to 366 days
  // after the rate starts: 1 January 2023 gives 2 January 2024.
  c.push_back(Sql("sqlUpdateIncomeCategories",
                  "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
                  "TypeCodeDescription.Description = Category and CategoryId is null; update Income set CategoryId = 0 where CategoryId "
                  "is null; update RentRate set RentReview = FromDate + 366 where RentReview is null;"));
  // Code 0 is left out here, and sqlRentDueEvents likewise skips tenants with a period of 0, as no
  // repeat can be derived from it.
  c.push_back(Sql("sqlRentPeriod_", "SELECT * from TypeCodeDescription where Type = 'RENTP' and Code <> 0"));
  // P is the property asked for, PG every property that shares its ProRataId, itself included.
  // With areas of 50 and 150 in a group, the first gets Area 50 and TotalArea 200, a quarter of
  // the costs. Areas must be above zero on both sides, so TotalArea cannot be zero in a returned
  // row. A property without an area or a group gives no row, which a caller must expect.
  c.push_back(Sql("sqlProRata_",
                  "select P.PropertyId, P.ProRataId, P.Area, sum(PG.Area) as TotalArea from Property P inner join "
                  "Property PG on P.ProRataId = PG.ProRataId where P.PropertyId = :PropertyId and (P.IsDeleted = "
                  "false) and (P.PropertyId > 0) and (P.Area > 0) and (PG.IsDeleted = false) and (PG.PropertyId > 0) "
                  "and (PG.Area > 0) group by P.PropertyId, P.ProRataId, P.Area",
                  {{"PropertyId", I}}));
  // Adds up the expected and actual costs of one group. The inner join means that a group without
  // expense rows gives an empty set, not a row of zeros.
  c.push_back(Master(Sql("sqlPrExpense_",
                         "select G.ProRataId, sum(E.Expected) as Expected, sum(E.Actual) as Actual, G.Name, G.Invoice "
                         "from ProRataExpenses E inner join ProRataGroups G on E.ProRataId = G.ProRataId where "
                         "ProRataId = :ProRataId group by G.ProRataId, G.Name",
                         {{"ProRataId", I}}),
                     "dsclProRata"));

  // ---- late fees, custom fees and bounced cheques
  c.push_back(Sql("sqlLateFees_",
                  "select * from LateFees where PropertyId = :PropertyId or PropertyId = 0 order by PropertyId DESC",
                  {{"PropertyId", I}}));
  // Adds the fees already raised for the same charge, leaving out the row :IncomeId so that a fee
  // being edited does not count against itself. With no earlier fee the sum is null, not zero.
  c.push_back(Sql("sqlPrevLateFees_",
                  "select sum(AmountDue) as PrevDue from Income where LateFeeFor= :LateFeeFor and IncomeId <> "
                  ":IncomeId and IsDeleted = false",
                  {{"LateFeeFor", I}, {"IncomeId", I}}));
  // Returns the property's own fees and the general ones kept under PropertyId 0. The descending
  // PropertyId places the own fee first when both have the same name: for property 7 a fee of 7
  // comes before the one of 0, so a reader that takes the first row per name gets the specific
  // one.
  c.push_back(Sql("sqlPropertyFees_",
                  "select PropertyId, FeeName, Fee, CategoryId from CustomFees where PropertyId = :PropertyId or "
                  "PropertyId = 0 order by FeeName ASC, PropertyId DESC",
                  {{"PropertyId", I}}));
  // The inner joins to Tenant and Property mean that a payment whose tenant id has no tenant row,
  // as with income booked to a property, gives an empty set.
  c.push_back(Live(Sql("sqlCancelPayment_",
                       "select IncomeId, TenantId, AmountPaid, Category, IncomeDate, Reference, Description, Notes, "
                       "TenantName, PropertyName, AmountDue from Income inner join Tenant on Income.TenantId = "
                       "Tenant.TenantId inner join property on Tenant.propertyid = Property.propertyid where IncomeId  "
                       "= :IncomeId",
                       {{"IncomeId", I}})));

  // ---- payments and allocations
  c.push_back(Table("tblPartials_", "PartialPayments", "", "PartialId < 1"));
  // Income is joined twice: once as the payment, through IncomePaidId, and once under the name Due
  // as the charge it was applied to, through IncomeDueId. That is why there are two period
  // columns. A payment split over three charges shows as three rows, each with the full
  // AmountPaid, so that column must not be summed. Setting :useTenant or :useProperty to 0
  // switches the matching condition off.
  c.push_back(WithFields(
      Master(Sql("sqlIncomePayments_",
                 "select PartialPayments.*, Income.IncomeDate, AmountPaid, Notes, Income.Category, Income.ForPeriod as "
                 "PaidForPeriod, Due.ForPeriod, Tenant.TenantName, Tenant.Unit, Property.PropertyName, "
                 "Income.TenantId, Tenant.PropertyId, Income.Reference from PartialPayments inner join Income on "
                 "Income.IncomeId = PartialPayments.IncomePaidId inner join Tenant on Tenant.TenantId = "
                 "Income.TenantId inner join Property on Tenant.PropertyId = Property.PropertyId inner join Income Due "
                 "on Due.IncomeId = PartialPayments.IncomeDueId where PartialPayments.isDeleted = false and "
                 "Income.IsDeleted = false and Tenant.IsDeleted = false and Property.IsDeleted = false and (:useTenant "
                 "= 0 or TenantId = :TenantId) and (:useProperty = 0 or PropertyId = :PropertyId) order by "
                 "IncomeDueId, Income.IncomeDate",
                 {{"useTenant", I}, {"TenantId", I}, {"useProperty", I}, {"PropertyId", I}}),
             "DataSourceIncome"),
      {Calc("Description", S, 20)}));
  // This and the other entries made with Inactive carry no text; code that uses them must not
  // expect rows.
  c.push_back(Inactive("sqlPartialsToUpdate_"));
  // Lists the tenant's charges whose allocated amount is not equal to the amount due, oldest
  // first, with IncomeId settling equal dates, so that payments can be spread in a stable order. A
  // charge of 500 with a null PartialPayment counts as 0 and is listed; at 500 it drops out; at
  // 600 it is listed again as over-allocated.
  c.push_back(Master(Sql("sqlTenantPartialsToUpdate_",
                         "select TenantId, IncomeDate, IncomeId, coalesce(PartialPayment,0) as Partial, AmountDue as "
                         "Due from Income where not IsDeleted and not Payment and TenantId = :TenantId and "
                         "coalesce(PartialPayment,0) <> AmountDue order by TenantId, IncomeDate, IncomeId",
                         {{"TenantId", I}}),
                     "DataSourceTenantList"));
  c.push_back(Inactive("sqlRemoveAllDeletedPartials", "DataSourceTenantList"));
  c.push_back(Inactive("sqlRestoreRecoveredPartials", "DataSourceTenantList"));
  c.push_back(Inactive("sqlPartialsOverSDue_"));
  c.push_back(Inactive("sqlPartialsOverSPaid_"));
  c.push_back(Inactive("sqlPartialsUnderSPaid_"));
  c.push_back(Inactive("sqlMarkPartialsAsDeleted", "DataSourceTenantList"));
  c.push_back(Inactive("sqlClearOrphanPartials"));
  c.push_back(Inactive("sqlClearMoreOrphans"));
  c.push_back(Inactive("sqlStaleCachesDue_"));
  c.push_back(Inactive("sqlStaleCachesPaid_"));
  // Sums the allocations that are not deleted, per charge. A charge with no allocation has no row
  // here, so a missing row has to be read as nothing paid.
  c.push_back(Master(Live(Sql("sqlIncomePaid_",
                              "select IncomeDueId, sum(partialpayment) as Paid from PartialPayments where "
                              "PartialPayments.isDeleted = false group by IncomeDueId order by IncomeDueId")),
                     "DataSourceIncome"));

  // ---- summaries and totals
  c.push_back(Sql("sqlDeleteSummaries",
                  "delete from Summary where ( (ParentId = :PropertyId1 and ParentType = 0) /* property*/ or (-1 = "
                  ":PropertyId2 and ParentType = 0) /* all property*/ or (ParentId = :TenantId1 and ParentType = 1) "
                  "/* tenant */ or (-1 = :TenantId2 and ParentType = 1) /* all tenants */ or (ParentId = "
                  "-:PropertyId1 and ParentType = 1 and ParentId < 0) /* tenant property */ ) and (SummaryType in "
                  "(:Type1, :Type2, :Type3, :Type4))",
                  {{"PropertyId1", I},
                   {"PropertyId2", I},
                   {"TenantId1", I},
                   {"TenantId2", I},
                   {"Type1", I},
                   {"Type2", I},
                   {"Type3", I},
                   {"Type4", I}}));
  // The inserts into Summary add rows and replace none, so sqlDeleteSummaries has to run first or
  // the figures are held twice. A :ParentId2 of -1 takes in every property. Expenses have no
  // separate expected amount, so the same sum goes into both columns. :DateFrom is a lower limit
  // only; later-dated expenses count too.
  c.push_back(Sql("sqlAddPropertyExpense",
                  "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual) select "
                  "PropertyId, 0, 0 /* overwriten in TDataModuleData.UpdateSummaries */ , sum(ExpenseAmount), "
                  "sum(ExpenseAmount) from Expense where ((PropertyId = :ParentId1) or (-1 = :ParentId2)) and "
                  "ExpenseDate >= :DateFrom and Expense.IsDeleted = false group by PropertyId",
                  {{"ParentId1", I}, {"ParentId2", I}, {"DateFrom", D}}));
  // Builds property totals from the tenant rows already in Summary, not from Income, so it must
  // run after the tenant rows have been added; otherwise it sums old rows or none. Unlike the
  // other inserts it carries SummaryType over from the rows it reads, and :Type1 and :Type2 choose
  // which of those are rolled up.
  c.push_back(Sql("sqlAddPropertyIncome",
                  "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
                  "select COALESCE(PropertyId, -ParentId) as ParentNo, 0, SummaryType, "
                  "sum(AmountExpected),sum(AmountActual), Max(PeriodFor) from Summary inner join Tenant on "
                  "Summary.ParentId  = Tenant.TenantId where Summary.ParentType = 1 and (Tenant.IsDeleted = false or "
                  "Tenant.TenantId is null) and (SummaryType in (:Type1, :Type2)) and (  (PropertyId = :PropertyId1) "
                  "or (-1 = :PropertyId2 ) or ParentId = -:PropertyId1  ) group by ParentNo, SummaryType",
                  {{"Type1", I}, {"Type2", I}, {"PropertyId1", I}, {"PropertyId2", I}}));
  // Income with TenantId -1 is left out here because sqlAddNonTenantIncome handles it; together
  // they count each income row once. PeriodFor takes the latest ForPeriod of the group, which
  // sqlTenantList_ later shows as CurrentRentDue.
  c.push_back(Sql("sqlAddTenantIncome",
                  "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
                  "select TenantId, 1, 0 /* overwriten in TDataModuleData.UpdateSummaries */ , sum(Amountdue), "
                  "sum(AmountPaid),  max(ForPeriod) from Income where ((TenantId = :ParentId1) or (-1 = :ParentId2)) "
                  "and IncomeDate >= :DateFrom and Income.IsDeleted = false and (TenantId <> -1) group by TenantId",
                  {{"ParentId1", I}, {"ParentId2", I}, {"DateFrom", D}}));
  // Groups income without a tenant by property and stores it under the negated property id:
  // property 7 gets ParentId -7 with ParentType 1. The negative sign keeps it apart from tenant 7,
  // and sqlDeleteSummaries uses the same rule when it clears such rows. With a real tenant id in
  // both parameters nothing is added.
  c.push_back(Sql("sqlAddNonTenantIncome",
                  "insert into Summary (ParentId, ParentType, SummaryType, AmountExpected, AmountActual, PeriodFor) "
                  "select -PropertyId as ParentId, 1, 0 /* overwritten in TDataModuleData.UpdateSummaries */ , "
                  "sum(Amountdue), sum(AmountPaid),  max(ForPeriod) from Income where ((TenantId = :ParentId1) or (-1 "
                  "= :ParentId2)) and IncomeDate >= :DateFrom and Income.IsDeleted = false and (TenantId = -1) group "
                  "by ParentId",
                  {{"ParentId1", I}, {"ParentId2", I}, {"DateFrom", D}}));
  // Depends on the SummaryType numbers used when Summary is filled: 0 here, 2 for the year's
  // income and 3 for a tenant's total. Renumbering them means changing the readers and the writers
  // together.
  c.push_back(Sql("sqlPropertyExpense_",
                  "select ParentId as PropertyId, AmountActual as Expense from Summary where ParentType = 0 /* "
                  "property */ and SummaryType = 0 /* expense this year */ order by ParentId"));
  c.push_back(Sql("sqlPropertyIncome_",
                  "select ParentId as PropertyId, AmountActual as Income from Summary where ParentType = 0 /* "
                  "property */ and SummaryType = 2 /* income this year */ order by ParentId"));
  // Outstanding is the amount due less the amount paid, with null taken as 0: 1200 due and 900
  // paid leave 300. It turns negative when a tenant has paid ahead.
  c.push_back(Sql("sqlTenantIdIncomeSummary_",
                  "select ParentId as TenantId, AmountExpected as Due, AmountActual as Paid, PeriodFor as Period, "
                  "coalesce(AmountExpected, 0) - coalesce(AmountActual ,0) as Outstanding from Summary where "
                  "ParentType = 1 /* tenant */ and SummaryType = 3 /* income total */ order by ParentId"));
  // Counts income strictly before :IncomeDate, while sqlTenantSummary_ starts at :FromDate
  // inclusive. Given the same date, the two meet without a gap or an overlap. PartialPayment is
  // added up for charges only; payment rows contribute 0.
  c.push_back(Live(Sql("sqlTenantBalance_",
                       "select TenantId, coalesce(sum(AmountDue),0) as Due, coalesce(sum(AmountPaid),0) as Paid, "
                       "sum(case when Payment then 0 else PartialPayment end) as PartialPaid from Income where "
                       "isDeleted = false and IncomeDate < :IncomeDate group by TenantId order by TenantId",
                       {{"IncomeDate", D}})));
  // The income screen's totals must add up to its columns: a property's own income (a tenant id
  // with no tenant row) counts too, under the property it was booked to.
  c.push_back(Live(Sql("sqlTenantSummary_",
                       "select Income.TenantId as TenantId, coalesce(Tenant.PropertyId, Income.PropertyId) as "
                       "PropertyId, coalesce(sum(AmountDue),0) as Due, "
                       "coalesce(sum(AmountPaid),0) as Paid, sum(case when Payment then 0 else PartialPayment end) as "
                       "PartialPaid from Income left outer join Tenant on Income.TenantId = Tenant.TenantId where "
                       "Income.isDeleted = false and IncomeDate >= :FromDate and IncomeDate < :UntilDate group by "
                       "TenantId, PropertyId order by TenantId",
                       {{"FromDate", D}, {"UntilDate", D}})));

  // ---- recurring items
  std::vector<TParamSpec> dueItemParams = DueRecurringParams;
  // This text takes the type as a parameter where DueRecurring writes it as a literal, so it needs
  // one more entry than the shared list.
  dueItemParams.push_back({"ParentType", I});
  // Spells out the same selection as DueRecurring and must stay in step with it, so that the items
  // listed here are those the insert texts turn into rows. The inserts read NextDue for the new
  // row's date, so it may be moved on only after they have run.
  c.push_back(Writes(Sql("sqlRecurringItems_",
                         "select * from Recurring where Active and ( ( (NextDue is null or NextDue <= :UntilDate1) and "
                         "(MinTime is null or MinTime <= :UntilDate2) and ('1900-1-1' <= :UntilDate3) ) or (RecurId = "
                         ":RecurId) ) and (NextDue <= MaxTime) and ParentType = :ParentType;",
                         dueItemParams)));
  // Reads one item by its id, whatever its dates or Active flag, so a stopped or not yet due item
  // can still be opened.
  c.push_back(WithFields(Writes(Sql("sqlRecur_", "select * from Recurring where RecurID = :RecurID", {{"RecurID", I}})),
                         {Calc("RecurrencyString", S, 50)}));
  c.push_back(Table("tblRecur", "Recurring"));
  // Type 3 stands for expenses. The new row is dated NextDue and keeps RecurID as the link to its
  // item, which the '(Recurring)' filter of the expense list tests. Running it twice before
  // NextDue moves adds the expense twice.
  c.push_back(Sql("sqlAddRecurringExpense",
                  "insert into Expense (IsDeleted, PropertyId, CategoryId, Description, Payee, ExpenseAmount, "
                  "ExpenseDate, Reference, Notes, RecurID, Category) select false, PropertyId, CategoryId, "
                  "Description, Payee, Amount, NextDue, Reference, Notes, RecurID, ''" +
                      DueRecurring("3"),
                  DueRecurringParams));
  // Type 2 stands for income. This adds the charge: Payment is false and the amount goes to
  // AmountDue. Category is not written and stays null until sqlUpdateIncomeCategory fills it in
  // from the code.
  c.push_back(Sql("sqlAddRecurringIncome",
                  "insert into Income (IsDeleted, Payment, PropertyId, TenantId, CategoryId, Description, AmountDue, "
                  "IncomeDate, ForPeriod, Reference, Notes, RecurID) select false, false, PropertyId, TenantId, "
                  "CategoryId, Description, Amount, NextDue, NextDue, Reference, Notes, RecurID" +
                      DueRecurring("2"),
                  DueRecurringParams));
  // Adds the matching payment for items with MarkPaid, on top of the charge from
  // sqlAddRecurringIncome. An item of 500 so gives two rows, one with AmountDue 500 and one with
  // AmountPaid 500. Both inserts must see the same NextDue, so it may not be moved in between.
  c.push_back(Sql("sqlAddRecurringIncomePayments",
                  "insert into Income (IsDeleted, Payment, PropertyId, TenantId, CategoryId, Description, AmountPaid, "
                  "IncomeDate, ForPeriod, Reference, Notes, RecurID) select false, true, PropertyId, TenantId, "
                  "CategoryId, Description, Amount, NextDue, NextDue, Reference, Notes, RecurID" +
                      DueRecurring("2") + " and MarkPaid = true",
                  DueRecurringParams));
  // Goes from code to description, the reverse of sqlUpdateIncomeCategories. The named match must
  // come first, since the second statement writes 'Other' into each row that is still null.
  // Categories already filled in are left alone.
  c.push_back(Sql("sqlUpdateExpenseCategory",
                  "update Expense set Category = TypeCodeDescription.Description from Expense, TypeCodeDescription "
                  "where Type = 'CTGY3' and CategoryId = Code and Category is null; update Expense set Category = "
                  "'Other' where Category is null;"));
  // The same two steps for income, with the income codes under 'CTGY2' instead of 'CTGY3'.
  c.push_back(Sql("sqlUpdateIncomeCategory",
                  "update Income set Category = TypeCodeDescription.Description from Income, TypeCodeDescription "
                  "where Type = 'CTGY2' and CategoryId = Code and Category is null; update Income set Category = "
                  "'Other' where Category is null;"));
  // Stops the items of deleted or inactive tenants. The insert texts test Active, so this has to
  // run before them to keep such items from producing new rows. Items without a tenant are not
  // touched, because null is in no list.
  c.push_back(Sql("sqlDeactivateUnwantedRecurrings",
                  "update Recurring set Active = false where Active and TenantId in (select TenantId from Tenant "
                  "where IsDeleted or (Active = false))"));

  // ---- planner and alarms
  c.push_back(WithFields(
      Table("tblEvent_", "Event", "StartTime", "IsDeleted = false"),
      {Lookup("Property", S, 50, "sqlPropertyList_", "PropertyId", "PropertyId", "PropertyName"),
       Lookup("Tenant", S, 50, "sqlTenantList_", "TenantId", "TenantId", "TenantName")}));
  // Shows only events with a negative id, so events stored under ids of zero or more do not
  // appear.
  c.push_back(Table("tblAddEvents_", "Event", "StartTime", "eventId < 0"));
  // Events of type 0 are reported even without a property or tenant, which is why both joins are
  // outer joins; other types need a tenant and a property with ids above zero. An alarm due
  // exactly at :Until is not yet included.
  c.push_back(Sql("sqlAlertsDue_",
                  "select EventId, EventType, PropertyId, TenantId, Subject, Notes, StartTime, AlarmDue, PropertyName, "
                  "TenantName from event left outer join Property on Event.PropertyId = Property.PropertyId left "
                  "outer join Tenant on Event.TenantId = Tenant.TenantId where IsDeleted =  false and alarmDue is not "
                  "null and ((EventType = 0) or ((Tenant.TenantId > 0) and (Property.PropertyId > 0))) and  AlarmDue "
                  "< :Until order by Alarmdue",
                  {{"Until", DT}}));
  // The sign of Rentperiod chooses the unit of the iCalendar rule: positive counts weeks, negative
  // counts months. 2 gives FREQ=WEEKLY;INTERVAL=2 and -3 gives FREQ=MONTHLY;INTERVAL=3. Zero is
  // shut out because an interval must be at least 1. The five event texts from here on return
  // KeyValue, StartTime, AltStartTime, Subject and Recurrency under the same names, so one routine
  // can read them all.
  c.push_back(Sql(
      "sqlRentDueEvents",
      "select tenantId as KeyValue, PropertyId, TenantId,  NextRentDue as StartTime, 'Rent due for ' + TenantName as "
      "Subject, TenancyStart as AltStartTime, if( Rentperiod > 0 then 'RRULE:FREQ=WEEKLY;INTERVAL=' + cast(Rentperiod "
      "as char(6))  else 'RRULE:FREQ=MONTHLY;INTERVAL=' + cast(-Rentperiod as char(6))) as Recurrency from Tenant "
      "where (TenancyEnd is null or (TenancyEnd > NextRentDue)) and (not IsDeleted) and (TenantId > 0) and (TenantName "
      "<> '<Not Tenant Related>') and (Rentperiod <> 0)"));
  // Takes the latest review date over all rates of the tenant. The event does not repeat, so
  // Recurrency has no rule. Tenants without a rate do not appear because of the inner join.
  c.push_back(Sql("sqlRentReviewEvents",
                  "select TenantId as KeyValue, PropertyId, TenantId,  max(RentReview) as StartTime, max(FromDate) as "
                  "AltStartTime, 'Rent review due for ' + TenantName as Subject, '' as Recurrency from Tenant inner "
                  "join RentRate on Tenant.TenantId = RentRate.TenantId where (TenancyEnd is null or (TenancyEnd > "
                  "NextRentDue)) and not IsDeleted group by TenantId"));
  // The outer join keeps tenants who were never inspected: their StartTime is null, and
  // AltStartTime, the start of the tenancy, is there to use in its place.
  c.push_back(Sql("sqlInspectionEvents",
                  "select TenantId as KeyValue, PropertyId, TenantId,  max(InspectionDate) as StartTime, TenancyStart "
                  "as AltStartTime, 'Inspection due for ' + TenantName as Subject, '' as Recurrency from Tenant left "
                  "outer join Inspection on Tenant.TenantId = Inspection.TenantId where (TenancyEnd is null or "
                  "(TenancyEnd > NextRentDue)) and not Tenant.IsDeleted group by TenantId"));
  // StartTime is the latest period a payment was made for, null if there was none, in which case
  // the tenancy start stands in AltStartTime. The coalesce is needed for that same case: with 1000
  // due and a null sum paid, the comparison is 1000 > 0 and the tenant is listed, while against
  // null it would be left out.
  c.push_back(Sql("sqlUnpaidRentEvents",
                  "select TenantId as KeyValue, PropertyId, TenantId,  max(if( payment then ForPeriod else null)) as "
                  "StartTime, max(TenancyStart) as AltStartTime, 'Rent outstanding for ' + TenantName as Subject, '' "
                  "as Recurrency, sum(Income.AmountDue) as Due, sum(amountpaid) as Paid from Tenant inner join Income "
                  "on Tenant.TenantId = Income .TenantId where (TenancyEnd is null or (TenancyEnd > NextRentDue)) and "
                  "not IsDeleted and not Income.IsDeleted group by TenantId having sum(Income.AmountDue) > coalesce(sum(amountpaid),0)"));
  // StartTime is never null here because of the condition on TenancyEnd, so both date columns hold
  // the same value.
  c.push_back(Sql("sqlTenancyEndEvents",
                  "select TenantId as KeyValue, PropertyId, TenantId,  TenancyEnd as StartTime, TenancyEnd as "
                  "AltStartTime, 'Tenancy ends for ' + TenantName as Subject, '' as Recurrency from Tenant where "
                  "TenancyEnd is not null and not IsDeleted"));

  // ---- bank accounts
  c.push_back(Sql("sqlBankAccounts_",
                  "select Type, Code, Description from TypeCodeDescription where Type = 'BANKA' and Code >= :LowestId "
                  "ORDER BY Description",
                  {{"LowestId", I}}));
  // The flag must be true because this text has the Start markers.
  c.push_back(Sql("sqlAccounts_", AccountsSql, AccountParams(true)));
  // No start date, since balances run from the beginning. The text gives three rows, one per
  // source, for the caller to add: -300, 1000 and 50 make 750. With the End dates set to the first
  // day of the account list, the sum is that list's opening balance.
  c.push_back(Sql("sqlAccountTotals_", AccountTotalsSql, AccountParams(false)));
  // SavePayee is a constant false that gives the form a flag to set; it is not a column of
  // BankItems and must not be written back as one.
  c.push_back(Writes(Sql("sqlBankItem_", "select *, false as SavePayee from BankItems where ItemId =:ItemId",
                         {{"ItemId", I}})));
  // Finds the payments that have no account yet, one row per tenant and account pair, for
  // sqlUpdateIncomeBA to fill. Both the tenant's and the property's account are returned because
  // the tenant's can be -2, which stands for following the property's account, as the condition in
  // sqlChangePropertyIncomeBA shows. Tenants with -1 are skipped.
  c.push_back(Sql("sqlIncomeToUpdateBA_",
                  "select Income.TenantId, Tenant.BankAccountId as TenantAccountId, Property.BankAccountId as "
                  "PropertyBankAccountId from Income inner join Tenant on Income.TenantId = Tenant.TenantId inner join "
                  "Property on Income.PropertyId = Property.PropertyId where Income.BankAccountId is null and IsDeleted "
                  "= false and Tenant.BankAccountId <> -1 and Income.Payment = true group by Income.TenantId, "
                  "Tenant.BankAccountId, Property.BankAccountId"));
  // The counterpart for expenses, whose account comes from the property alone; each row supplies
  // the two values for sqlUpdateExpenseBA.
  c.push_back(Sql("sqlExpenseToUpdateBA_",
                  "select Expense.PropertyId, Property.BankAccountId from Expense inner join Property on "
                  "Expense.PropertyId = Property.PropertyId where Expense.BankAccountId is null and IsDeleted = false "
                  "and Property.BankAccountId <> -1 group by Expense.PropertyId, Property.BankAccountId"));
  // Fills in missing accounts and leaves those already set, unlike the sqlChange texts below,
  // which overwrite. Charges are skipped because only payments touch an account.
  c.push_back(Sql("sqlUpdateIncomeBA",
                  "update income set BankAccountId = :BankAccountId where BankAccountId is null and TenantId = "
                  ":TenantId and Payment = True",
                  {{"BankAccountId", I}, {"TenantId", I}}));
  c.push_back(Sql("sqlUpdateExpenseBA",
                  "update Expense set BankAccountId = :BankAccountId where BankAccountId is null and PropertyId = "
                  ":PropertyId",
                  {{"BankAccountId", I}, {"PropertyId", I}}));
  // :BankAccountId1 takes the same value as :BankAccountId; it limits the update to rows that
  // would really change. The separate null test is needed because null <> 5 is not true, so rows
  // without an account would otherwise be missed.
  c.push_back(Sql("sqlChangeTenantIncomeBA",
                  "update income set BankaccountId = :BankAccountId where TenantId = :TenantId and (BankaccountId is "
                  "null or BankaccountId <> :BankAccountId1)",
                  {{"BankAccountId", I}, {"TenantId", I}, {"BankAccountId1", I}}));
  c.push_back(Sql("sqlChangePropertyExpenseBA",
                  "update expense set BankaccountId = :BankAccountId where PropertyId = :PropertyId and (BankaccountId "
                  " is null or BankaccountId <> :BankAccountId1)",
                  {{"BankAccountId", I}, {"PropertyId", I}, {"BankAccountId1", I}}));
  // Moves income only for tenants whose own BankAccountId is -2, those that follow the property. A
  // tenant with an account of its own keeps it when the property's account changes.
  c.push_back(Sql("sqlChangePropertyIncomeBA",
                  "update income set BankaccountId = :BankAccountId where PropertyId = :PropertyId and (BankaccountId "
                  "is null or BankaccountId <> :BankAccountId1) and TenantId in (select tenantid from Tenant where "
                  "Tenant.BankAccountId = -2)",
                  {{"BankAccountId", I}, {"PropertyId", I}, {"BankAccountId1", I}}));
  // Filter is an expression ready to be set on a data set: account code 3 gives 'BankAccountId =
  // 3'. The first select's cast sets the width of DisplayName for the whole union, so a shorter
  // size there could cut the account names. The leading bracket sorts '( All )' ahead of names
  // that start with a letter.
  c.push_back(Sql("sqlFilterBankAccounts",
                  "select Cast('( All )' as char(50)) as DisplayName, '' as Filter, -1 as BankAccountId" + OneRow +
                      " union all select Description, 'BankAccountId = ' + Cast(Code as char(10)), Code from "
                      "TypeCodeDescription where Type = 'BANKA' and Code >= 0 order by DisplayName NOCASE"));
  // These rows carry only a number, so the code that reads the choice must turn 1 to 4 and -4 into
  // dates. A new choice needs a new number here and a matching case there.
  c.push_back(Sql("sqlFilterBankAccountAge",
                  "select Cast('Last full month' as char(50)) as DisplayName, 1 as RecordId" + OneRow +
                      " union all select 'Current financial year', 2" + OneRow +
                      " union all select 'Current month', 3" + OneRow +
                      " union all select 'Current month and later', 4" + OneRow + " union all select 'All', -4" +
                      OneRow));

  // ---- tool-bar filter lists
  c.push_back(Sql("sqlFilterProperty_",
                  "select Cast('(All)' as char(50)) as DisplayName, '' as Filter, -1 as RecordId" + OneRow +
                      " union all select PropertyName as DisplayName, 'PropertyId = ' + Cast(PropertyId as char(10)) "
                      "as Filter, PropertyId as RecordId from Property where IsDeleted = false and PropertyId > 0 "
                      "order by DisplayName NOCASE"));
  // The fixed choices have RecordId -1 to -3, which cannot meet a property id because those are
  // above zero. Property 7 gives the filter 'Active and (PropertyId = 7)', so choosing a property
  // shows its active tenants and leaves out former ones.
  c.push_back(Sql("sqlFilterTenant_",
                  "select Cast('(All)' as char(150)) as DisplayName, '' as Filter, -1 as RecordId" + OneRow +
                      " union all select '(Active Tenants)', '(Active)', -2" + OneRow +
                      " union all select '(Inactive Tenants)', '(not Active)', -3" + OneRow +
                      " union all select PropertyName, 'Active and (PropertyId = ' + Cast(PropertyId as char(10)) + "
                      "')', PropertyId from Property where IsDeleted = false and PropertyId > 0 and PropertyName <> "
                      "'<Not Property Related>' order by DisplayName NOCASE"));
  // Even '(All)' has a condition here, PropertyId > 0, so that rows with an id of zero or less
  // never show in the property list. Sold and current are told apart by whether DateSold is
  // filled.
  c.push_back(Sql("sqlFilterPropertyForm_",
                  "select Cast('(All)' as char(50)) as DisplayName, Cast('PropertyId > 0' as char(50)) as Filter, -1 "
                  "as RecordId" +
                      OneRow +
                      " union all select '(Current Properties)', '(PropertyId > 0) and (DateSold Is Null)', 1" +
                      OneRow +
                      " union all select '(Sold Properties)', '(PropertyId > 0) and (DateSold Is not Null)', 2" +
                      OneRow));
  // RecordId is -1 throughout, so a choice can be told apart by its Filter or name, not by its
  // number. The suffixes keep a property and a tenant of the same name distinct. REPLACE doubles
  // each quote in a category name, since it goes inside a quoted text: Driver's becomes Category =
  // 'Driver''s'. Without it the filter expression would end at the apostrophe.
  c.push_back(Sql("sqlFilterPropertyTenantCategory_",
                  "select Cast('(All)' as char(50)) as DisplayName, '' as Filter, -1 as RecordId" + OneRow +
                      " union all select PropertyName + ' (Property)', 'PropertyId = ' + Cast(PropertyId as char(10)), "
                      "-1 from Property where IsDeleted = false and PropertyId > 0"
                      " union all select TenantName + ' (Tenant)', 'TenantId = ' + Cast(TenantId as char(10)), -1 "
                      "from Tenant where Active and IsDeleted = false"
                      " union all select Description + ' (Category)', 'Category = ''' + "
                      "REPLACE('''' WITH '''''' IN Description) + '''', -1 from TypeCodeDescription where Type = 'CTGY4' and Code > -1 order by DisplayName NOCASE"));
  // Mixes properties and tenants, whose ids can coincide, so RecordId stays -1 and the Filter text
  // carries the choice. Tenants must be active to be listed, though income of former tenants is
  // still reached through their property.
  c.push_back(Sql("sqlFilter_ForIncome_",
                  "select Cast('(All)' as char(50)) as DisplayName, '' as Filter, -1 as RecordId" + OneRow +
                      " union all select '(Recurring)', '(RecurId is not null)', -1" + OneRow +
                      " union all select PropertyName + ' (Property)', '(PropertyId = ' + Cast(PropertyId as "
                      "char(10)) + ')', -1 from Property where IsDeleted = false and PropertyId > 0"
                      " union all select TenantName + ' (Tenant)', '(TenantId = ' + Cast(TenantId as char(10)) + ')', "
                      "-1 from Tenant where Active and IsDeleted = false order by DisplayName NOCASE"));
  // Here the property rows do carry their own id as RecordId, as there are no tenants in the list
  // to clash with.
  c.push_back(Sql("sqlFilter_ForExpense_",
                  "select Cast('(All)' as char(50)) as DisplayName, '' as Filter, -1 as RecordId" + OneRow +
                      " union all select '(Recurring)', 'RecurId is not null', -1" + OneRow +
                      " union all select PropertyName, 'PropertyId = ' + Cast(PropertyId as char(10)), PropertyId "
                      "from Property where IsDeleted = false and PropertyId > 0 order by DisplayName NOCASE"));
  return c;
}

}  // namespace

// The one way to the full list. It returns a reference to constant data, so callers cannot change
// an entry and must copy a spec to adapt it.
const std::vector<TDataSetSpec>& DataSetCatalogue() {
  // Built on the first call and kept until the program ends. The language makes sure this happens
  // once even if several threads call at the same time. The vector never grows afterwards, so
  // pointers to its elements stay valid.
  static const std::vector<TDataSetSpec> catalogue = MakeCatalogue();
  return catalogue;
}

// Compares names exactly, including case and the trailing underscore: "sqlRecur_" is found,
// "sqlRecur" is not. The search runs through the list from the start, so a caller that needs a
// spec often should keep the pointer. It belongs to the catalogue and must not be deleted.
const TDataSetSpec* FindDataSetSpec(const std::string& name) {
  for (const TDataSetSpec& spec : DataSetCatalogue())
    if (spec.Name == name) return &spec;
  // An unknown name gives null and not an error, so callers must test the result before using it.
  return nullptr;
}

}  // namespace tvdata
