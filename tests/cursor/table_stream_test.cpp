/*
 * Checks that a cursor can write its records to a byte stream and read such a stream back, and
 * that faulty streams are refused with the right message. Faulty streams are assembled by
 * TStreamBuilder in the stream's own order: signature digest, version, field count, field
 * definitions, then a presence byte and a value for each field of a record. The fixture creates a
 * small table T and reduces a load error to its specific part for comparison. Records are appended
 * while the stream is being read, so several tests also check how many rows remain after an error.
 */
#include "engine/cursor/table_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/digest.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "tests/support/all_types_table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// Builds streams by hand, for the malformed ones.
struct TStreamBuilder {
  std::vector<uint8_t> Bytes;
  // The default arguments give a start that loads without complaint: the 16-byte digest and an
  // 8-byte version. The field count is left to the caller, so a stream can also end right before
  // it.
  explicit TStreamBuilder(std::string_view signature = "HGODMU_VJN", int64_t version = 42600) {
    const TMD5Digest digest = MD5String(signature);
    Bytes.assign(digest.begin(), digest.end());
    Little(version, 8);
  }
  // Appends the lowest byte first, so 42600 (0xA668) begins with 68 A6. The width may be at most
  // 8, as shifting a 64-bit value further is undefined.
  TStreamBuilder& Little(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) Bytes.push_back(uint8_t(value >> (8 * i)));
    return *this;
  }
  // A definition consists of type, stored size, decimals (0 here), name length and name. With the
  // usual two-byte size, "Name" takes 9 bytes. Streams with a version below 40200 use a size of
  // one byte, which sizeWidth provides.
  TStreamBuilder& Field(uint8_t type, uint16_t size, const std::string& name, size_t sizeWidth = 2) {
    Bytes.push_back(type);
    Little(size, sizeWidth);
    Bytes.push_back(0);
    Bytes.push_back(uint8_t(name.size()));
    Bytes.insert(Bytes.end(), name.begin(), name.end());
    return *this;
  }
  TStreamBuilder& Raw(std::initializer_list<uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes);
    return *this;
  }
  // Adds no closing zero and no padding. Callers append these with Raw where the stored field size
  // asks for them.
  TStreamBuilder& Text(const std::string& text) {
    Bytes.insert(Bytes.end(), text.begin(), text.end());
    return *this;
  }
  // Writes a value that is present: the byte 1 and then four bytes. A NULL would be a single 0
  // byte with nothing after it.
  TStreamBuilder& Integer(int32_t value) {
    Bytes.push_back(1);
    return Little(uint32_t(value), 4);
  }
};

// T(Name string 10, Amount integer, Memo memo), RecordID primary.
tvtest::TTableSpec SmallSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 10}, {"Amount", ftInteger}, {"Memo", ftBlob, 0, fstMemo}};
  return spec;
}

class TableStreamTest : public tvtest::TCursorTest {
 protected:
  std::unique_ptr<TDataCursor> Small() {
    Db.CreateTable("T", SmallSpec());
    return Db.OpenCursor("T");
  }
  // The text of the 11312 error of loading `bytes` into the cursor (empty: no error).
  static std::string LoadError(TDataCursor& cursor, const std::vector<uint8_t>& bytes) {
    std::string text;
    const uint16_t code = ErrorOf([&] { cursor.LoadFromStream(bytes); }, &text);
    if (code == 0) return {};
    // An error with another code fails the test here but does not end it, and its text is still
    // returned, so the caller's comparison shows it too.
    EXPECT_EQ(code, DEZIVA_LOADSTREAMERROR) << text;
    const std::string prefix = "An error occurred during the loading of a stream into the table 'T' - ";
    const size_t at = text.find(prefix);
    return at == std::string::npos ? text : text.substr(at + prefix.size());
  }
};

TEST_F(TableStreamTest, RoundTripOfEveryFieldTypeWithBlobsAndNulls) {
  Db.CreateTable("A", tvtest::AllTypesSpec());
  Db.CreateTable("B", tvtest::AllTypesSpec());
  auto source = Db.OpenCursor("A");
  tvtest::FillAllTypes(*source, 14);
  const std::vector<uint8_t> stream = source->SaveToStream();

  auto target = Db.OpenCursor("B");
  std::vector<int32_t> progress;
  target->SetProgressCallback([&](int32_t percent) { progress.push_back(percent); });
  target->LoadFromStream(stream);
  // Compares the dumps of both tables, so BLOB contents and NULLs have to survive the way through
  // the stream.
  EXPECT_EQ(tvtest::DumpTable(*target), tvtest::DumpTable(*source));
  EXPECT_EQ(target->GetTableRecordCount(), 14);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The percentages may repeat but must not fall.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(TableStreamTest, AnEmptyCursorGivesHeaderAndDefinitionsOnly) {
  auto cursor = Small();
  const std::vector<uint8_t> stream = cursor->SaveToStream();
  // The first 26 bytes are the digest (16), the version (8) and the field count (2). Each
  // definition takes 5 bytes plus its name, so the total is 26 + 9 + 11 + 9 = 55.
  ASSERT_EQ(stream.size(), 26u + (5 + 4) + (5 + 6) + (5 + 4));
  const TMD5Digest digest = MD5String("HGODMU_VJN");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), stream.begin()));
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 16, stream.begin() + 26),
            (std::vector<uint8_t>{0x68, 0xA6, 0, 0, 0, 0, 0, 0, 3, 0}));
  // Name: type 1, stored size 11, decimals 0, "Name".
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 26, stream.begin() + 35),
            (std::vector<uint8_t>{1, 11, 0, 0, 4, 'N', 'a', 'm', 'e'}));

  std::vector<int32_t> progress;
  cursor->SetProgressCallback([&](int32_t percent) { progress.push_back(percent); });
  cursor->LoadFromStream(stream);
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
  EXPECT_EQ(progress, std::vector<int32_t>{100});
  progress.clear();
  // A stream without a single byte counts as nothing to load and still reports 100 percent,
  // whereas a stream of ten bytes is refused as having no valid signature.
  cursor->LoadFromStream({});
  EXPECT_EQ(progress, std::vector<int32_t>{100});
}

