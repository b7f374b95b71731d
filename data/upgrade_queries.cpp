/*
 * Builds the SQL that brings an older database up to date, as lists of statements kept under
 * names. The first call of UpgradeQuery runs BuildQueries, which fills one static map; later calls
 * look names up in it. Some statements are literal text, while table creations, index creations
 * and default rows are generated from the schema description, so a change of the description also
 * changes what those steps run. VersionStepQueries turns a step number into names, in running
 * order, and each name is a key for UpgradeQuery.
 */
#include "data/upgrade_queries.h"

#include <map>
#include <stdexcept>

#include "data/schema/schema.h"
#include "data/schema/schema_sql.h"

namespace tvdata {

namespace {

using tvschema::CreateIndexSql;
using tvschema::CreateTableAndIndexesSql;
using tvschema::SqlText;
using tvschema::Table;
using tvschema::TCreateTableText;
using tvschema::TSchemaTable;

void Append(std::vector<std::string>& to, const std::vector<std::string>& statements) {
  to.insert(to.end(), statements.begin(), statements.end());
}

// INSERT of a default row of the description, its fields named.
std::string InsertRowSql(const TSchemaTable& table, const tvschema::TSchemaRow& row) {
  std::string fields, values;
  // Value i of row belongs to name i of RowFields, so a row must hold at least as many values as
  // there are names. FindField is dereferenced at once, which requires each of these names to be a
  // field of the table.
  for (size_t i = 0; i < table.RowFields.size(); ++i) {
    const tvschema::TSchemaField& field = *table.FindField(table.RowFields[i]);
    if (i > 0) fields += ", ", values += ", ";
    fields += tvschema::SqlColumnName(field.Name);
    if (!row[i]) {
      values += "NULL";
    } else if (field.Type == tvschema::TSchemaType::String || field.Type == tvschema::TSchemaType::Memo) {
      values += SqlText(*row[i]);
    } else if (field.Type == tvschema::TSchemaType::Date) {
      values += SqlText(tvschema::DayMonthYearToIsoDate(*row[i]));
    } else if (field.Type == tvschema::TSchemaType::Boolean) {
      values += *row[i] == "True" || *row[i] == "true" ? "TRUE" : "FALSE";
    } else {
      // The remaining types go in unquoted, so their text must already be a valid SQL literal.
      values += *row[i];
    }
  }
  return "INSERT INTO " + table.Name + " (" + fields + ") VALUES (" + values + ")";
}

// The TypeCodeDescription rows whose TcdId lies in [from, to].
std::vector<std::string> CodeRowInserts(int from, int to) {
  const TSchemaTable& codes = Table("TypeCodeDescription");
  std::vector<std::string> statements;
  for (const tvschema::TSchemaRow& row : codes.Rows) {
    // The id is the first value of the row, which must be present; std::stoi throws if it does not
    // start with a number.
    const int id = std::stoi(*row[0]);
    if (id >= from && id <= to) statements.push_back(InsertRowSql(codes, row));
  }
  return statements;
}

// A name that the description lacks throws while BuildQueries is filling the map, so it shows at
// the first UpgradeQuery call whatever query was asked for.
std::string IndexSql(const char* tableName, const char* indexName) {
  const TSchemaTable& table = Table(tableName);
  for (const tvschema::TSchemaIndex& index : table.Indexes)
    if (index.Name == indexName) return CreateIndexSql(table, index);
  throw std::out_of_range(std::string("No index ") + indexName + " of " + tableName);
}

std::vector<std::string> CreateSql(const char* tableName, TCreateTableText options = {}) {
  return CreateTableAndIndexesSql(Table(tableName), options);
}

std::vector<std::string> MakeIndexes() {
  std::vector<std::string> statements;
  for (const TSchemaTable& table : tvschema::Tables()) {
    // These four tables have creation queries of their own through CreateSql, which covers their
    // indexes too, so the rebuild leaves them out.
    if (table.Name == "ProRataExpenses" || table.Name == "ProRataGroups" || table.Name == "PartialPayments" ||
        table.Name == "Units")
      continue;
    // The index is copied by value because setting Unique below must not alter the shared
    // description, from which IndexSql takes TypeDescription unchanged for steps 11 and 20.
    for (tvschema::TSchemaIndex index : table.Indexes) {
      if (index.Primary) continue;
      if (index.Name == "TypeDescription") index.Unique = true;
      statements.push_back(CreateIndexSql(table, index));
    }
  }
  return statements;
}

std::map<std::string, std::vector<std::string>> BuildQueries() {
  std::map<std::string, std::vector<std::string>> q;
  q["sqlVersion3"] = {"update Income set Category = 'Rent'"};
  q["sqlVersion5"] = {
      "INSERT INTO property FIELDS (PropertyId, PropertyName, Address, IsDeleted, CurrentTenantId) VALUES "
      "(0, '<Not Property Related>', Null, False, 0)",
      "INSERT INTO tenant Fields (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, CurrentRent, "
      "RentPeriod, AdvancePayments) VALUES (0 , 0 , '0' , False , '<Not Tenant Related>', '2000-01-01', 0 , 1, "
      "1 )"};
  q["sqlVersion6"] = {"INSERT INTO typecodedescription (Type, Code, Description) VALUES ('RENTP', -12, 'Yearly')"};
  q["sqlVersion9"] = {"INSERT INTO typecodedescription (Type, Code, Description) VALUES ('RENTP', 4, '4 weekly')"};
  // :Date is a parameter that the caller has to bind. A tenancy ending on that very date is not
  // later than it and so is not made active here.
  q["sqlVersion11a"] = {"update Tenant Set Active = True where TenancyEnd is null or TenancyEnd > :Date"};
  q["sqlVersion11b"] = {"update Tenant Set Active = False where Active is null"};

  // References into a std::map stay valid while other keys are added, which is what lets v11c,
  // v11d and v25 be filled in place.
  std::vector<std::string>& v11c = q["sqlVersion11c"];
  Append(v11c, CreateSql("Contact"));
  Append(v11c, CreateSql("Logs", {.Sizes = {{"Category", 10}}}));
  Append(v11c, CreateSql("Photos"));
  Append(v11c, CreateSql("CustomFees", {.LastAutoIncValue = Table("CustomFees").LastAutoIncValue}));
  for (const tvschema::TSchemaRow& row : Table("CustomFees").Rows)
    v11c.push_back(InsertRowSql(Table("CustomFees"), row));
  Append(v11c, CreateSql("LateFees"));
  // Adds one row for property 0 unless LateFees has it already; the grouping folds several codes
  // of 0 into one. Matched to the columns, the values are type 1, amount 25, days 5, then type 1,
  // amount 15, days 15, then type 0, amount 5, days 25.
  v11c.push_back(
      "insert into LateFees (PropertyId, FeeType1, FeeAmount1, FeeDays1, FeeType2, FeeAmount2, FeeDays2, "
      "FeeType3, FeeAmount3, FeeDays3) select Code, 1, 25, 5, 1, 15, 15, 0, 5, 25 from TypecodeDescription left "
      "outer join LateFees on TypecodeDescription.code = LateFees.PropertyId where Code = 0 and "
      "LateFees.PropertyId is null group by Code");
  v11c.push_back(IndexSql("Income", "By Tenant"));
  v11c.push_back(IndexSql("Income", "By Date"));
  v11c.push_back(IndexSql("Income", "TempSortAsc"));

  std::vector<std::string>& v11d = q["sqlVersion11d"];
  v11d.push_back(IndexSql("TypeCodeDescription", "TypeDescription"));
  v11d.push_back(IndexSql("TypeCodeDescription", "TypeCode"));
  Append(v11d, CodeRowInserts(44, 104));

  // Description is qualified: Income has a Description of its own, which an unqualified name
  // would bind to, leaving every income row without its category code.
  q["sqlVersion11e"] = {
      "update Income set CategoryId = Code from Income, TypeCodeDescription where Type = 'CTGY2' and "
      "TypeCodeDescription.Description = Category and CategoryId is null",
      "update Income set CategoryId = 0 where CategoryId is null",
      "update Expense set CategoryId = Code from Expense, TypeCodeDescription where Type = 'CTGY3' and "
      "TypeCodeDescription.Description = Category and CategoryId is null",
      "update Expense set CategoryId = 0 where CategoryId is null"};
  q["sqlVersion19"] = CreateSql("Recurring");
  // The old index must go first, since its successor has the same name.
  q["sqlVersion20"] = {"DROP INDEX TypeCodeDescription.TypeDescription",
                       IndexSql("TypeCodeDescription", "TypeDescription")};
  q["sqlVersion21"] = CodeRowInserts(279, 280);
  q["sqlVersion22"] = {
      "update TypeCodeDescription set FurtherFloat = 0 where Type in ('CTGY2', 'CTGY3') and FurtherFloat is null"};

  std::vector<std::string>& v25 = q["sqlVersion25"];
  Append(v25, CreateSql("ProRataExpenses", {.LastAutoIncValue = 5}));
  Append(v25, CreateSql("ProRataGroups", {.LastAutoIncValue = 2, .Sizes = {{"Name", 30}}}));
  v25.push_back(InsertRowSql(Table("ProRataGroups"), Table("ProRataGroups").Rows.at(0)));
  v25.push_back(
      "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('CTGY2', -1, 'Pro Rata', 'True')");

  q["sqlVersion27a"] = CreateSql("BankItems");
  // The updates rely on the codes inserted just before: a property without an account gets -1,
  // (None), and a tenant without one gets -2, (From Property). Values already set are kept.
  q["sqlVersion27b"] = {
      "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('BANKA', 0, 'Default Account', "
      "'True')",
      "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('BANKA', -1, '(None)', 'True')",
      "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('BANKA', -2, '(From Property)', "
      "'True')",
      "update Property set BankAccountId = -1 where BankAccountId is null",
      "update Tenant set BankAccountId = -2 where BankAccountId is null"};
  q["sqlVersion29"] = CreateSql("PartialPayments");
  q["sqlVersion38"] = {IndexSql("PartialPayments", "ByIncomeDue"), IndexSql("PartialPayments", "ByIncomePaid")};
  q["sqlMakeIndexes"] = MakeIndexes();
  q["sqlCreateUnits"] = CreateSql("Units");
  // Order matters: the tenants' units come first, then a '-' unit for each property still without
  // one, and last the tenants are linked by property and name. A property with tenants in 'A', 'A'
  // and null gets units 'A' and '-'. The link repeats the coalesce, without which a null Unit
  // would match nothing.
  q["sqlUpdateUnitIds"] = {
      "insert into Units Fields(PropertyId, Name, Description, Rent, RentPeriod) select PropertyId, coalesce(Unit, "
      "'-') as UnitName, coalesce(Unit, '-') as Description, CurrentRent, RentPeriod from Tenant group by "
      "PropertyId, UnitName",
      "insert into Units Fields(PropertyId, Name, Description) select PropertyId, '-' as name, '-' as Description "
      "from Property left outer join Units on Property.propertyId = Units.PropertyId where UnitId is null",
      // The target column unqualified: the engine's SET takes a plain column name.
      "update Tenant set UnitId = Units.UnitId from Tenant inner join Units on Tenant.PropertyId = "
      "Units.PropertyId and coalesce(Tenant.Unit, '-') = Units.Name"};
  // The row with Tcdid 1 merely serves as a source of a single row, and the test for -1 makes a
  // second run add nothing. The owner is inserted before properties are pointed at it.
  q["sqlAddOwner"] = {
      "insert into Owner (OwnerId, Ownername) select -1 as OwnerId, '-' as Ownername from TypeCodeDescription "
      "where Tcdid = 1 and -1 not in (select OwnerId from owner where OwnerId = -1)",
      "Update Property set OwnerId = -1 where Ownerid is null"};
  return q;
}

}  // namespace

const std::vector<std::string>& UpgradeQuery(const std::string& name) {
  static const std::map<std::string, std::vector<std::string>> queries = BuildQueries();
  return queries.at(name);
}

std::vector<std::string> VersionStepQueries(int step) {
  switch (step) {
    case 3: return {"sqlVersion3"};
    case 5: return {"sqlVersion5"};
    case 6: return {"sqlVersion6"};
    case 9: return {"sqlVersion9"};
    // sqlVersion11e looks up codes in TypeCodeDescription, so it comes after sqlVersion11d, which
    // adds rows there. Within it the lookups precede the updates to 0, which would otherwise leave
    // no null CategoryId to match.
    case 11: return {"sqlVersion11a", "sqlVersion11b", "sqlVersion11c", "sqlVersion11d", "sqlVersion11e"};
    case 19: return {"sqlVersion19"};
    case 20:
    case 24: return {"sqlVersion20"};
    case 21: return {"sqlVersion21"};
    case 22: return {"sqlVersion22"};
    case 25: return {"sqlVersion25"};
    case 27: return {"sqlVersion27a", "sqlVersion27b"};
    case 29: return {"sqlVersion29"};
    case 38:
    case 40:
    case 41: return {"sqlVersion38"};
    default: return {};
  }
}

}  // namespace tvdata
