// Fields: native forms through a dataset, conversions, labels, formats and their errors.

#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/db_error.h"
#include "tests/dataset/mem_dataset.h"

namespace tvtest {
namespace {

// The fixture leaves each test in a record just appended to an open dataset with twelve columns of
// different types, so a test can write fields at once without calling Edit.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data.AddColumn("Code", TFieldType::ftString, 5);
    Data.AddColumn("Small", TFieldType::ftSmallint);
    Data.AddColumn("Count", TFieldType::ftWord);
    Data.AddColumn("Big", TFieldType::ftLargeint);
    Data.AddColumn("Paid", TFieldType::ftBoolean);
    Data.AddColumn("Rate", TFieldType::ftFloat);
    Data.AddColumn("Rent", TFieldType::ftCurrency);
    Data.AddColumn("Deposit", TFieldType::ftBCD);
    Data.AddColumn("Due", TFieldType::ftDate);
    Data.AddColumn("At", TFieldType::ftTime);
    Data.AddColumn("Stamp", TFieldType::ftDateTime);
    Data.AddColumn("Raw", TFieldType::ftVarBytes, 4);
    Data.Open();
    // Append has to follow Open, and AddColumn refuses an open dataset, so the columns come first.
    // The insert state set here is what lets SetFieldData accept the writes of the tests.
    Data.Append();
  }
  TField& F(const char* name) { return Data.FieldByName(name); }
  TMemDataSet Data;
};

// The integers sit at the ends of their types: -32768 is the lowest signed 16-bit value, 65535 the
// highest unsigned one, and 2 to the power 50 needs more than 32 bits.
TEST_F(FieldsTest, EachTypeKeepsItsValueThroughTheRecord) {
  TDateTime due = EncodeDate(2026, 1, 31);
  TDateTime at = EncodeTime(9, 30, 15, 250);
  F("Code").SetAsString("AB");
  F("Small").SetAsInteger(-32768);
  F("Count").SetAsInteger(65535);
  F("Big").SetAsLargeInt(int64_t{1} << 50);
  F("Paid").SetAsBoolean(true);
  F("Rate").SetAsFloat(0.125);
  F("Rent").SetAsCurrency(12345678);  // 1234.5678
  // Currency values are whole numbers of ten-thousandths, so this is -5.0001.
  F("Deposit").SetAsCurrency(-50001);
  F("Due").SetAsDateTime(due + at);  // a date field keeps the day only
  F("At").SetAsDateTime(at);
  F("Stamp").SetAsDateTime(due + at);
  // Three bytes in a column of size 4, with a zero in the middle: the value must come back with
  // its own length, neither padded to 4 nor ended at the zero.
  F("Raw").SetValue(TVariant(std::vector<uint8_t>{1, 0, 2}));
  Data.Post();
  EXPECT_EQ(F("Code").AsString(), "AB");
  EXPECT_EQ(F("Small").AsInteger(), -32768);
  EXPECT_EQ(F("Count").AsInteger(), 65535);
  EXPECT_EQ(F("Big").AsLargeInt(), int64_t{1} << 50);
  EXPECT_TRUE(F("Paid").AsBoolean());
  // 0.125 is a power of two and so exact in binary, which allows a comparison without tolerance.
  EXPECT_EQ(F("Rate").AsFloat(), 0.125);
  EXPECT_EQ(F("Rent").AsCurrency(), 12345678);
  EXPECT_EQ(F("Rent").AsFloat(), 1234.5678);
  EXPECT_EQ(F("Deposit").AsCurrency(), -50001);
  EXPECT_EQ(F("Due").AsDateTime(), due);
  EXPECT_EQ(F("At").AsDateTime(), at);
  EXPECT_EQ(F("Stamp").AsDateTime(), due + at);
  EXPECT_EQ(F("Raw").Value().AsBytes(), (std::vector<uint8_t>{1, 0, 2}));
  EXPECT_EQ(F("Due").AsString(), "2026-01-31");
  EXPECT_EQ(F("Stamp").AsString(), "2026-01-31 09:30:15.250");
  EXPECT_EQ(F("Paid").AsString(), "True");
}

