/*
 * Holds the database layout as data: tables with their fields, indexes, creation settings and
 * default rows, built once by Tables() and then shared read-only. Small builder functions assemble
 * the entries, MainTableList, LookupTableList and UnitsTable group them, and the lookups hand out
 * pointers into the shared list. The order of fields, indexes and tables is part of the layout, so
 * new entries cannot be put just anywhere. Default values and rows stay text until a table is
 * filled, and the day/month/year converters at the end serve the dates among such text.
 */
#include "data/schema/schema.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "platform/dataset/dates.h"

namespace tvschema {

namespace {

using T = TSchemaType;

// Covers the field types that need no size; string fields go through S, which takes a size but no
// default. The default is text whatever the type, such as "0" for an Integer or "false" for a
// Boolean.
TSchemaField F(const char* name, T type, bool required = false, const char* defaultValue = "") {
  return TSchemaField{.Name = name, .Type = type, .Required = required, .Default = defaultValue};
}
TSchemaField S(const char* name, int size, bool required = false) {
  return TSchemaField{.Name = name, .Type = T::String, .Size = size, .Required = required};
}
// Marks a field that belongs to the current layout but not to the table as first created:
// FieldsAtCreation drops it. Expense, for example, lists 22 fields, of which 20 are there at
// creation.
TSchemaField Aligned(TSchemaField field) {
  field.AddedByAlignment = true;
  return field;
}
// A primary index is marked unique as well and gets no name here. The field list is one string
// with ";" between names.
TSchemaIndex Primary(const char* fields, bool noCase = false) {
  return TSchemaIndex{.Fields = fields, .Primary = true, .Unique = true, .NoCase = noCase};
}
// The three flags are positional, so their order matters: unique, noCase, compressFull. Event's
// PlannerKey index passes true, false, true, which makes it unique, case-sensitive and fully
// compressed. The fields named in descFields are the ones sorted downwards.
TSchemaIndex Ix(const char* name, const char* fields, bool unique = false, bool noCase = false,
                bool compressFull = false, const char* descFields = "") {
  return TSchemaIndex{.Name = name, .Fields = fields, .Unique = unique, .NoCase = noCase,
                      .DescFields = descFields, .CompressFull = compressFull};
}
// The pair of sort indexes most list tables carry.
void AddTempSortIndexes(TSchemaTable& table) {
  // Both indexes cover the same field; the second names it again as descending. Call this after
  // the table's Indexes have been assigned, because that assignment replaces the whole list and
  // would drop the pair. The table must have a TempSort field.
  table.Indexes.push_back(Ix("TempSortAsc", "TempSort", false, true, true));
  table.Indexes.push_back(Ix("TempSortDsc", "TempSort", false, true, true, "TempSort"));
}

// The text must not be null, since a std::string cannot be built from a null pointer. A value that
// may be missing has to be tested first and replaced by Null, as the code rows do.
std::optional<std::string> V(const char* text) { return std::string(text); }
const std::optional<std::string> Null;

// Describes the main tables in the order in which MainTables returns them and CreateMainTables
// makes them. The order of a table's fields here is the order in which DefineTable adds them.
std::vector<TSchemaTable> MainTableList() {
  std::vector<TSchemaTable> list;
  // The returned reference points into the vector, and the next call may move its elements. Finish
  // a table completely before adding another; touching an earlier reference after that would use
  // freed memory.
  auto add = [&](const char* name) -> TSchemaTable& {
    list.push_back(TSchemaTable{.Name = name, .Group = TTableGroup::Main});
    return list.back();
  };

  TSchemaTable& asset = add("Asset");
  asset.Fields = {F("AssetId", T::AutoInc), F("PropertyId", T::Integer, true), S("AssetName", 30, true),
                  S("Details", 40), F("PiCategoryId", T::Integer, true), F("DatePurchased", T::Date),
                  F("PurchasePrice", T::Currency), F("Notes", T::Memo),
                  F("Depreciable", T::Boolean, true, "false"), F("IsDeleted", T::Boolean, true, "false")};
  // Assets of one property come out in name order, ignoring case. The index is not unique, so a
  // property may hold two assets of the same name.
  asset.Indexes = {Primary("AssetId"), Ix("ByPropertyAndAsset", "PropertyId;AssetName", false, true)};

  TSchemaTable& contact = add("Contact");
  // CreateOptions passes this number to the new table. Contact and Income are the tables that set
  // one; the others keep the default of the description.
  contact.UserMinorVersion = 1;
  // CustomDate1 is a string of ten characters in this table, while Expense, Income, Inspection,
  // Property and Tenant hold theirs as a Date. Code that treats the custom fields of several
  // tables alike has to look at the field's type.
  contact.Fields = {F("ContactId", T::AutoInc, true), F("TenantId", T::Integer, true, "0"),
                    F("PropertyId", T::Integer, true, "0"), S("Category", 20), S("LastName", 50),
                    S("FirstName", 50), S("Title", 10), S("Company", 50), S("IndexName", 50, true),
                    F("IsDeleted", T::Boolean, true), S("Email", 150), S("MobilePhone", 20),
                    S("HomePhone", 20), S("WorkPhone", 20), F("ContactAddress", T::Memo), F("Notes", T::Memo),
                    F("Active", T::Boolean), F("DOB", T::Date), S("CustomString1", 50), S("CustomString2", 50),
                    S("CustomString3", 50), F("CustomNumber1", T::Float), F("CustomNumber2", T::Float),
                    F("CustomNumber3", T::Float), S("CustomDate1", 10), F("CategoryId", T::Integer)};
  // Ending the first two in IndexName means that the contacts of one property, or of one tenant,
  // can be read in name order from the index alone. The last index gives the same order over the
  // whole table.
  contact.Indexes = {Primary("ContactId"), Ix("PropertyId", "PropertyId;IndexName", false, true, true),
                     Ix("TenantId", "TenantId;IndexName", false, true, true),
                     Ix("Indexed", "IndexName", false, true, true)};

  TSchemaTable& dimension = add("Dimension");
  dimension.Fields = {F("DimensionId", T::AutoInc), F("PropertyId", T::Integer, true), S("AssetName", 30, true),
                      S("Dimensions", 40), F("PiCategoryId", T::Integer, true), F("Notes", T::Memo),
                      F("IsDeleted", T::Boolean, true, "false")};
  // No flags are given, so this index is case-sensitive and allows repeats, unlike the similar one
  // on Asset, which ignores case.
  dimension.Indexes = {Primary("DimensionId"), Ix("PropertyAndName", "PropertyId;AssetName")};

  TSchemaTable& event = add("Event");
  event.Fields = {F("EventId", T::AutoInc, true), F("EventType", T::Integer, true, "0"),
                  F("TypeForeignKey", T::Integer), S("PlannerKey", 40, true), F("PropertyId", T::Integer),
                  F("TenantId", T::Integer), S("Subject", 50), F("Notes", T::Memo), F("StartTime", T::DateTime),
                  F("EndTime", T::DateTime), F("Recurrency", T::Memo), F("MinTime", T::DateTime),
                  F("MaxTime", T::DateTime), F("IsDeleted", T::Boolean, true), F("AlarmDelta", T::Integer),
                  F("AlarmDue", T::DateTime)};
  // PlannerKey is required and unique, so each event needs a key of its own, and keys that differ
  // in case count as different.
  event.Indexes = {Primary("EventId"), Ix("StartTime", "StartTime"),
                   Ix("PlannerKey", "PlannerKey", true, false, true), Ix("EvnetType", "EventType")};

  TSchemaTable& expense = add("Expense");
  // The category is held twice, as text in Category and as a number in CategoryId. The "Category"
  // index is on the text, so it does not help a search by the number.
  expense.Fields = {F("ExpenseId", T::AutoInc), F("PropertyId", T::Integer, true), S("Category", 30),
                    F("IsDeleted", T::Boolean, true), F("CategoryId", T::Integer), S("Description", 200, true),
                    S("Payee", 100, true), F("ExpenseAmount", T::Currency, true), F("ExpenseDate", T::Date),
                    S("Reference", 50), F("Notes", T::Memo), S("TempSort", 20), S("CustomString1", 50),
                    S("CustomString2", 50), S("CustomString3", 50), F("CustomNumber1", T::Float),
                    F("CustomNumber2", T::Float), F("CustomNumber3", T::Float), F("CustomDate1", T::Date),
                    F("RecurID", T::Integer), Aligned(F("BankAccountId", T::Integer)),
                    Aligned(S("TempString", 10))};
  expense.Indexes = {Primary("ExpenseId"), Ix("Category", "Category", false, true, true),
                     Ix("Description", "Description", false, true, true), Ix("Payee", "Payee", false, true, true)};
  // Has to follow the assignment of Indexes above; the pair then takes the positions after Payee.
  AddTempSortIndexes(expense);

  TSchemaTable& income = add("Income");
  income.UserMinorVersion = 3;
  // The AutoInc field is the seventh here and not the first, so the id must be found by name, not
  // by position. The four aligned fields at the end are missing from a table as first created.
  income.Fields = {F("IsDeleted", T::Boolean, true), F("Payment", T::Boolean, true),
                   F("PropertyId", T::Integer, true), F("TenantId", T::Integer, true), F("AmountDue", T::Currency),
                   F("AmountPaid", T::Currency), F("IncomeId", T::AutoInc), F("IncomeDate", T::Date, true),
                   F("ForPeriod", T::Date, true), F("Notes", T::Memo), S("Reference", 30), S("TempSort", 20),
                   S("CustomString1", 50), S("CustomString2", 50), F("CustomNumber1", T::Float), S("Category", 30),
                   F("RelatedIncomeId", T::Integer), F("LateFeeFor", T::Integer), F("LateFeeBase", T::Currency),
                   S("CustomString3", 50), F("CustomNumber2", T::Float), F("CustomNumber3", T::Float),
                   F("CustomDate1", T::Date), F("CategoryId", T::Integer), F("RecurID", T::Integer),
                   Aligned(F("BankAccountId", T::Integer)), Aligned(F("Description", T::Memo)),
                   Aligned(F("PartialPayment", T::Currency)), Aligned(F("Status", T::Integer))};
  // Both indexes end in IncomeId, which settles the order of entries with the same tenant and
  // date: rows 7 and 9 of one tenant on one day come out as 7, then 9. The names contain spaces
  // and must be used exactly so.
  income.Indexes = {Primary("IncomeId"), Ix("By Tenant", "TenantId;IncomeDate;IncomeId"),
                    Ix("By Date", "IncomeDate;TenantId;IncomeId")};
  AddTempSortIndexes(income);
  // Added after the sort pair to keep the positions of the indexes before it. Counting from 0, the
  // sort pair is at 3 and 4 and this one at 5.
  income.Indexes.push_back(Ix("By Category", "Category"));

  TSchemaTable& inspection = add("Inspection");
  inspection.Fields = {F("InspectionId", T::AutoInc), F("PropertyId", T::Integer, true), S("Unit", 50),
                       F("TenantId", T::Integer, true), F("InspectionDate", T::Date, true),
                       F("Condition", T::Memo), F("GeneralNotes", T::Memo), S("InspectedBy", 100),
                       F("IsDeleted", T::Boolean, true, "false"), S("TempSort", 20), F("CheckOut", T::Boolean),
                       F("CustomNumber1", T::Float), F("CustomNumber2", T::Float), F("CustomNumber3", T::Float),
                       S("CustomString1", 50), S("CustomString2", 50), S("CustomString3", 50),
                       F("CustomDate1", T::Date)};
  // Neither PropertyId nor TenantId is indexed, so finding the inspections of a property or tenant
  // has no index to use.
  inspection.Indexes = {Primary("InspectionId")};
  AddTempSortIndexes(inspection);

  TSchemaTable& category = add("InspectionCategory");
  // MasterCategoryId defaults to -1, which matches none of the default MasterCategory rows, whose
  // ids run from 2 to 46.
  category.Fields = {F("InspectionCategoryId", T::AutoInc), F("InspectionId", T::Integer, true),
                     F("MasterCategoryId", T::Integer, true, "-1"), S("CategoryName", 50, true),
                     F("CategoryNotes", T::Memo), F("IsDeleted", T::Boolean, true, "false")};
  // Leads with InspectionId, so the categories of one inspection lie together and in name order.
  // The check items below use the same pattern one level down, with InspectionCategoryId in front.
  category.Indexes = {Primary("InspectionCategoryId"), Ix("Category", "InspectionId;CategoryName", false, true)};

  TSchemaTable& checkItem = add("InspectionCheckItem");
  checkItem.Fields = {F("InspectionCheckItemId", T::AutoInc), F("InspectionCategoryId", T::Integer, true),
                      S("ItemName", 50, true), F("Condition", T::Integer), F("ConditionNotes", T::Memo),
                      F("OwnerNotes", T::Memo), F("IsDeleted", T::Boolean, true, "false")};
  checkItem.Indexes = {Primary("InspectionCheckItemId"),
                       Ix("ByCategory", "InspectionCategoryId;ItemName", false, true)};

  TSchemaTable& photograph = add("InspectionPhotograph");
  // A photograph names its inspection directly and its category separately, and the category
  // defaults to -1. Deleting or moving a category therefore does not cut the link to the
  // inspection. ShowInReport defaults to true, unlike the other Boolean defaults in the layout.
  photograph.Fields = {F("InspectionPhotoId", T::AutoInc), F("InspectionId", T::Integer, true),
                       F("InspectionCategoryId", T::Integer, true, "-1"), F("Photo", T::Blob),
                       F("Thumbnail", T::Blob), F("Caption", T::Memo), F("IsDeleted", T::Boolean, true, "false"),
                       F("ShowInReport", T::Boolean, true, "true")};
  photograph.Indexes = {Primary("InspectionPhotoId"), Ix("ByCategory", "InspectionCategoryId")};

  TSchemaTable& logs = add("Logs");
  TSchemaField logCategory = S("Category", 30);
  // The current layout gives Category 30 characters, while 10 is recorded for the table as first
  // made. It is set by hand because S takes a single size. FieldsAtCreation puts the creation size
  // in its copy, so code that writes this field cannot count on 30 characters in every database.
  logCategory.CreatedSize = 10;
  logs.Fields = {F("LogId", T::AutoInc, true), F("ParentType", T::Integer, true), F("ParentId", T::Integer, true),
                 F("LogTime", T::DateTime, true), F("Log", T::Memo), logCategory};
  // ParentType comes first because ParentId alone is ambiguous: a property and a tenant can have
  // the same id. With LogTime last, the entries of one parent read in time order.
  logs.Indexes = {Primary("LogId"), Ix("Parent", "ParentType;ParentId;LogTime", false, true)};

  TSchemaTable& owner = add("Owner");
  // This text is stored as the new table's description through CreateOptions; it has no part in
  // finding the table.
  owner.Description = "OwnerId";
  owner.Fields = {F("OwnerId", T::AutoInc), S("OwnerName", 100, true), F("Address", T::Memo), S("HomePhone", 20),
                  S("MobilePhone", 20), S("WorkPhone", 20), Aligned(F("Active", T::Boolean))};
  owner.Indexes = {Primary("OwnerId")};

  TSchemaTable& photos = add("Photos");
  photos.Fields = {F("PhotoId", T::AutoInc, true), F("ParentType", T::Integer, true),
                   F("ParentId", T::Integer, true), F("Photo", T::Blob), F("Caption", T::Memo),
                   F("Thumbnail", T::Blob)};
  // Uses the same type and id pair as Logs to name the parent, but has no time after it, so the
  // index gives no order among the photos of one parent.
  photos.Indexes = {Primary("PhotoId"), Ix("Parent", "ParentType;ParentId", false, true)};

  TSchemaTable& property = add("Property");
  property.Description = "Property Details";
  property.Fields = {F("PropertyId", T::AutoInc), S("PropertyName", 50, true), F("Address", T::Memo),
                     F("IsDeleted", T::Boolean, true), F("NoUnits", T::Integer), F("Photo", T::Blob),
                     F("CurrentTenantId", T::Integer), F("Notes", T::Memo), F("Value", T::Currency),
                     F("Mortgage", T::Currency), F("PurchaseDate", T::Date), F("DateSold", T::Date),
                     F("SalePrice", T::Currency), S("TempSort", 20), S("CustomString1", 50), S("CustomString2", 50),
                     S("CustomString3", 50), F("CustomNumber1", T::Float), F("CustomNumber2", T::Float),
                     F("CustomNumber3", T::Float), F("CustomDate1", T::Date), F("Area", T::Float),
                     F("ProRataId", T::Integer), Aligned(F("BankAccountId", T::Integer)),
                     Aligned(F("OwnerId", T::Integer))};
  // Unique over the name together with IsDeleted, ignoring case. A live "Oak House" and a deleted
  // "oak house" can exist side by side, while a second live "OAK HOUSE" is refused. The same holds
  // among deleted properties, so deleting a second one of the same name breaks the rule too.
  property.Indexes = {Primary("PropertyId"), Ix("PropertyName", "PropertyName;IsDeleted", true, true)};
  AddTempSortIndexes(property);

  TSchemaTable& itemCategory = add("PropertyItemCategory");
  itemCategory.Fields = {S("CategoryName", 30, true), F("PiCategoryId", T::AutoInc), F("MasterCategoryId", T::Integer),
                         F("CategoryType", T::Integer), F("PropertyId", T::Integer, true),
                         F("IsDeleted", T::Boolean, true, "false")};
  // The primary index starts with the name, not the id; PiCategoryId behind it makes rows of the
  // same name distinct. A search by PiCategoryId alone therefore cannot use it.
  itemCategory.Indexes = {Primary("CategoryName;PiCategoryId", true), Ix("CategoryName", "CategoryName", false, true)};

  TSchemaTable& proRataExpenses = add("ProRataExpenses");
  // Both amounts default to 0, but Actual is not required and can still be null, so sums over it
  // have to allow for that.
  proRataExpenses.Fields = {F("PrExpenseId", T::AutoInc, true), F("ProRataId", T::Integer, true),
                            S("Name", 30, true), F("Expected", T::Currency, true, "0"),
                            F("Actual", T::Currency, false, "0")};
  proRataExpenses.Indexes = {Primary("PrExpenseId"), Ix("ByName", "Name", false, true), Ix("ByPrId", "ProRataId")};

  TSchemaTable& recurring = add("Recurring");
  // BankAccountId is a string of ten characters here, though Expense, Income, Property, Tenant and
  // BankItems hold it as an Integer. Comparing or copying it between those tables needs a
  // conversion.
  recurring.Fields = {F("RecurID", T::AutoInc), F("PropertyId", T::Integer, true), F("TenantId", T::Integer, true),
                      F("ParentType", T::Integer, true), F("CategoryId", T::Integer, true),
                      F("Active", T::Boolean, true), F("StartTime", T::DateTime, true), F("MarkPaid", T::Boolean),
                      F("Recurrency", T::Memo, true), S("Reference", 30), F("Notes", T::Memo),
                      F("Amount", T::Currency, true), F("MinTime", T::DateTime), F("MaxTime", T::DateTime),
                      F("NextDue", T::DateTime), S("Description", 200), S("Payee", 100),
                      Aligned(S("BankAccountId", 10))};
  // RecordID is not one of the fields listed above. The key is thus not RecurID, and no index here
  // enforces that RecurID is unique.
  recurring.Indexes = {Primary("RecordID")};

  TSchemaTable& rentRate = add("RentRate");
  rentRate.Fields = {F("RentRateId", T::AutoInc, true), F("TenantId", T::Integer, true),
                     F("FromDate", T::Date, true), F("Rent", T::Currency, true), F("RentReview", T::Date),
                     F("Notes", T::Memo), F("RentPeriod", T::Integer, true, "1"), Aligned(F("UntilDate", T::Date))};
  // A tenant can have one rate per starting date; a second row for the same tenant and FromDate is
  // refused. Reading the index for a tenant gives the rates in date order.
  rentRate.Indexes = {Primary("RentRateId"), Ix("ByTenant", "TenantId;FromDate", true)};

  TSchemaTable& summary = add("Summary");
  summary.Fields = {F("SummaryId", T::AutoInc, true), F("ParentId", T::Integer, true),
                    F("ParentType", T::Integer, true), F("SummaryType", T::Integer, true),
                    F("AmountExpected", T::Currency, false, "0"), F("AmountActual", T::Currency, false, "0"),
                    F("PeriodFor", T::DateTime)};
  // One row is allowed for each parent, parent type and summary type. PeriodFor is outside the
  // key, so totals for a second period cannot be a second row but must replace the first.
  summary.Indexes = {Primary("SummaryId"), Ix("ByParentAndType", "ParentId;ParentType;SummaryType", true)};

  TSchemaTable& tenant = add("Tenant");
  // TempSort has 15 characters here against 20 in Expense, Income, Inspection and Property, so a
  // sort text built for those may not fit. The last five fields are aligned ones and are absent
  // from a table as first created.
  tenant.Fields = {F("TenantId", T::AutoInc), F("PropertyId", T::Integer, true), S("Unit", 50),
                   F("IsDeleted", T::Boolean, true), S("TenantName", 100, true), S("Email", 150),
                   S("MobilePhone", 20), S("HomePhone", 20), S("WorkPhone", 20), F("ContactAddress", T::Memo),
                   F("TenancyStart", T::Date, true), F("TenancyEnd", T::Date), F("Deposit", T::Currency),
                   F("DepositReturned", T::Currency), F("DepositReturnedDate", T::Date),
                   F("CurrentRent", T::Currency, true), F("RentPeriod", T::Integer, true), F("RentStartDate", T::Date),
                   F("Notes", T::Memo), F("NextRentDue", T::Date), F("ReferenceDetails", T::Memo),
                   F("AdvancePayments", T::Integer, true, "1"), S("LastName", 50), S("FirstName", 50), S("Title", 10),
                   F("TempRentDate", T::Date), F("Active", T::Boolean), S("TempSort", 15), S("Company", 50),
                   S("CustomString1", 50), S("CustomString2", 50), S("CustomString3", 50),
                   F("CustomNumber1", T::Float), F("CustomNumber2", T::Float), F("CustomNumber3", T::Float),
                   F("CustomDate1", T::Date), Aligned(F("BankAccountId", T::Integer)),
                   Aligned(F("RentEndDate", T::Date)), Aligned(F("MovedIn", T::Date)), Aligned(F("MovedOut", T::Date)),
                   Aligned(F("UnitId", T::Integer))};
  tenant.Indexes = {Primary("RecordID"), Ix("PersonName", "TenantName", false, true, true),
                    Ix("PropertyId", "PropertyId;TenantName", false, true, true)};
  // The pair is pushed before the TenantId index, giving it the positions 3 and 4 and leaving
  // TenantId at 5.
  AddTempSortIndexes(tenant);
  // Every statement finds a tenant by its id, which the primary index (RecordID) does not hold. Not
  // unique, so that a database that holds a duplicate id still opens; last, so that the indexes
  // before it keep their numbers in the table's index file.
  tenant.Indexes.push_back(Ix("TenantId", "TenantId"));
  return list;
}

// TypeCodeDescription rows: TcdId, Type, Code, Description, Further; FurtherFloat is 0 in all.
struct TCodeRow {
  // Numbers are kept as text because the rows travel as optional strings; SetValue parses them by
  // the type of the target field.
  const char* Id;
  const char* Type;
  const char* Code;
  const char* Description;
  const char* Further;  // nullptr for null
};

// Type and Code together must be unique, as the TypeCode index demands, and so must the ids, which
// are neither in order nor without gaps. Texts must fit their fields: Type has 5 characters,
// Description 30 and Further 10, which "Deductible" fills exactly. The digit of a CTGY type is the
// Code of a TBCAT row, so CTGY2 goes with 2, Income, and CTGY8 with 8, Notes.
constexpr TCodeRow CodeRows[] = {
    {"1", "0", "-1", "Master Category List", nullptr},
    {"2", "CLIST", "0", "General Room", nullptr}, {"3", "CLIST", "1", "Kitchen", nullptr},
    {"4", "CLIST", "2", "Bedroom", nullptr}, {"5", "CLIST", "3", "Bathroom", nullptr},
    {"6", "CLIST", "4", "Laundry", nullptr}, {"7", "CLIST", "5", "Exterior", nullptr},
    {"11", "CLIST", "10", "Dimensions", nullptr},
    {"9", "RENTP", "1", "Weekly", nullptr}, {"10", "RENTP", "-1", "Monthly", nullptr},
    {"12", "RENTP", "2", "2 weekly", nullptr}, {"13", "RENTP", "-3", "Quarterly", nullptr},
    {"41", "RENTP", "-12", "Yearly", nullptr}, {"43", "RENTP", "4", "4 weekly", nullptr},
    {"279", "RENTP", "-6", "Six monthly", nullptr}, {"280", "RENTP", "-4", "Four monthly", nullptr},
    {"15", "TITLE", "0", "Mr", nullptr}, {"16", "TITLE", "1", "Mrs", nullptr},
    {"17", "TITLE", "2", "Miss", nullptr}, {"18", "TITLE", "3", "Ms", nullptr},
    {"44", "CTGY4", "-1", "Contact Categories", nullptr}, {"45", "CTGY4", "0", "Other", nullptr},
    {"46", "CTGY4", "1", "Maintenance", nullptr}, {"47", "CTGY4", "2", "Insurance", nullptr},
    {"48", "CTGY4", "3", "Personal", nullptr}, {"49", "CTGY4", "4", "Referee", nullptr},
    {"50", "CTGY4", "5", "Legal", nullptr}, {"98", "CTGY4", "8", "Medical", nullptr},
    // A descriptive word where sample data had left a person's name.
    {"100", "CTGY4", "10", "Family", nullptr},
    {"52", "TABLE", "0", "Property", nullptr}, {"53", "TABLE", "1", "Tenant", nullptr},
    {"54", "TABLE", "2", "Income", nullptr}, {"55", "TABLE", "3", "Expense", nullptr},
    {"56", "TABLE", "4", "Contact", nullptr}, {"57", "TABLE", "5", "Inspection", nullptr},
    {"58", "TABLE", "6", "Recycle", nullptr}, {"59", "TABLE", "7", "Planner", nullptr},
    {"60", "TBCAT", "2", "Income", "Taxable"}, {"61", "TBCAT", "3", "Expense", "Deductible"},
    {"62", "TBCAT", "4", "Contact", nullptr}, {"101", "TBCAT", "8", "Notes", nullptr},
    {"63", "CTGY2", "3", "Dividends", "True"}, {"64", "CTGY2", "2", "Interest", "True"},
    {"65", "CTGY2", "1", "Late fees", "True"}, {"66", "CTGY2", "4", "Ordinary Income", "True"},
    {"67", "CTGY2", "0", "Other", "True"}, {"68", "CTGY2", "6", "Rent", "True"},
    {"69", "CTGY2", "5", "Royalties", "True"},
    {"70", "CTGY3", "1", "Advertising", "True"}, {"71", "CTGY3", "2", "Auto and travel", "True"},
    {"72", "CTGY3", "3", "Cleaning and maintenance", "True"}, {"73", "CTGY3", "4", "Commissions", "True"},
    {"74", "CTGY3", "5", "Contributions", "True"}, {"75", "CTGY3", "6", "Delivery Exp.", "True"},
    {"76", "CTGY3", "7", "Entertainment", "True"}, {"77", "CTGY3", "8", "Fixed Assets", "False"},
    {"78", "CTGY3", "9", "Insurance", "True"}, {"79", "CTGY3", "10", "Interest", "True"},
    {"80", "CTGY3", "11", "Legal and professional fees", "True"}, {"81", "CTGY3", "12", "Licenses", "True"},
    {"82", "CTGY3", "13", "Management fees", "True"}, {"83", "CTGY3", "14", "Merchandise & Materials", "True"},
    {"84", "CTGY3", "15", "Mortgage interests", "True"}, {"85", "CTGY3", "16", "Mortgage payment", "False"},
    {"86", "CTGY3", "17", "Other interest", "True"}, {"87", "CTGY3", "18", "Other (Non deductible)", "False"},
    {"88", "CTGY3", "19", "Personal Expenses", "False"}, {"89", "CTGY3", "20", "Rent", "True"},
    {"90", "CTGY3", "21", "Repairs", "True"}, {"91", "CTGY3", "22", "Supplies", "True"},
    {"92", "CTGY3", "23", "Taxes", "False"}, {"93", "CTGY3", "24", "Utilities", "True"},
    {"94", "CTGY3", "25", "Wages & Commissions", "True"}, {"95", "CTGY3", "26", "Travel", "True"},
    {"96", "CTGY3", "27", "Maintenance", "True"}, {"97", "CTGY3", "0", "Other (Deductible)", "True"},
    {"102", "CTGY8", "0", "Other", nullptr}, {"103", "CTGY8", "1", "Maintenance", nullptr},
    {"104", "CTGY8", "2", "Insurance", nullptr},
    {"277", "UDATA", "0", "2012-1-1", nullptr}, {"278", "UDATA", "1", "2011-12-1", nullptr},
    {"281", "BANKA", "0", "Default", "True"}, {"282", "BANKA", "-1", "(None)", "True"},
    {"286", "BANKA", "-2", "(From Property)", nullptr}, {"287", "BANKA", "-3", "(From Tenant)", nullptr},
};

// MasterCategory rows: id, type, name, checklist category.
struct TMasterCategoryRow {
  const char* Id;
  const char* Type;
  const char* Name;
  // Holds the Code of a CLIST row above: "Kitchen" has 1, the bedrooms 2, and the rows of type 2
  // have 10, Dimensions.
  const char* Checklist;
};
// A name may occur under several types, as "Bathroom 1" does with id 16 for type 0 and id 29 for
// type 2, so a row is identified by its id or by type and name, not by name alone. Default assets
// refer to ids 24 and 25, which must therefore keep their meaning.
constexpr TMasterCategoryRow MasterCategoryRows[] = {
    {"2", "0", "Bedroom 1", "2"}, {"3", "0", "Bedroom 2", "2"}, {"4", "0", "Bedroom 3", "2"},
    {"5", "0", "Bedroom 4", "2"}, {"6", "0", "Bedroom 5", "2"}, {"7", "0", "Bedroom 6", "2"},
    {"8", "0", "Dining Room", "0"}, {"9", "0", "Hallway", "0"}, {"10", "0", "Kitchen", "1"},
    {"11", "0", "Laundry", "4"}, {"12", "0", "Library", "0"}, {"13", "0", "Lounge", "0"},
    {"14", "0", "Study/Office", "0"}, {"15", "0", "Toilet", "0"}, {"16", "0", "Bathroom 1", "3"},
    {"17", "0", "Gararge", "0"}, {"22", "0", "Bathroom 2", "3"}, {"23", "0", "Exterior", "5"},
    {"24", "1", "Whiteware", "0"}, {"25", "1", "Furnishings", "0"}, {"26", "1", "Property", "0"},
    {"29", "2", "Bathroom 1", "10"}, {"30", "2", "Bathroom 2", "10"}, {"31", "2", "Bedroom 1", "10"},
    {"32", "2", "Bedroom 2", "10"}, {"33", "2", "Bedroom 3", "10"}, {"34", "2", "Bedroom 4", "10"},
    {"35", "2", "Bedroom 5", "10"}, {"36", "2", "Bedroom 6", "10"}, {"37", "2", "Dining Room", "10"},
    {"39", "2", "Gararge", "10"}, {"40", "2", "Hallway", "10"}, {"41", "2", "Kitchen", "10"},
    {"42", "2", "Laundry", "10"}, {"43", "2", "Library", "10"}, {"44", "2", "Lounge", "10"},
    {"45", "2", "Study/Office", "10"}, {"46", "2", "Toilet", "10"},
};

// MasterCheckItem rows: id, checklist category, name.
struct TCheckItemRow {
  const char* Id;
  // The same code as the Checklist of a master category, and the link between the two lists.
  const char* Checklist;
  const char* Name;
};
// A category reaches its items through the checklist code: "Laundry", with checklist 4, gets
// "Ceiling" to "Clothes Drier", ids 54 to 67 with gaps. Categories that share a code share the
// items, so changing an item of checklist 2 affects all six bedrooms of type 0.
constexpr TCheckItemRow CheckItemRows[] = {
    {"1", "0", "Ceiling"}, {"2", "0", "Windows"}, {"3", "0", "Curtains"}, {"4", "0", "Walls"},
    {"5", "0", "Light fittings"}, {"6", "0", "Fireplace"}, {"7", "0", "Heater"}, {"8", "0", "Cupboards"},
    {"9", "0", "Doors"}, {"10", "0", "Floor"}, {"23", "0", "Fixtures & Fittings"}, {"74", "0", "Smoke Detector"},
    {"11", "1", "Ceiling"}, {"12", "1", "Windows"}, {"13", "1", "Curtains"}, {"14", "1", "Walls"},
    {"15", "1", "Light Fittings"}, {"16", "1", "Cupboards"}, {"17", "1", "Doors"}, {"18", "1", "Stove"},
    {"19", "1", "Microwave"}, {"20", "1", "Dishwasher"}, {"21", "1", "Stove/Oven"}, {"22", "1", "Rangehood"},
    {"24", "1", "Sink/Bench"},
    {"25", "2", "Ceiling"}, {"26", "2", "Windows"}, {"27", "2", "Curtains"}, {"28", "2", "Walls"},
    {"29", "2", "Light Fittings"}, {"31", "2", "Doors"}, {"38", "2", "Wardrobe"},
    {"39", "3", "Ceiling"}, {"40", "3", "Windows"}, {"41", "3", "Curtains"}, {"42", "3", "Walls"},
    {"43", "3", "Light fittings"}, {"45", "3", "Heater"}, {"46", "3", "Cupboards"}, {"47", "3", "Doors"},
    {"48", "3", "Floor"}, {"49", "3", "Fixtures & Fittings"}, {"50", "3", "Bath"}, {"51", "3", "Shower"},
    {"52", "3", "Toilet"}, {"53", "3", "Basin/Vanity"},
    {"54", "4", "Ceiling"}, {"55", "4", "Windows"}, {"56", "4", "Curtains"}, {"57", "4", "Walls"},
    {"58", "4", "Light fittings"}, {"61", "4", "Cupboards"}, {"62", "4", "Doors"}, {"63", "4", "Floor"},
    {"64", "4", "Fixtures & Fittings"}, {"65", "4", "Washing machine"}, {"66", "4", "Wash tub"},
    {"67", "4", "Clothes Drier"},
    {"68", "5", "Lawn"}, {"69", "5", "Garden"}, {"70", "5", "Fence"}, {"71", "5", "Gates"}, {"72", "5", "Walls"},
    {"73", "5", "Roof"},
    {"75", "10", "Floor"}, {"76", "10", "Windows"}, {"77", "10", "Walls"}, {"78", "10", "Rugs"},
};

// Describes the lookup tables, most with default rows. Values in a row are matched to RowFields by
// position, so a change in one needs the same change in the other.
std::vector<TSchemaTable> LookupTableList() {
  std::vector<TSchemaTable> list;
  // The last AutoInc value is given by hand and not worked out from the rows. Keep it at or above
  // the highest default id, as new rows could otherwise be given ids already taken;
  // TypeCodeDescription has 290 with a highest id of 287. As in the main list, the returned
  // reference lasts until the next call.
  auto add = [&](const char* name, int32_t lastAutoInc) -> TSchemaTable& {
    list.push_back(TSchemaTable{.Name = name, .Group = TTableGroup::Lookup, .LastAutoIncValue = lastAutoInc});
    return list.back();
  };

  // No default rows: the rows that used to be here were sample entries on accounts 2, 3 and 6,
  // which a new database lacks and which the user's own new accounts would take over.
  TSchemaTable& bankItems = add("BankItems", 4);
  bankItems.Fields = {F("ItemId", T::AutoInc, true), F("BankAccountId", T::Integer, true), S("Payee", 100),
                      F("Payment", T::Currency), F("Deposit", T::Currency), S("Reference", 50),
                      F("ItemDate", T::Date, true), F("IsDeleted", T::Boolean, true, "False"),
                      Aligned(F("Description", T::Memo))};
  // Keyed on RecordID and not on ItemId, and with no index on BankAccountId, so picking out the
  // items of one account has no index to use.
  bankItems.Indexes = {Primary("RecordID")};

  TSchemaTable& customFees = add("CustomFees", 3);
  customFees.Fields = {F("FeeId", T::AutoInc, true), F("PropertyId", T::Integer, true), S("FeeName", 20, true),
                       F("Fee", T::Currency, true), F("CategoryId", T::Integer)};
  customFees.Indexes = {Primary("RecordID"), Ix("PropertyAndName", "PropertyId;FeeName", false, true)};
  customFees.RowFields = {"FeeId", "PropertyId", "FeeName", "Fee", "CategoryId"};
  // FeeId is written explicitly although it is an AutoInc field, which gives the rows the same ids
  // in every new database. The fee "25" is parsed as a number without the process locale.
  customFees.Rows = {{V("1"), V("0"), V("Insufficient funds"), V("25"), V("0")},
                     {V("2"), V("0"), V("Credit check"), V("45"), V("0")}};

  TSchemaTable& lateFees = add("LateFees", 0);
  lateFees.Fields = {F("PropertyId", T::Integer, true), F("FeeType1", T::Integer), F("FeeAmount1", T::Float),
                     F("FeeDays1", T::Integer), F("FeeType2", T::Integer), F("FeeAmount2", T::Float),
                     F("FeeDays2", T::Integer), F("FeeType3", T::Integer), F("FeeAmount3", T::Float),
                     F("FeeDays3", T::Integer)};
  // There is no AutoInc field here; PropertyId itself is the key, so a property has at most one
  // row, which holds three groups of type, amount and days side by side.
  lateFees.Indexes = {Primary("PropertyId")};
  lateFees.RowFields = {"PropertyId", "FeeType1", "FeeAmount1", "FeeDays1", "FeeType2",
                        "FeeAmount2", "FeeDays2", "FeeType3", "FeeAmount3", "FeeDays3"};
  // Read by position this is property 0 with type 1, amount 25 and days 1, then type 2, amount 5
  // and days 2, then type 0, amount 5 and days 25.
  lateFees.Rows = {{V("0"), V("1"), V("25"), V("1"), V("2"), V("5"), V("2"), V("0"), V("5"), V("25")}};

  TSchemaTable& masterAsset = add("MasterAsset", 8);
  masterAsset.Fields = {F("AssetId", T::AutoInc), S("AssetName", 30, true), F("MasterCategoryId", T::Integer, true),
                        F("Depreciable", T::Boolean, false, "false"), F("IsDeleted", T::Boolean, false, "false")};
  // Unique within a category and case-sensitive, so a default asset added below must not repeat a
  // name under the same category id.
  masterAsset.Indexes = {Primary("AssetId"), Ix("CategoryAndname", "MasterCategoryId;AssetName", true)};
  masterAsset.RowFields = {"AssetId", "AssetName", "MasterCategoryId", "Depreciable", "IsDeleted"};
  // The third value is the id of a MasterCategory row: 24 is "Whiteware" and 25 is "Furnishings".
  const char* assets[][3] = {{"1", "Refrigerator", "24"}, {"2", "Stove/Oven", "24"}, {"3", "Carpet", "25"},
                             {"4", "Washing machine", "24"}, {"5", "Dishwasher", "24"},
                             {"6", "Clothes Drier", "24"}, {"7", "Drapes", "25"}};
  for (const auto& a : assets) masterAsset.Rows.push_back({V(a[0]), V(a[1]), V(a[2]), V("False"), V("False")});

  TSchemaTable& masterCategory = add("MasterCategory", 47);
  masterCategory.Fields = {F("MasterCategoryId", T::AutoInc), F("CategoryType", T::Integer, true, "0"),
                           S("CategoryName", 35, true), F("IsDeleted", T::Boolean, true, "false"),
                           F("ChecklistCategory", T::Integer, true, "0")};
  // Must stay without the unique flag, because the default rows repeat names between types.
  masterCategory.Indexes = {Primary("MasterCategoryId"), Ix("ByName", "CategoryName", false, true)};
  masterCategory.RowFields = {"MasterCategoryId", "CategoryType", "CategoryName", "IsDeleted", "ChecklistCategory"};
  for (const auto& r : MasterCategoryRows)
    masterCategory.Rows.push_back({V(r.Id), V(r.Type), V(r.Name), V("False"), V(r.Checklist)});

  // The 78 equals the highest id in CheckItemRows, so a default item added with id 79 needs this
  // number raised as well.
  TSchemaTable& checkItem = add("MasterCheckItem", 78);
  checkItem.Fields = {F("CheckItemId", T::AutoInc), F("CheckListCategory", T::Integer, true, "0"),
                      S("ItemName", 50, true), F("IsDeleted", T::Boolean, true, "false")};
  checkItem.Indexes = {Primary("CheckItemId"), Ix("CategoryAndName", "CheckListCategory;ItemName", false, true)};
  checkItem.RowFields = {"CheckItemId", "CheckListCategory", "ItemName", "IsDeleted"};
  for (const auto& r : CheckItemRows) checkItem.Rows.push_back({V(r.Id), V(r.Checklist), V(r.Name), V("False")});

  TSchemaTable& groups = add("ProRataGroups", 2);
  // Name has just 10 characters; "Default" takes 7 of them.
  groups.Fields = {F("ProRataId", T::AutoInc, true), S("Name", 10, true), S("Invoice", 30, true)};
  groups.Indexes = {Primary("RecordID")};
  groups.RowFields = {"ProRataId", "Name", "Invoice"};
  groups.Rows = {{V("1"), V("Default"), V("Pro Rata")}};

  TSchemaTable& codes = add("TypeCodeDescription", 290);
  codes.Fields = {F("TcdId", T::AutoInc), S("Type", 5, true), F("Code", T::Integer, true),
                  S("Description", 30, true), S("Further", 10), F("FurtherFloat", T::Float, false, "0")};
  // TypeCode serves the search for one code of a type and refuses a second row for the same pair.
  // TypeDescription lists the codes of a type by their text and allows repeats.
  codes.Indexes = {Primary("TcdId"), Ix("TypeCode", "Type;Code", true, true),
                   Ix("TypeDescription", "Type;Description", false, true, true)};
  codes.RowFields = {"TcdId", "Type", "Code", "Description", "Further", "FurtherFloat"};
  // A null Further must become Null before V is reached, since V cannot take a null pointer.
  // FurtherFloat is the same "0" for each row.
  for (const auto& r : CodeRows)
    codes.Rows.push_back({V(r.Id), V(r.Type), V(r.Code), V(r.Description), r.Further ? V(r.Further) : Null, V("0")});

  TSchemaTable& partial = add("PartialPayments", 0);
  // No RowFields and no Rows are set, so AppendDefaultRows returns before it opens the table. The
  // two aligned fields are required ones, and Updates brings the default 1 with it.
  partial.Fields = {F("PartialId", T::AutoInc, true), F("IncomeDueId", T::Integer, true),
                    F("IncomePaidId", T::Integer, true), F("PartialPayment", T::Currency, true),
                    Aligned(F("IsDeleted", T::Boolean, true)), Aligned(F("Updates", T::Integer, true, "1"))};
  partial.Indexes = {Primary("RecordID"), Ix("ByIncomeDue", "IncomeDueId"), Ix("ByIncomePaid", "IncomePaidId")};
  return list;
}

// The group Upgrade keeps this table out of MainTables and LookupTables, yet Tables, FindTable and
// Table do return it. Code that walks the whole layout will therefore meet a table that a newly
// created database need not have.
TSchemaTable UnitsTable() {
  TSchemaTable units{.Name = "Units", .Group = TTableGroup::Upgrade};
  units.Fields = {F("UnitId", T::AutoInc), F("PropertyId", T::Integer, true), S("Name", 20, true),
                  S("Description", 100), F("Rent", T::Currency), F("RentPeriod", T::Integer)};
  // A unit name is unique within its property, ignoring case: two properties can each have a "Flat
  // 1", but one property cannot have both "Flat 1" and "FLAT 1". ByName spans properties and so
  // must allow repeats.
  units.Indexes = {Primary("UnitId", true), Ix("ByProperty", "PropertyId;Name", true, true),
                   Ix("ByName", "Name", false, true)};
  return units;
}

// Compares byte by byte after the length check, which also keeps b[i] in range. The casts are
// needed because tolower is undefined for a negative char.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Gives the name in lower case with no extension, so "TypeCodeDescription" becomes
// "typecodedescription". This is the form CreateTables hands to the component.
std::string TSchemaTable::FileName() const {
  std::string name = Name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Ignores case and returns null when there is no such field. The pointer leads into this table's
// Fields, so it lasts as long as the table and its list stay unchanged.
const TSchemaField* TSchemaTable::FindField(const std::string& name) const {
  for (const TSchemaField& field : Fields)
    if (SameName(field.Name, name)) return &field;
  return nullptr;
}

// Works on copies, so setting the creation size does not alter the shared description. The order
// of the remaining fields is kept.
std::vector<TSchemaField> TSchemaTable::FieldsAtCreation() const {
  std::vector<TSchemaField> result;
  for (const TSchemaField& field : Fields)
    if (!field.AddedByAlignment) {
      result.push_back(field);
      result.back().Size = field.SizeAtCreation();
    }
  return result;
}

// Built on the first call and constant from then on; C++ guarantees that threads calling at the
// same time see it built once. Because the list never changes afterwards, pointers to its tables
// stay valid until the program ends. Main tables come first, then the lookup tables, then Units.
const std::vector<TSchemaTable>& Tables() {
  static const std::vector<TSchemaTable> tables = [] {
    std::vector<TSchemaTable> all = MainTableList();
    for (TSchemaTable& table : LookupTableList()) all.push_back(std::move(table));
    all.push_back(UnitsTable());
    return all;
  }();
  return tables;
}

// Ignores case and returns null for an unknown name; use it where a missing table is an expected
// answer. Table below is for names that must exist and raises instead.
const TSchemaTable* FindTable(const std::string& name) {
  for (const TSchemaTable& table : Tables())
    if (SameName(table.Name, name)) return &table;
  return nullptr;
}

const TSchemaTable& Table(const std::string& name) {
  const TSchemaTable* table = FindTable(name);
  if (table == nullptr) throw std::out_of_range("No table " + name + " in the database layout");
  return *table;
}

namespace {
// Returns pointers into the shared list in its order, which is what fixes the order of table
// creation.
std::vector<const TSchemaTable*> TablesOf(TTableGroup group) {
  std::vector<const TSchemaTable*> result;
  for (const TSchemaTable& table : Tables())
    if (table.Group == group) result.push_back(&table);
  return result;
}

// Reads exactly three groups of digits with "/" between them, with no locale, spaces or signs
// allowed. For "31/12/2011" the parts become 31, 12 and 2011. Years are taken as written, so
// "1/2/12" means the year 12. The three results have a meaning only if the call returns normally.
void ParseDayMonthYear(const std::string& text, int& day, int& month, int& year) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t digits = 0;
  for (char c : text) {
    // A slash must follow a digit and there can be two at most, so "1//2012" and "1/2/2012/3"
    // raise. The limit also keeps count within the three parts.
    if (c == '/' && digits > 0 && count < 2) {
      ++count;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 4) {
      // At most four digits enter a part, so it cannot exceed 9999 and the sum cannot overflow. A
      // fifth digit raises.
      parts[count] = parts[count] * 10 + (c - '0');
      ++digits;
    } else {
      throw std::invalid_argument("Invalid day/month/year date '" + text + "'");
    }
  }
  // Catches text that ends too early: "1/2" has one slash, and "1/2/" has two but no digit after
  // the last. An empty text fails here as well.
  if (count != 2 || digits == 0) throw std::invalid_argument("Invalid day/month/year date '" + text + "'");
  day = parts[0];
  month = parts[1];
  year = parts[2];
  tvds::TDateTime value;
  // The loop checks the form alone; this refuses dates that do not exist, such as 31/2/2012.
  if (!tvds::TryEncodeDate(year, month, day, value))
    throw std::invalid_argument("Invalid day/month/year date '" + text + "'");
}
}  // namespace

std::vector<const TSchemaTable*> MainTables() { return TablesOf(TTableGroup::Main); }
std::vector<const TSchemaTable*> LookupTables() { return TablesOf(TTableGroup::Lookup); }

// Pads with zeros, so "1/12/2011" becomes "2011-12-01", a form that sorts by date as plain text.
// The checked parts give ten characters, which fit the buffer with the closing zero.
std::string DayMonthYearToIsoDate(const std::string& text) {
  int day, month, year;
  ParseDayMonthYear(text, day, month, year);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

// Gives the date as a number with no time of day, the form SetValue stores in Date and DateTime
// fields. Bad text raises in the parser, before anything is encoded here.
double DayMonthYearToDateValue(const std::string& text) {
  int day, month, year;
  ParseDayMonthYear(text, day, month, year);
  return tvds::EncodeDate(year, month, day);
}

}  // namespace tvschema
