/*
 * Builds a table description with many field types, fills such a table with values computed from
 * the row number, and reads a table back as bytes for comparison. Filling goes through the
 * cursor's record operations: a record is initialised, its fields and blobs are put into it, and
 * AppendRow stores it and releases its blobs. Because the values depend on nothing but the row
 * number, two tables filled with the same count can be compared field by field.
 */
#include "tests/support/all_types_table.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/bcd_value.h"
#include "engine/storage/field_types.h"

namespace tvtest {

using namespace deziva;

// After name and type come size, subtype and decimals, so the BCD field needs two zeros before its
// 2. M stands before G and is therefore the blob that AppendRow fills from its memo argument.
TTableSpec AllTypesSpec() {
  TTableSpec spec;
  spec.Fields = {{"Id", ftInteger},
                 {"S", ftString, 40},
                 {"D", ftDate},
                 {"M", ftBlob, 0, fstMemo},
                 {"G", ftBlob, 0, fstGraphic},
                 {"L", ftBoolean},
                 {"SI", ftSmallInt},
                 {"I", ftInteger},
                 {"F", ftFloat},
                 {"C", ftBcd, 0, 0, 2},
                 {"B", ftBytes, 6},
                 {"T", ftTime},
                 {"TS", ftTimeStamp},
                 {"W", ftWord},
                 {"V", ftVarBytes, 10},
                 {"LI", ftLargeInt}};
  spec.Primary = {"", {"Id"}, true};
  return spec;
}

namespace {

// The value is fitted to the field's stored size: a shorter one is padded with zero bytes, a
// longer one is cut. The caller picks T to match the field, since the type is not checked.
template <typename T>
void PutValue(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& name, T value) {
  const TFieldDesc& field = cursor.FieldDefByName(name);
  std::vector<uint8_t> bytes(field.PhysicalSize, 0);
  std::memcpy(bytes.data(), &value, std::min(sizeof(T), bytes.size()));
  // The position is worked out from the distance between two descriptions, so FieldDefByName and
  // FieldDefByNumber must return references into one contiguous array. The first field has
  // distance 0 and position 1.
  cursor.PutField(int32_t(&field - &cursor.FieldDefByNumber(1)) + 1, record, bytes);
}

void PutBytes(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& name,
              const std::string& value) {
  const TFieldDesc& field = cursor.FieldDefByName(name);
  std::vector<uint8_t> bytes(field.PhysicalSize, 0);
  // The bytes are copied as they are, embedded zeros included; what does not fit is dropped.
  std::memcpy(bytes.data(), value.data(), std::min(value.size(), bytes.size()));
  cursor.PutField(int32_t(&field - &cursor.FieldDefByNumber(1)) + 1, record, bytes);
}

int32_t PositionOf(TDataCursor& cursor, const std::string& name) {
  return int32_t(&cursor.FieldDefByName(name) - &cursor.FieldDefByNumber(1)) + 1;
}

// Opens the blob for writing and leaves it open. ReleaseRecordBlobs in AppendRow is the
// counterpart, so a record filled here has to go through AppendRow or be released by its owner.
void PutBlobValue(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& name,
                  const std::vector<uint8_t>& value) {
  const int32_t position = PositionOf(cursor, name);
  cursor.OpenBlob(position, record, true, false, false, BlobModeReadWrite);
  cursor.PutBlob(position, record, false, value, 0);
}

// Row i takes entry i % 12, so row 1 gets the second entry and row 12 the first. Row 3 is the null
// row, so the CR LF text at index 3 first appears in row 15; a fill with fewer rows does not cover
// it.
const char* const Strings[] = {"plain",      "a\"b",          "comma, inside", "line\r\nbreak",
                               "",           "it's 'quoted'", "lone\nLF",      "  leading blanks",
                               "semi;colon", "\"\"",          "tab\there",     "CR\ronly"};

}  // namespace

void AppendRow(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& memo) {
  // An empty memo ends the loop before its first step, so blobs that the caller has already put
  // into the record stay untouched.
  for (int32_t i = 1; i <= cursor.FieldCount() && !memo.empty(); ++i) {
    if (cursor.FieldDefByNumber(i).FieldType != ftBlob) continue;
    PutBlobValue(cursor, record, cursor.FieldDefByNumber(i).Name,
                 std::vector<uint8_t>(memo.begin(), memo.end()));
    break;
  }
  try {
    cursor.AppendRecord(record);
  } catch (...) {
    // The blobs are released on failure too, and the error goes on to the caller.
    cursor.ReleaseRecordBlobs(record);
    throw;
  }
  cursor.ReleaseRecordBlobs(record);
}

void FillAllTypes(TDataCursor& cursor, int32_t count, bool blobs) {
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t i = 1; i <= count; ++i) {
    cursor.InitRecord(record);
    PutValue<int32_t>(cursor, record, "Id", i);
    // InitRecord has just reset the record, so leaving out the puts is what makes the remaining
    // fields of row 3 null.
    if (i != 3) {
      PutBytes(cursor, record, "S", Strings[size_t(i) % std::size(Strings)]);
      PutValue<int32_t>(cursor, record, "D", 738000 + i * 17);
      PutValue<uint16_t>(cursor, record, "L", uint16_t(i % 2));
      // Negative from the first row. The cast to 16 bits wraps after row 4681, where the value is
      // -32767.
      PutValue<int16_t>(cursor, record, "SI", int16_t(-7 * i));
      PutValue<int32_t>(cursor, record, "I", i * 1000 - 5);
      PutValue<double>(cursor, record, "F", i * 0.25 - 1.5);
      std::vector<uint8_t> bcd(BcdValueSize, 0);
      // The scaled value changes sign within the first rows: row 4 gives 49380 - 50000 = -620, row
      // 5 gives 11725.
      WriteBcdValue(bcd, int64_t(i) * 12345 - 50000, 2);
      // Built from iterators, not from a C string, so that zero bytes inside the BCD record are
      // kept.
      PutBytes(cursor, record, "C", std::string(bcd.begin(), bcd.end()));
      // One digit after "bytes" makes exactly the 6 bytes of the field.
      PutBytes(cursor, record, "B", "bytes" + std::to_string(i % 10));
      // 3723001 is 01:02:03.001, so the milliseconds are rarely zero. The remainder keeps the
      // value within a day: row 23 gives 85629023, row 24 wraps to 2952024.
      PutValue<uint32_t>(cursor, record, "T", uint32_t(i) * 3723001u % 86400000u);
      // Row i falls on day 738000 + i at i minutes and i seconds; row 1 is 00:01:01.
      PutValue<double>(cursor, record, "TS", (738000.0 + i) * 86400000.0 + i * 61000.0);
      PutValue<uint16_t>(cursor, record, "W", uint16_t(i * 3));
      PutBytes(cursor, record, "V", "var" + std::to_string(i));
      // Beyond 32 bits from row 1 on, so a conversion through int32 would show.
      PutValue<int64_t>(cursor, record, "LI", int64_t(i) * 1000000000000LL - 3);
      if (blobs) {
        std::string memo = "memo " + std::to_string(i) + "\r\nwith \"quotes\"";
        PutBlobValue(cursor, record, "M", std::vector<uint8_t>(memo.begin(), memo.end()));
        // Sizes run from 1 to 70000 bytes: row 1 has 998, row 70 has 69791, row 71 drops to 788.
        std::vector<uint8_t> picture(size_t(i) * 997 % 70000 + 1);
        // 31 is odd, so any 256 bytes in a row hold all byte values, zero included; adding i makes
        // neighbouring rows differ.
        for (size_t k = 0; k < picture.size(); ++k) picture[k] = uint8_t(k * 31 + size_t(i));
        PutBlobValue(cursor, record, "G", picture);
      }
    }
    AppendRow(cursor, record);
  }
}

