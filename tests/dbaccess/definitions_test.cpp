// Field and index definitions: sizes checked against the engine's limits, the index option rules
// and the index search by fields.
#include "dbaccess/definitions.h"

#include <gtest/gtest.h>

#include "tests/dbaccess/dbaccess_fixture.h"

namespace dezivadb {
namespace {

using tvds::TFieldType;
using tvtest::DbErrorOf;

// Works on definition lists built with a null owner, so no table or dataset is needed and the
// rules are checked in memory. Definitions are added or altered through Add and the setters, then
// read back, and refusals are compared by their message text through DbErrorOf. Field definitions
// tie the allowed size to the type, while index definitions keep options and field lists
// consistent with each other, so that setting one may change the other.
TEST(FieldDefsTest, SizesAreCheckedAgainstTheEngineLimits) {
  struct TCase {
    TFieldType Type;
    int Size;
    bool Valid;
  };
  // Strings and bytes end at 512, wide strings at 256, and BCD at 4. Integers and memos accept 0
  // alone, so even an integer's natural 4 is refused. In the last row 65556 wraps to 20 in 16 bits
  // and passes.
  const TCase cases[] = {
      {TFieldType::ftString, 0, true},
      {TFieldType::ftString, 512, true},
      {TFieldType::ftString, 513, false},
      {TFieldType::ftFixedChar, 1, true},
      {TFieldType::ftWideString, 256, true},
      {TFieldType::ftWideString, 257, false},
      {TFieldType::ftBytes, 512, true},
      {TFieldType::ftVarBytes, 600, false},
      {TFieldType::ftInteger, 4, false},
      {TFieldType::ftInteger, 0, true},
      {TFieldType::ftBCD, 4, true},
      {TFieldType::ftBCD, 5, false},
      {TFieldType::ftBCD, 33, false},
      {TFieldType::ftMemo, 1, false},
      {TFieldType::ftString, 65536 + 20, true},  // taken as the stored 16-bit value
  };
  for (const TCase& c : cases) {
    // A fresh list for each case keeps the count at 0 or 1 and avoids clashes over the name F.
    TDEZIVAFieldDefs defs(nullptr);
    std::string error = DbErrorOf([&] { defs.Add("F", c.Type, c.Size); });
    EXPECT_EQ(error, c.Valid ? "" : "Invalid field size") << tvds::FieldTypeName(c.Type) << " " << c.Size;
    EXPECT_EQ(defs.Count(), c.Valid ? 1 : 0) << "a refused definition is freed";
  }
}

TEST(FieldDefsTest, ATypeChangeTakesItsDefaultSizeAndABadSizeStaysStored) {
  TDEZIVAFieldDefs defs(nullptr);
  TDEZIVAFieldDef* def = defs.AddFieldDef();
  const std::pair<TFieldType, int> defaults[] = {{TFieldType::ftGuid, 38},       {TFieldType::ftString, 20},
                                                 {TFieldType::ftWideString, 20}, {TFieldType::ftBytes, 16},
                                                 {TFieldType::ftBCD, 4},         {TFieldType::ftInteger, 0}};
  for (auto [type, size] : defaults) {
    // The same definition is reused, so each pass must replace the size left by the one before: 38
    // from the GUID becomes 20 for the string.
    def->SetDataType(type);
    EXPECT_EQ(def->Size(), size) << tvds::FieldTypeName(type);
  }
  EXPECT_EQ(DbErrorOf([&] { def->SetSize(4); }), "Invalid field size");
  // The loop ended on an integer with size 0, so this 4 was stored by the very call that raised
  // the error. Callers that catch it still hold the bad size.
  EXPECT_EQ(def->Size(), 4);
}

TEST(FieldDefsTest, AddSetsEveryValueAndNamesAreRequired) {
  TDEZIVAFieldDefs defs(nullptr);
  EXPECT_EQ(DbErrorOf([&] { defs.Add("", TFieldType::ftString, 10); }), "Field name missing");
  TDEZIVAFieldDef* def = defs.Add(3, "Amount", TFieldType::ftBCD, 2, true, "0", "-5", "1000", "The amount",
                                  TFieldCharCase::fcUpperCase, 0);
  EXPECT_EQ(def->FieldNo(), 3);
  EXPECT_TRUE(def->Required());
  EXPECT_EQ(def->DefaultValue(), "0");
  EXPECT_EQ(def->MinValue(), "-5");
  EXPECT_EQ(def->MaxValue(), "1000");
  EXPECT_EQ(def->Description(), "The amount");
  EXPECT_EQ(def->CharCase(), TFieldCharCase::fcUpperCase);
  // Lookup ignores case, and a missing name raises an error instead of returning null.
  EXPECT_EQ(defs.Find("amount"), def);
  EXPECT_EQ(DbErrorOf([&] { defs.Find("Nope"); }), "Field 'Nope' not found");

  tvds::TFieldDef plain(nullptr);
  // The target is the general field definition, which receives name, size and the required flag; a
  // copy between two engine definitions carries limits such as MaxValue too.
  def->AssignTo(plain);
  EXPECT_EQ(plain.Name(), "Amount");
  EXPECT_EQ(plain.Size(), 2);
  EXPECT_TRUE(plain.Required());
  TDEZIVAFieldDef* copy = defs.AddFieldDef();
  copy->Assign(*def);
  EXPECT_EQ(copy->MaxValue(), "1000");
  EXPECT_EQ(copy->DataType(), TFieldType::ftBCD);
}

TEST(IndexDefsTest, OptionRulesAndDisplayName) {
  TDEZIVAIndexDefs defs(nullptr);
  // The options are 0, but naming a descending field in the last argument switches ixDescending
  // on.
  TDEZIVAIndexDef* byAmount = defs.Add("ByAmt", "Amount", 0, "Amount");
  EXPECT_TRUE(byAmount->Options() & tvds::ixDescending);
  EXPECT_EQ(DbErrorOf([&] { defs.Add("ByAmt", "Other", 0); }), "Duplicate index name 'ByAmt'");

  TDEZIVAIndexDef* byDate = defs.Add("ByDate", "DueDate;Amount", 0);
  // The reverse direction: the option without a list of descending fields covers all of them.
  byDate->SetOptions(tvds::ixDescending);
  EXPECT_EQ(byDate->DescFields(), "DueDate;Amount") << "every field descending";

  TDEZIVAIndexDef* expression = defs.Add("Expr", "A", tvds::ixExpression);
  // With ixExpression the text "A" is not a field list, so Fields is empty; assigning fields then
  // turns the index back into an ordinary one.
  EXPECT_EQ(expression->Fields(), "");
  expression->SetFields("B");
  EXPECT_FALSE(expression->Options() & tvds::ixExpression);
  EXPECT_EQ(expression->Fields(), "B");

  TDEZIVAIndexDef* primary = defs.Add("", "Id", tvds::ixPrimary | tvds::ixUnique);
  // The primary index has an empty name, so its display name needs a substitute.
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  EXPECT_EQ(defs.Find("ByDate"), byDate);
  EXPECT_EQ(DbErrorOf([&] { defs.Find("X"); }), "Index 'X' not found");
}

TEST(IndexDefsTest, IndexForFieldsTakesAnExactListThenALeadingOne) {
  TDEZIVAIndexDefs defs(nullptr);
  defs.Add("Longer", "PropertyIdX", 0);
  defs.Add("Desc", "PropertyId", tvds::ixDescending);
  defs.Add("Lead", "PropertyId;IndexName", 0);
  defs.Add("CaseLead", "Name;Id", tvds::ixCaseInsensitive);
  // Longer only shares a prefix of the name and Desc is descending, so both are passed over, and
  // Lead matches through its first field. Case in the requested name does not matter.
  EXPECT_EQ(defs.GetIndexForFields("propertyid", false)->Name(), "Lead");
  EXPECT_EQ(defs.GetIndexForFields("PropertyId;IndexName", false)->Name(), "Lead");
  EXPECT_EQ(defs.GetIndexForFields("PropertyIdX", false)->Name(), "Longer");
  // Whole field names are compared: "Prop" begins several of them but equals none.
  EXPECT_EQ(defs.GetIndexForFields("Prop", false), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("PropertyId", true), nullptr) << "no case-insensitive index leads";
  EXPECT_EQ(defs.GetIndexForFields("Name", true)->Name(), "CaseLead");
  // The Find form raises an error where the Get form returns null.
  EXPECT_EQ(DbErrorOf([&] { defs.FindIndexForFields("Nope"); }), "No index for fields 'Nope'");
}

}  // namespace
}  // namespace dezivadb