TEST_F(FieldsTest, NativeFormsAreTheRecordForms) {
  F("Paid").SetAsBoolean(true);
  F("Due").SetAsDateTime(EncodeDate(1, 1, 2));
  F("Code").SetAsString("ABCDEFG");  // cut to the size
  // GetData copies as many bytes as the field's native form has, so each variable here must have
  // exactly that width: 16 bits for a boolean, 32 for a date.
  int16_t paid = 0;
  ASSERT_TRUE(F("Paid").GetData(&paid));
  EXPECT_EQ(paid, 1);
  int32_t day = 0;
  ASSERT_TRUE(F("Due").GetData(&day));
  // A date is stored as a day number in which 1 January of year 1 is day 1, so the second of
  // January gives 2.
  EXPECT_EQ(day, 2);
  // Five characters and the ending zero; a smaller array would be overrun.
  char code[6] = {};
  ASSERT_TRUE(F("Code").GetData(code));
  EXPECT_STREQ(code, "ABCDE");
  EXPECT_EQ(F("Code").DataSize(), 6);
  EXPECT_EQ(F("Deposit").DataSize(), 34);
  // Two bytes more than the declared size of 4, just as Code takes one more than its 5.
  EXPECT_EQ(F("Raw").DataSize(), 6);
}

TEST_F(FieldsTest, NullFieldsReadAsZeroFalseOrEmpty) {
  EXPECT_TRUE(F("Small").IsNull());
  EXPECT_TRUE(F("Small").Value().IsNull());
  EXPECT_EQ(F("Small").AsInteger(), 0);
  EXPECT_FALSE(F("Paid").AsBoolean());
  EXPECT_EQ(F("Code").AsString(), "");
  EXPECT_EQ(F("Due").DisplayText(), "");
  F("Small").SetAsInteger(3);
  // An empty string given to a number field clears it. The 3 written before makes sure there is a
  // value to clear.
  F("Small").SetAsString("");
  EXPECT_TRUE(F("Small").IsNull());
  F("Code").SetAsString("x");
  F("Code").SetValue(TVariant::Null());
  EXPECT_TRUE(F("Code").IsNull());
}

