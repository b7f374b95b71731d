// Parameters: shared values by name, typed access, native and engine forms, the statement
// splitter, and parameters bound to statements of the engine.
#include "dbaccess/params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dbaccess/engine_params.h"
#include "engine/storage/field_types.h"
#include "platform/dataset/streams.h"
#include "tests/dbaccess/dataset_fixture.h"
#include "tests/support/error_of.h"

namespace dezivadb {
namespace {

using tvds::TFieldType;
using tvds::TVariant;
using tvtest::DbErrorOf;

// One statement cut from a longer text. Line and Column count from 1 and tell where the statement
// begins in the whole text.
struct TParsed {
  std::string Text;
  int32_t Line, Column;
};

// Splits the whole text, creating the parameters of each statement in turn.
std::vector<TParsed> SplitAll(TDEZIVAParams& params, const std::string& sql,
                              std::vector<int>* counts = nullptr) {
  std::vector<TParsed> parts;
  TSqlCursor at;
  // Positions count from 1, and ParseSQL leaves the cursor at size() + 1 after the last statement,
  // so a position equal to size() still has one character to read.
  while (at.Position <= sql.size()) {
    TParsed part{};
    params.ParseSQL(sql, at, true, part.Text, part.Line, part.Column);
    parts.push_back(part);
    // The count is taken straight after each statement, because the next ParseSQL call replaces
    // the parameters in the same list.
    if (counts) counts->push_back(params.Count());
  }
  return parts;
}

// One cursor is carried through both calls. The first call drops the semicolon but takes the blank
// after it into its own text, so the second statement starts cleanly at "select".
TEST(ParamsTest, ParseSqlCutsStatementsAndTurnsMarkersIntoPlaceholders) {
  TDEZIVAParams params;
  const std::string sql = "select * from T where A = :Id; select :Id from T";
  TSqlCursor at;
  std::string text;
  int32_t line = 0, column = 0;
  params.ParseSQL(sql, at, true, text, line, column);
  EXPECT_EQ(text, "select * from T where A = ? ");
  // The cursor counts from 1, hence the -1 when indexing the string.
  EXPECT_EQ(sql[at.Position - 1], 's');
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Items(0)->Name(), "Id");
  params.ParseSQL(sql, at, true, text, line, column);
  EXPECT_EQ(text, "select ? from T");
  EXPECT_EQ(params.Count(), 1) << "the second statement has its own parameter";
  // One past the last character marks the end of the text, and SplitAll's loop relies on this.
  EXPECT_EQ(at.Position, sql.size() + 1);
}

TEST(ParamsTest, ParseSqlLeavesQuotedTextCommentsAndBareColonsAlone) {
  struct TCase {
    std::string Sql, Expected;
    std::vector<std::string> Names;
  };
  // A marker inside quotes, brackets or a comment creates no parameter. A closed block comment
  // loses its content but keeps its delimiters, while a line comment is copied whole. Names keep
  // their letter case and repeats are not merged, so :Id and :id give two entries, one for each
  // placeholder.
  const TCase cases[] = {
      {"select 'a:b', [a:b] from T where X = :x", "select 'a:b', [a:b] from T where X = ?", {"x"}},
      {"select 'it''s :no' from T", "select 'it''s :no' from T", {}},
      {"a = : and b = :x and c = :y",
       "a = : and b = ? and c = ?",
       {"x", "y"}},  // the bare ":" shifts nothing
      {"a = :\"my name\" and b = :[other one]", "a = ? and b = ?", {"my name", "other one"}},
      {"a = :$v1@!", "a = ?", {"$v1@!"}},
      {"x -- note :p\nwhere y = :q", "x -- note :p\nwhere y = ?", {"q"}},
      {"x /* :p */ = :q", "x /**/ = ?", {"q"}},
      {"a = :Id or b = :id", "a = ? or b = ?", {"Id", "id"}},
      {"select 'open", "select 'open", {}},  // unterminated: copied for the SQL parser to report
      {"x /* open :p", "x /* open :p", {}},
  };
  for (const TCase& c : cases) {
    TDEZIVAParams params;
    TSqlCursor at;
    std::string text;
    int32_t line = 0, column = 0;
    params.ParseSQL(c.Sql, at, true, text, line, column);
    EXPECT_EQ(text, c.Expected) << c.Sql;
    std::vector<std::string> names;
    // Names are collected by position, not looked up, so the order and any repeats are checked as
    // well.
    for (int i = 0; i < params.Count(); ++i)
      names.push_back(static_cast<TDEZIVAParam*>(params.Item(i))->Name());
    EXPECT_EQ(names, c.Names) << c.Sql;
  }
}

TEST(ParamsTest, ParseSqlCountsLinesAcrossCommentsAndBreaks) {
  TDEZIVAParams params;
  // The text mixes all three kinds of line break. A CR LF pair must count as one break, otherwise
  // the line number of the second statement would come out too high.
  const std::string sql = "select 1;\r\n  /* one\r\ntwo\nthree */ select :a\rfrom T";
  std::vector<TParsed> parts = SplitAll(params, sql);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Text, "select 1\r\n  /**/ ");
  EXPECT_EQ(parts[0].Line, 1);
  EXPECT_EQ(parts[0].Column, 1);
  // The second statement begins where the first one's trailing blanks and comment end.
  EXPECT_EQ(parts[1].Text, "select ?\rfrom T");
  EXPECT_EQ(parts[1].Line, 4) << "two breaks inside the comment, one before it";
  EXPECT_EQ(parts[1].Column, 10);
}