TEST_F(TableStreamTest, MalformedStreamsAreRefusedWithTheirMessage) {
  auto cursor = Small();
  // The lambdas return the builder by value, so every case extends a copy of its own and the
  // temporary may go away.
  const auto header = [](uint16_t fields) { return TStreamBuilder().Little(fields, 2); };
  const auto nameOnly = [&] { return header(1).Field(ftString, 11, "Name"); };
  const auto amountOnly = [&] { return header(1).Field(ftInteger, 4, "Amount"); };
  const auto memoOnly = [&] { return header(1).Field(ftBlob, 8, "Memo"); };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::string Message;
  };
  std::vector<uint8_t> tenBytes(10, 0x6a);
  std::vector<uint8_t> signatureOnly = TStreamBuilder().Bytes;
  // Cuts the version off again and leaves just the 16 bytes of the digest.
  signatureOnly.resize(16);
  const TCase cases[] = {
      {"ten bytes", tenBytes, "Invalid signature in stream data"},
      {"foreign signature", TStreamBuilder("OTHER").Little(1, 2).Bytes, "Invalid signature in stream data"},
      {"signature only", signatureOnly, "Invalid engine version number in stream data"},
      {"no field count", TStreamBuilder().Bytes, "Invalid field count in stream data"},
      {"1,025 fields", header(1025).Bytes, "Invalid field count in stream data"},
      {"no fields but bytes", header(0).Raw({1}).Bytes, "Invalid field count in stream data"},
      {"definition cut", header(1).Raw({ftString, 11, 0}).Bytes, "Invalid field definitions in stream data"},
      {"name cut", header(1).Raw({ftString, 11, 0, 0, 9, 'N'}).Bytes,
       "Invalid field definitions in stream data"},
      {"unknown type", header(1).Field(13, 4, "Amount").Bytes, "Invalid field definitions in stream data"},
      {"size of another type", header(1).Field(ftInteger, 8, "Amount").Bytes,
       "Invalid field definitions in stream data"},
      {"string of 60,000 bytes", header(1).Field(ftString, 60000, "Name").Bytes,
       "Invalid field definitions in stream data"},
      {"value cut", amountOnly().Raw({1, 5, 0}).Bytes, "Invalid data value in stream data"},
      {"string without its end", nameOnly().Raw({1}).Text("0123456789X").Bytes,
       "Invalid data value in stream data"},
      {"boolean 7 into an integer", header(1).Field(ftBoolean, 2, "Amount").Raw({1, 7, 0}).Bytes,
       "Invalid data value in stream data"},
      {"BLOB length cut", memoOnly().Raw({1, 5, 0}).Bytes, "Invalid BLOB field size in stream data"},
      {"BLOB bytes cut", memoOnly().Raw({1, 200, 0, 0, 0, 'x'}).Bytes,
       "Invalid BLOB data value in stream data"},
      {"BLOB length beyond 2 GB", memoOnly().Raw({1, 0xff, 0xff, 0xff, 0xff, 'x'}).Bytes,
       "Invalid BLOB data value in stream data"},
      {"BLOB into an integer", header(1).Field(ftBlob, 8, "Amount").Raw({1, 1, 0, 0, 0, 'x'}).Bytes,
       "Invalid data value in stream data"},
      {"integer into a BLOB", header(1).Field(ftInteger, 4, "Memo").Integer(5).Bytes,
       "Invalid data value in stream data"},
  };
  for (const TCase& c : cases) EXPECT_EQ(LoadError(*cursor, c.Bytes), c.Message) << c.Name;
  // All cases share one cursor, so this also shows that none of them left a record behind.
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
}

