// What the framework reads out of SQL text for a provider, and the update object's link.
#include <gtest/gtest.h>

#include "platform/dataset/sql_text.h"
#include "platform/dataset/update_object.h"
#include "tests/dataset/mem_dataset.h"

namespace tvtest {
namespace {

// Checks two readers of SQL text and the lifetime of a link between objects. One reader names the
// single table a statement works on, and the other turns an ORDER BY clause into an index
// definition, matched against a dataset's fields. Both run over tables of statements with expected
// answers, where an empty name or a null index means that no answer can be given. The last test
// destroys a dataset while an update object still refers to it.
TEST(SqlTextTest, TheTableOfAStatement) {
  // Table is the bare name: quotes, brackets and a prefix such as "db." are removed. A FROM inside
  // a comment, a string literal or a bracketed subselect does not count. With several statements
  // the last one decides, so an INSERT into A followed by a SELECT from B gives "B", and blanks
  // after a final semicolon are not another statement.
  const struct {
    const char* Sql;
    const char* Table;
  } cases[] = {
      {"SELECT * FROM Tenant", "Tenant"},
      {"select t.Name from Tenant t where t.Id = :Id order by 1", "Tenant"},
      {"SELECT Name FROM \"Rent Charges\" AS r WHERE Name = 'FROM Other'", "Rent Charges"},
      {"SELECT (SELECT MAX(Id) FROM Other) AS M FROM [Tenant]", "Tenant"},
      {"-- FROM Comment\nSELECT * /* FROM x */ FROM db.Tenant", "Tenant"},
      {"INSERT INTO Income (Id) VALUES (1)", "Income"},
      {"UPDATE Income SET Amount = 0", "Income"},
      {"DELETE FROM Income WHERE Id = 1", "Income"},
      {"INSERT INTO A VALUES (1);\nSELECT * FROM B", "B"},
      {"SELECT * FROM B;  ", "B"},
      // Several tables, a derived table or no table: no answer.
      {"SELECT * FROM Tenant t, Property p", ""},
      {"SELECT * FROM Tenant t INNER JOIN Property p ON p.Id = t.PropertyId", ""},
      {"SELECT * FROM Tenant LEFT OUTER JOIN Property ON Property.Id = Tenant.PropertyId", ""},
      {"SELECT Id FROM A UNION SELECT Id FROM B", ""},
      {"SELECT * FROM (SELECT * FROM A)", ""},
      {"CREATE TABLE X (Id INTEGER)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tvds::GetTableNameFromSQL(c.Sql), c.Table) << c.Sql;
}

TEST(SqlTextTest, TheOrderOfAnOrderBy) {
  TMemDataSet data;
  // The order of these columns matters, because ORDER BY may use numbers counted from 1: 2 means
  // Name, and 4 is out of range.
  data.AddColumn("Id", TFieldType::ftInteger);
  data.AddColumn("Name", TFieldType::ftString, 20);
  data.AddColumn("Amount", TFieldType::ftFloat);
  data.Open();
  // Fields lists the sort fields in order, joined by semicolons, and DescFields repeats those that
  // run downward. "t.Amount DESC, 1 ASC" gives "Amount;Id" and "Amount". One item that is an
  // expression or an unknown field leaves the statement without an index.
  const struct {
    const char* Sql;
    bool Found;
    const char* Fields;
    const char* DescFields;
  } cases[] = {
      {"SELECT * FROM T ORDER BY name", true, "Name", ""},
      {"SELECT * FROM T t ORDER BY t.Amount DESC, 1 ASC", true, "Amount;Id", "Amount"},
      {"SELECT * FROM T ORDER BY \"Name\" DESCENDING, Id", true, "Name;Id", "Name"},
      {"SELECT * FROM T WHERE Id IN (SELECT Id FROM U ORDER BY Id) ORDER BY 2", true, "Name", ""},
      {"SELECT * FROM T", false, "", ""},
      {"SELECT * FROM T ORDER BY Nope", false, "", ""},
      {"SELECT * FROM T ORDER BY 4", false, "", ""},
      {"SELECT * FROM T ORDER BY Amount * 2", false, "", ""},
      {"SELECT * FROM T ORDER BY UPPER(Name)", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<tvds::TIndexDef> index = tvds::GetIndexForOrderBy(c.Sql, data);
    // The assertion ends the test on a mismatch, so the lines below never read through an
    // unexpected null pointer.
    ASSERT_EQ(index != nullptr, c.Found);
    if (!index) continue;
    EXPECT_EQ(index->Fields(), c.Fields);
    EXPECT_EQ(index->DescFields(), c.DescFields);
  }
  // Without fields the names stand as written; numbers need the fields.
  TMemDataSet closed;
  EXPECT_EQ(tvds::GetIndexForOrderBy("SELECT * FROM T ORDER BY nAme", closed)->Fields(), "nAme");
  EXPECT_EQ(tvds::GetIndexForOrderBy("SELECT * FROM T ORDER BY 1", closed), nullptr);
}

class TTestUpdateObject : public tvds::TDataSetUpdateObject {
 public:
  using tvds::TDataSetUpdateObject::TDataSetUpdateObject;
  // Empty because the test below looks only at the link and applies no updates.
  void Apply(tvds::TUpdateKind) override {}
};

TEST(UpdateObjectTest, TheLinkGoesWhenTheDataSetGoes) {
  TTestUpdateObject object;
  {
    // The inner block ends the dataset's life before the object's. Without the reset, the object
    // would be left holding a dangling pointer.
    TMemDataSet data;
    object.SetDataSet(&data);
    EXPECT_EQ(object.DataSet(), &data);
  }
  EXPECT_EQ(object.DataSet(), nullptr);
}

}  // namespace
}  // namespace tvtest