TEST(ParamsTest, NamesShareOneValueAndTypesFollowTheRules) {
  TDEZIVAParams params;
  TDEZIVAParam* first = params.AddParam("Id");
  TDEZIVAParam* second = params.AddParam("ID");
  params.AddParam("TenantId");
  // Names match without regard to letter case, and parameters of the same name share value and
  // type. Setting "ID" therefore also changes what "Id" returns.
  second->SetAsInteger(7);
  EXPECT_EQ(first->AsInteger(), 7);
  EXPECT_EQ(first->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(params.ParamByName("tenantid")->Name(), "TenantId");
  EXPECT_EQ(DbErrorOf([&] { params.ParamByName("zz"); }), "Parameter 'zz' not found");

  TDEZIVAParam* p = params.AddParam("P");
  EXPECT_FALSE(p->Bound());
  EXPECT_TRUE(p->IsNull());
  p->SetAsString("x");
  // Choose the type before setting the value, because a change of type discards what was there.
  p->SetDataType(TFieldType::ftInteger);
  EXPECT_TRUE(p->IsNull()) << "a type change clears the value";
  // The typed setter also switches the type: the parameter was just made an integer, yet it reads
  // back as "True".
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "True");

  struct TCase {
    TVariant Value;
    TFieldType Expected;
  };
  // A parameter without a type takes one from the first value it gets. The mapping is not one to
  // one: a byte becomes a smallint, currency becomes BCD and a date becomes a date-time.
  const TCase derived[] = {{TVariant(int16_t{1}), TFieldType::ftSmallint},
                           {TVariant(uint8_t{1}), TFieldType::ftSmallint},
                           {TVariant(int32_t{1}), TFieldType::ftInteger},
                           {TVariant(1.5), TFieldType::ftFloat},
                           {TVariant::FromCurrency(15000), TFieldType::ftBCD},
                           {TVariant::FromDate(45000), TFieldType::ftDateTime},
                           {TVariant("t"), TFieldType::ftString},
                           {TVariant(true), TFieldType::ftBoolean},
                           {TVariant(uint16_t{1}), TFieldType::ftWord},
                           {TVariant(int64_t{1}), TFieldType::ftLargeint}};
  for (const TCase& c : derived) {
    TDEZIVAParam* q = params.AddParam();
    q->SetValue(c.Value);
    EXPECT_EQ(q->DataType(), c.Expected) << tvds::VarTypeName(c.Value.Type());
    EXPECT_TRUE(q->Bound());
  }
}