// ErrorText returns an empty string when nothing is raised, so a value that was wrongly accepted
// also fails the comparison with the message.
TEST_F(FieldsTest, ValuesThatDoNotFitAreRefusedWithTheFieldsName) {
  // Messages name a field by its label when it has one. Small is given a label, while Count and
  // Due show the fallback to the field name.
  F("Small").SetDisplayLabel("Small number");
  struct Case {
    const char* field;
    TVariant value;
    std::string message;
  };
  std::vector<Case> cases = {
      {"Small", 40000,
       "40000 is not a valid value for field 'Small number'. The allowed range is -32768 to 32767"},
      {"Count", -1, "-1 is not a valid value for field 'Count'. The allowed range is 0 to 65535"},
      {"Small", "twelve", "'twelve' is not a valid value for field 'Small number'"},
      {"Due", "2026-13-01", "'2026-13-01' is not a valid value for field 'Due'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorText([&] { F(c.field).SetValue(c.value); }), c.message) << c.field;
  // A refused value must not reach the record, so the field is as null as Append left it.
  EXPECT_TRUE(F("Small").IsNull());
}

TEST_F(FieldsTest, LabelsAndDisplayFormats) {
  EXPECT_EQ(F("Rent").DisplayLabel(), "Rent");
  F("Rent").SetDisplayLabel("Monthly rent");
  EXPECT_EQ(F("Rent").DisplayName(), "Monthly rent");
  // 12345000 ten-thousandths are 1234.5; without a format the trailing zeros are dropped, and the
  // format set below brings back two decimals.
  F("Rent").SetAsCurrency(12345000);
  EXPECT_EQ(F("Rent").DisplayText(), "1234.5");
  F("Rent").SetDisplayFormat("$#,##0.00");
  EXPECT_EQ(F("Rent").DisplayText(), "$1,234.50");
  EXPECT_EQ(F("Rent").Text(), "1234.5");  // the edit text has no display format
  F("Due").SetAsDateTime(EncodeDate(2026, 7, 4));
  F("Due").SetDisplayFormat("dd/mm/yyyy");
  EXPECT_EQ(F("Due").DisplayText(), "04/07/2026");
  // The flag is true when DisplayText asks and false when Text does. The handler takes the value
  // from AsString, because DisplayText would call the handler again.
  F("Code").OnGetText = [](TField& f, std::string& text, bool display) {
    text = display ? "[" + f.AsString() + "]" : f.AsString();
  };
  F("Code").SetText("Z");
  EXPECT_EQ(F("Code").DisplayText(), "[Z]");
  EXPECT_EQ(F("Code").Text(), "Z");
}

TEST_F(FieldsTest, AssignCopiesAnotherFieldsValue) {
  F("Small").SetAsInteger(12);
  // The value moves from a 16-bit to a 64-bit field, so Assign has to convert it and cannot copy
  // the native bytes.
  F("Big").Assign(F("Small"));
  EXPECT_EQ(F("Big").AsLargeInt(), 12);
  F("Code").Assign(F("Paid"));  // null to null
  EXPECT_TRUE(F("Code").IsNull());
}

// The record is in insert state, so the refusal comes from the field's flag and not from the state
// check, which SetFieldData makes first.
TEST_F(FieldsTest, AReadOnlyFieldRefusesWrites) {
  F("Code").SetReadOnly(true);
  EXPECT_EQ(ErrorText([&] { F("Code").SetAsString("x"); }), "Field 'Code' cannot be modified");
}

TEST(BlobFieldsTest, AMemoReadsAndWritesThroughItsStream) {
  TMemDataSet data;
  data.AddColumn("Id", TFieldType::ftInteger);
  data.AddColumn("Notes", TFieldType::ftMemo);
  data.AddColumn("Photo", TFieldType::ftGraphic);
  data.AddRow({1, "a long text that was there before"});
  // This row gives an Id only, so its Notes and Photo are null.
  data.AddRow({2});
  data.Open();
  TField& notes = data.FieldByName("Notes");
  EXPECT_EQ(notes.ClassName(), "TMemoField");
  // A BLOB field reports no native size, as its value is not in the record; the dataset reserves
  // four bytes of its own for the number of the value.
  EXPECT_EQ(notes.DataSize(), 0);
  EXPECT_EQ(notes.AsString(), "a long text that was there before");
  // Writing asks for a write stream, and CreateBlobStream refuses one in browse state.
  EXPECT_EQ(ErrorText([&] { notes.SetAsString("x"); }), "Dataset not in edit or insert mode");

  data.Edit();
  notes.SetAsString("new");  // a write stream empties the value first
  EXPECT_EQ(notes.AsString(), "new");
  EXPECT_TRUE(notes.Modified());
  EXPECT_TRUE(data.Modified());
  {
    // A second stream of the same edit sees what the first wrote.
    auto stream = data.CreateBlobStream(notes, TBlobStreamMode::bmReadWrite);
    // A stream starts at position 0, where the text would overwrite "new"; from the end it is
    // added after it.
    stream->Seek(0, TSeekOrigin::soEnd);
    stream->WriteText(" and more");
  }
  EXPECT_EQ(notes.AsString(), "new and more");
  // The edit wrote to a copy, and the row still holds the number of its first value, so dropping
  // the buffer is enough to bring the old text back.
  data.Cancel();
  EXPECT_FALSE(notes.Modified());
  EXPECT_EQ(notes.AsString(), "a long text that was there before");

  data.Next();
  EXPECT_TRUE(notes.IsNull());
  data.Edit();
  notes.SetAsString("posted");
  data.Post();
  EXPECT_EQ(notes.AsString(), "posted");
  EXPECT_EQ(data.FieldByName("Photo").DisplayText(), "");
  data.Edit();
  data.FieldByName("Photo").SetValue(TVariant(std::string("\x89PNG", 4)));
  EXPECT_EQ(data.FieldByName("Photo").DisplayText(), "(Graphic)");
  notes.Clear();
  EXPECT_TRUE(notes.IsNull());
}

TEST(FieldTypesTest, TypesThatOnlyExistToBeRefused) {
  TComponent owner;
  for (TFieldType type :
       {TFieldType::ftADT, TFieldType::ftArray, TFieldType::ftReference, TFieldType::ftDataSet,
        TFieldType::ftCursor, TFieldType::ftIDispatch, TFieldType::ftTimeStamp, TFieldType::ftUnknown}) {
    EXPECT_THROW(CreateFieldOfType(&owner, type, 0), EDatabaseError) << FieldTypeName(type);
  }
  // A refused type must leave nothing behind with the owner.
  EXPECT_EQ(owner.ComponentCount(), 0);
  // These numbers are pinned so that a type added or moved in the enumeration is noticed.
  EXPECT_EQ(static_cast<int>(TFieldType::ftAutoInc), 14);
  EXPECT_EQ(static_cast<int>(TFieldType::ftMemo), 16);
  TField* guid = CreateFieldOfType(&owner, TFieldType::ftGuid, 0);
  // The size asked for is 0, yet the field takes the length of a GUID as text: 32 hex digits, 4
  // hyphens and 2 braces.
  EXPECT_EQ(guid->Size(), 38);
  EXPECT_EQ(guid->ClassName(), "TGuidField");
}

}  // namespace
}  // namespace tvtest