TEST_F(TableStreamTest, ATruncatedLastRecordFailsAfterTheEarlierOnesWereAppended) {
  auto cursor = Small();
  TStreamBuilder stream;
  stream.Little(2, 2).Field(ftInteger, 4, "Amount").Field(ftString, 11, "Name");
  // Name has a stored size of 11, so "one" is filled up with eight zeros. Any other number would
  // shift everything that follows.
  stream.Integer(1).Raw({1}).Text("one").Raw({0, 0, 0, 0, 0, 0, 0, 0});
  stream.Integer(2).Raw({0});
  stream.Integer(3);  // the Name presence byte is missing
  EXPECT_EQ(LoadError(*cursor, stream.Bytes), "Invalid NULL byte in stream data");
  const auto rows = tvtest::DumpTable(*cursor);
  // The two complete records stay in the table: a load that fails is not undone.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1][0].has_value());  // Name null
}

TEST_F(TableStreamTest, AnUnknownFieldNameFailsBeforeAnyRecord) {
  auto cursor = Small();
  TStreamBuilder stream;
  // Two records follow the definitions, yet the count below stays 0, because the unknown name is
  // noticed before the first of them is appended.
  stream.Little(2, 2).Field(ftInteger, 4, "Amount").Field(ftInteger, 4, "Missing").Integer(1).Integer(2);
  std::string text;
  EXPECT_EQ(ErrorOf([&] { cursor->LoadFromStream(stream.Bytes); }, &text), DEZIVA_OUTOFRANGE);
  EXPECT_NE(text.find("'Missing'"), std::string::npos) << text;
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
}

TEST_F(TableStreamTest, ValuesAreConvertedToTheTargetFields) {
  auto cursor = Small();
  // Name as a 40-character string, Amount as text, a version below 40200 with one-byte sizes.
  TStreamBuilder stream("HGODMU_VJN", 40100);
  // The names differ from those of the table in case and must still be found. The sizes include
  // the closing zero: 41 for 40 characters and 6 for the five of "-1234".
  stream.Little(2, 2).Field(ftString, 41, "NAME", 1).Field(ftString, 6, "amount", 1);
  stream.Raw({1}).Text(std::string(40, 'x')).Raw({0});
  stream.Raw({1}).Text("-1234").Raw({0});
  cursor->LoadFromStream(stream.Bytes);
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  // The 40 characters are cut to the 10 the target field can hold, without an error.
  EXPECT_EQ(tvtest::GetString(*cursor, record, "Name"), std::string(10, 'x'));
  EXPECT_EQ(tvtest::GetInteger(*cursor, record, "Amount"), -1234);

  // Text that is no number does not convert.
  TStreamBuilder bad;
  bad.Little(1, 2).Field(ftString, 6, "Amount").Raw({1}).Text("abcde").Raw({0});
  EXPECT_EQ(LoadError(*cursor, bad.Bytes), "Invalid data value in stream data");
}

TEST_F(TableStreamTest, StreamsOfTheDefaultSignatureLoadUnderAnotherOne) {
  auto cursor = Small();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitRecord(record);
  tvtest::PutInteger(*cursor, record, "Amount", 5);
  cursor->AppendRecord(record);
  const std::vector<uint8_t> defaultStream = cursor->SaveToStream();

  // A session of an engine whose signature is another one.
  TSessionEnvironment environment = Db.Session().Environment();
  // Only the signature digest differs from the first session, so the refusal at the end can have
  // no other cause.
  environment.EngineSignatureDigest = MD5String("ANOTHER");
  TDataSession session(environment);
  auto other = std::make_unique<TDataCursor>(session.OpenDirectory("DB", Db.Path(), false, false, false));
  other->SetTableName("T");
  other->Open();
  other->LoadFromStream(defaultStream);
  // One record was there already and the stream adds a copy of it, which the table accepts because
  // it has no unique index on the field values.
  EXPECT_EQ(other->GetTableRecordCount(), 2);
  const std::vector<uint8_t> otherStream = other->SaveToStream();
  const TMD5Digest digest = MD5String("ANOTHER");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), otherStream.begin()));
  other.reset();
  // Neither the default nor this engine's signature.
  EXPECT_EQ(LoadError(*cursor, otherStream), "Invalid signature in stream data");
}

TEST_F(TableStreamTest, AppendErrorsPassUnchanged) {
  tvtest::TTableSpec spec = SmallSpec();
  spec.Secondary = {{"ByAmount", {"Amount"}, true}};
  Db.CreateTable("T", spec);
  auto cursor = Db.OpenCursor("T");
  TStreamBuilder stream;
  // The records with 7 and 8 are appended, the second 7 violates the unique index, and 9 is not
  // reached, so two records remain.
  stream.Little(1, 2).Field(ftInteger, 4, "Amount").Integer(7).Integer(8).Integer(7).Integer(9);
  // The code is that of the failed append itself, not the general load error that malformed
  // streams give.
  EXPECT_EQ(ErrorOf([&] { cursor->LoadFromStream(stream.Bytes); }), DEZIVA_KEYVIOL);
  EXPECT_EQ(cursor->GetTableRecordCount(), 2);
}

}  // namespace