TEST(ParamsTest, EngineFormsCarryTypesSizesAndValues) {
  TDEZIVAParams params;
  params.AddParam("Int")->SetAsInteger(7);
  params.AddParam("Blank")->SetAsString("   ");
  params.AddParam("Long")->SetAsString(std::string(600, 'a'));
  params.AddParam("Date")->SetAsDate(tvds::EncodeDate(2024, 1, 15));
  params.AddParam("Stamp")->SetAsDateTime(tvds::EncodeDate(2024, 1, 15));
  params.AddParam("Money")->SetAsBCD(15000);
  // The order of these three steps matters. SetAsString makes an ordinary string, changing the
  // type to fixed char clears it, and SetText then puts the text back under the new type.
  params.AddParam("Fixed")->SetAsString("ab  ");
  params.ParamByName("Fixed")->SetDataType(TFieldType::ftFixedChar);
  params.ParamByName("Fixed")->SetText("ab  ");
  // This parameter never gets a type, so the whole list cannot be written. It has to be deleted
  // before the conversion below can succeed.
  params.AddParam("Gone");
  EXPECT_EQ(DbErrorOf([&] { params.WriteEngineParams(); }), "Field 'Gone' is of an unknown type");
  params.Delete(params.Count() - 1);

  TEngineParams engine = params.WriteEngineParams();
  ASSERT_EQ(engine.Values.size(), 7u);
  // Field numbers in the descriptors start at 1, while the vectors are indexed from 0.
  EXPECT_EQ(engine.Descriptors[0].FieldNumber, 1);
  EXPECT_EQ(engine.Descriptors[0].FieldType, deziva::ftInteger);
  EXPECT_EQ(engine.Descriptors[0].PhysicalSize, 4);
  // The integer is stored in four bytes with the lowest byte first.
  EXPECT_EQ(engine.Values[0].Bytes, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_FALSE(engine.Values[0].IsNull);
  EXPECT_TRUE(engine.Values[1].IsNull) << "a blank string goes as null";
  // At 600 characters the string is too long for a string field, so it goes over as a BLOB of the
  // memo subtype.
  EXPECT_EQ(engine.Descriptors[2].FieldType, deziva::ftBlob);
  EXPECT_EQ(engine.Descriptors[2].SubType, deziva::fstMemo);
  EXPECT_EQ(engine.Values[2].Bytes.size(), 600u);
  // The value is copied out because a byte vector gives no typed access to its contents.
  int32_t day = 0;
  std::memcpy(&day, engine.Values[3].Bytes.data(), 4);
  // Dates travel as a day number in which 1 January of year 1 is day 1, so 15 January 2024 is
  // 738900.
  EXPECT_EQ(day, 738900);
  double ms = 0;
  std::memcpy(&ms, engine.Values[4].Bytes.data(), 8);
  // Date-times travel as milliseconds on the same scale: 738900 days times 86400000 gives
  // 63840960000000.
  EXPECT_EQ(ms, 63840960000000.0);
  EXPECT_EQ(engine.Descriptors[5].FieldType, deziva::ftBcd);
  EXPECT_EQ(engine.Descriptors[5].Decimals, 4);
  EXPECT_EQ(engine.Descriptors[6].SubType, deziva::fstFixedChar);
  EXPECT_EQ(std::string(engine.Values[6].Bytes.begin(), engine.Values[6].Bytes.end()), "ab  ")
      << "fixed char keeps its blanks";

  TDEZIVAParams back;
  // The descriptors carry the names as well, so the rebuilt list can be searched by name. Not
  // every type survives the trip: the long string returns as a BLOB.
  back.ReadEngineParams(engine.Descriptors, engine.Values);
  EXPECT_EQ(back.ParamByName("Int")->AsInteger(), 7);
  EXPECT_TRUE(back.ParamByName("Blank")->IsNull());
  EXPECT_EQ(back.ParamByName("Long")->DataType(), TFieldType::ftBlob);
  EXPECT_EQ(back.ParamByName("Date")->AsDateTime(), tvds::EncodeDate(2024, 1, 15));
  EXPECT_EQ(back.ParamByName("Money")->AsCurrency(), 15000);
}

TEST(ParamsTest, NativeFormsRoundTripEveryType) {
  struct TCase {
    TFieldType Type;
    TVariant Value;
    int Size;
  };
  // Several values are picked to expose a wrong width or sign: 60000 does not fit a signed 16-bit
  // integer, and 1 << 40 does not fit 32 bits. The string "abc" needs 4 bytes because of its
  // terminator, while the BLOB "xyz" needs only 3.
  const TCase cases[] = {
      {TFieldType::ftSmallint, TVariant(int16_t{-3}), 2},
      {TFieldType::ftWord, TVariant(uint16_t{60000}), 2},
      {TFieldType::ftBoolean, TVariant(true), 2},
      {TFieldType::ftInteger, TVariant(int32_t{-70000}), 4},
      {TFieldType::ftFloat, TVariant(2.25), 8},
      {TFieldType::ftLargeint, TVariant(int64_t{1} << 40), 8},
      {TFieldType::ftString, TVariant("abc"), 4},
      {TFieldType::ftBlob, TVariant("xyz"), 3},
      {TFieldType::ftBCD, TVariant::FromCurrency(-12345), 34},
      {TFieldType::ftCurrency, TVariant::FromCurrency(25000), 8},
  };
  for (const TCase& c : cases) {
    TDEZIVAParams params;
    TDEZIVAParam* p = params.AddParam("P");
    // A type set beforehand wins over the one the value would suggest. The currency value in the
    // last case would otherwise become BCD and take 34 bytes instead of 8.
    p->SetDataType(c.Type);
    p->SetValue(c.Value);
    // This has to be an ASSERT: GetData is not told how large the buffer is, and the buffer is
    // sized from the expected number.
    ASSERT_EQ(p->GetDataSize(), c.Size) << tvds::FieldTypeName(c.Type);
    std::vector<uint8_t> native(static_cast<size_t>(c.Size));
    p->GetData(native.data());
    TDEZIVAParam* q = params.AddParam("Q");
    q->SetDataType(c.Type);
    q->SetData(native.data(), c.Size);
    // Comparing the text forms lets one check serve all types.
    EXPECT_EQ(q->AsString(), p->AsString()) << tvds::FieldTypeName(c.Type);
  }
}

TEST(ParamsTest, EngineDataSizeIsAReferenceForBlobsAndLongStrings) {
  struct TCase {
    TFieldType Type;
    TVariant Value;
    int Size;
  };
  // Strings count their terminator up to 512 characters, so 512 gives 513. One character more
  // turns the value into an 8-byte reference. BLOB types take 8 bytes whatever their length.
  const TCase cases[] = {
      {TFieldType::ftInteger, TVariant(int32_t{1}), 4},
      {TFieldType::ftString, TVariant("abc"), 4},
      {TFieldType::ftString, TVariant(std::string(512, 'a')), 513},
      {TFieldType::ftString, TVariant(std::string(513, 'a')), 8},
      {TFieldType::ftMemo, TVariant("abc"), 8},
      {TFieldType::ftBlob, TVariant(std::string(100, 'b')), 8},
      {TFieldType::ftGraphic, TVariant("g"), 8},
  };
  for (const TCase& c : cases) {
    TDEZIVAParams params;
    TDEZIVAParam* p = params.AddParam("P");
    p->SetDataType(c.Type);
    p->SetValue(c.Value);
    EXPECT_EQ(p->EngineDataSize(), c.Size) << tvds::FieldTypeName(c.Type) << " " << c.Value.AsString().size();
  }
  TDEZIVAParams params;
  EXPECT_EQ(DbErrorOf([&] { params.AddParam("None")->EngineDataSize(); }), "Field 'None' is of an unknown type");
}

TEST(ParamsTest, StreamsCarryTheWholeValue) {
  TDEZIVAParams params;
  TDEZIVAParam* p = params.AddParam("Doc");
  tvds::TMemoryStream in;
  // The length is given explicitly because a plain C string would end at the embedded zero byte.
  in.WriteText(std::string("a\0b", 3));
  p->LoadFromStream(in, TFieldType::ftGraphic);  // read from the start, wherever the stream stands
  EXPECT_EQ(p->DataType(), TFieldType::ftGraphic);
  EXPECT_EQ(p->AsBlob(), std::string("a\0b", 3));
  EXPECT_TRUE(p->Bound());

  tvds::TMemoryStream out;
  out.WriteText("xxxxx");
  // The stream stands at position 5 here, yet the value is written from the start. Its three bytes
  // replace the first three x's and the last two remain.
  p->SaveToStream(out);
  out.SetPosition(0);
  EXPECT_EQ(out.ReadAllText(), std::string("a\0bxx", 5)) << "written over the stream's start";

  p->SetAsMemo("line 1\r\nline 2");
  EXPECT_EQ(p->DataType(), TFieldType::ftMemo);
  EXPECT_EQ(p->AsMemo(), "line 1\r\nline 2");
  // Clearing leaves a null value, and both text accessors return it as an empty string.
  p->Clear();
  EXPECT_EQ(p->AsMemo(), "");
  EXPECT_EQ(p->AsBlob(), "");
}

namespace {
// An old stored "Data" property, written field by field.
class TBinaryData {
 public:
  TBinaryData& U32(uint32_t v) { return Raw(&v, 4); }
  TBinaryData& U8(uint8_t v) { return Raw(&v, 1); }
  // Strings are stored as a 32-bit length followed by that many bytes, with no terminator added.
  TBinaryData& Text(const std::string& s) { return U32(static_cast<uint32_t>(s.size())).Raw(s.data(), s.size()); }
  template <class T>
  TBinaryData& Value(const T& v) { return U32(sizeof v).Raw(&v, sizeof v); }
  // Returning the object lets the fields be chained in stream order, so a test reads like the
  // layout itself.
  TBinaryData& Raw(const void* p, size_t n) {
    Stream.WriteBuffer(p, static_cast<int64_t>(n));
    return *this;
  }
  tvds::TMemoryStream Stream;
};
}  // namespace

TEST(ParamsTest, ReadBinaryDataRestoresAnOldParameterList) {
  TBinaryData data;
  // The stream holds a count, then for each parameter its name, a type byte, the value with its
  // length and two flag bytes. The first flag marks null and the second marks bound, as "Gone"
  // shows with 1 and 0. Reading removes the zero that ends a string value, so "hi" comes back
  // without it.
  data.U32(4)
      .Text("TenantId").U8(uint8_t(TFieldType::ftInteger)).Value(int32_t{42}).U8(0).U8(1)
      .Text("Note").U8(uint8_t(TFieldType::ftString)).Text(std::string("hi\0", 3)).U8(0).U8(1)
      .Text("Gone").U8(uint8_t(TFieldType::ftString)).Text(std::string("\0", 1)).U8(1).U8(0)
      .Text("Raw").U8(uint8_t(TFieldType::ftBlob)).Text(std::string("a\0b", 3)).U8(0).U8(1);
  data.Stream.SetPosition(0);
  TDEZIVAParams params;
  // This entry must disappear: reading replaces the list, which is why the count below is 4 and
  // not 5.
  params.AddParam("Old");
  params.ReadBinaryData(data.Stream);
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.ParamByName("tenantid")->AsInteger(), 42);
  EXPECT_EQ(params.ParamByName("TenantId")->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(params.ParamByName("Note")->AsString(), "hi");
  EXPECT_TRUE(params.ParamByName("Gone")->IsNull());
  EXPECT_FALSE(params.ParamByName("Gone")->Bound());
  EXPECT_EQ(params.ParamByName("Raw")->AsBlob(), std::string("a\0b", 3)) << "BLOB bytes are taken whole";

  // A damaged stream (a length past its end, or cut short) raises and keeps the list.
  TBinaryData huge, cut;
  // The first stream announces a name of almost 4 GB and then ends. The second stops after the
  // value, before the two flag bytes.
  huge.U32(1).U32(0xFFFFFFF0u);
  cut.U32(1).Text("X").U8(uint8_t(TFieldType::ftInteger)).Value(int32_t{1});
  for (TBinaryData* bad : {&huge, &cut}) {
    bad->Stream.SetPosition(0);
    // The read must take effect completely or not at all. The same list is used for both bad
    // streams, so the checks after it would show a partial update from either one.
    EXPECT_THROW(params.ReadBinaryData(bad->Stream), tvds::EStreamError);
    EXPECT_EQ(params.Count(), 4);
    EXPECT_EQ(params.ParamByName("TenantId")->AsInteger(), 42);
  }
}

TEST(ParamsTest, AssignCopiesParametersAndFields) {
  TDEZIVAParams a, b;
  a.AddParam("X")->SetAsInteger(5);
  a.AddParam("Y")->SetAsString("y");
  // Assign makes an independent copy. Changing Y in b leaves a as it was, which is why the two
  // lists then differ.
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  b.ParamByName("Y")->SetAsString("z");
  EXPECT_FALSE(b.IsEqual(a));
  TDEZIVAParams c;
  c.AddParam("Y");
  // AssignValues goes by name: c knows only Y and receives "z" from b.
  c.AssignValues(b);
  EXPECT_EQ(c.ParamByName("Y")->AsString(), "z");

  tvds::TParam framework(nullptr);
  a.ParamByName("X")->AssignTo(framework);
  EXPECT_EQ(framework.AsInteger(), 5);
  EXPECT_EQ(framework.Name(), "X");
  TDEZIVAParam* fromFramework = c.AddParam();
  // The new parameter has no name of its own, and Assign brings over the name together with the
  // value.
  fromFramework->Assign(framework);
  EXPECT_EQ(fromFramework->Name(), "X");
  EXPECT_EQ(fromFramework->AsInteger(), 5);
}

class ParamsStatementTest : public tvtest::TDataSetTest {};

// Values reach a statement as engine values: each placeholder gets its own, in order.
TEST_P(ParamsStatementTest, ParametersBindToAStatementByPosition) {
  CreateCharges({});
  TDEZIVAParams params;
  TSqlCursor at;
  std::string text;
  int32_t line = 0, column = 0;
  // The parser lists parameters in the order of their markers, and WriteEngineParams keeps that
  // order. This is what lets the values match the question marks by position alone.
  params.ParseSQL("insert into Charges (Id, Name, Category, Notes) values (:Id, :Name, :Cat, :Notes)", at,
                  true, text, line, column);
  ASSERT_EQ(params.Count(), 4);
  // The values cover the conversions on the way to the engine: trailing blanks, an all-blank
  // string that becomes null and a text long enough to travel as a BLOB.
  params.ParamByName("Id")->SetAsInteger(42);
  params.ParamByName("Name")->SetAsString("Parker   ");
  params.ParamByName("Cat")->SetAsString("   ");
  params.ParamByName("Notes")->SetAsString(std::string(700, 'n'));
  deziva::TQueryStatement statement(TableDirectory());
  statement.Prepare(text);
  TEngineParams engine = params.WriteEngineParams();
  statement.Execute(engine.Values);
  EXPECT_EQ(statement.RowsAffected(), 1);

  // The row is read back through a separate table component, so the checks see what was stored and
  // not what the parameters still hold. "Parker" has lost its trailing blanks.
  auto ds = NewTable();
  ds->Open();
  ASSERT_TRUE(ds->Locate("Id", 42, 0));
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Parker");
  EXPECT_TRUE(ds->FieldByName("Category").IsNull());
  EXPECT_EQ(ds->FieldByName("Notes").AsString(), std::string(700, 'n'));
}

// Only the statement test depends on where the database lives. The plain parameter tests above run
// once.
INSTANTIATE_TEST_SUITE_P(Places, ParamsStatementTest,
                         testing::Values(tvtest::TDatabasePlace::kLocal, tvtest::TDatabasePlace::kRemote),
                         tvtest::PlaceName);

}  // namespace
}  // namespace dezivadb