std::vector<TRecordDump> DumpTable(TDataCursor& cursor) {
  return DumpTable(cursor, {});
}

std::vector<TRecordDump> DumpTable(TDataCursor& cursor, const std::vector<std::string>& skip) {
  std::vector<TRecordDump> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  // Any result other than 0 ends the dump, so an unexpected code gives a shorter result, not an
  // error.
  while (cursor.GetNextRecord(record) == 0) {
    TRecordDump row;
    for (int32_t position = 1; position <= cursor.FieldCount(); ++position) {
      const TFieldDesc& field = cursor.FieldDefByNumber(position);
      // A skipped field leaves no placeholder and later fields move up, so both tables of a
      // comparison need the same list.
      if (std::find(skip.begin(), skip.end(), field.Name) != skip.end()) continue;
      // A field's first byte is its null flag and the value starts one byte later.
      if (record[field.RecordOffset] == 0) {
        row.emplace_back();
        continue;
      }
      if (field.FieldType == ftBlob) {
        // OpenBlob's result serves as the buffer length. A blob of length 0 is not read but is
        // still stored as an empty value, which stays distinct from null.
        std::vector<uint8_t> value(cursor.OpenBlob(position, record, true, true, false, BlobModeCopy));
        if (!value.empty()) cursor.GetBlob(position, record, false, value, 0);
        cursor.FreeBlob(position, record);
        row.emplace_back(std::move(value));
      } else {
        // Takes the full stored width, so bytes behind a short string count in the comparison as
        // well.
        row.emplace_back(std::vector<uint8_t>(record.begin() + field.RecordOffset + 1,
                                              record.begin() + field.RecordOffset + 1 + field.PhysicalSize));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tvtest
