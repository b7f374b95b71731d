#pragma once
// The data file of a table: a 512-byte header, F field descriptors of 768 bytes (field_desc.h),
// then fixed-size records numbered from 1.
//
//   offset              length    contents
//   0                   512       header (never encrypted)
//   512                 768 x F   field descriptors 1..F
//   512 + 768 x F       R each    record n at 512 + 768 x F + (n - 1) x R
//
// Header (all integers little-endian):
//   offset size  meaning
//     0     4    change counter: + 1 on every header write and change mark; 0 after emptying
//     4     4    reserved
//     8     1    format version (6)
//     9    16    signature digest: MD5 of the engine signature
//    25     4    first record of the free-record chain, 0 when empty
//    29     4    next physical record number (records in the file = value - 1)
//    33     4    RecordID counter: the last RecordID handed out
//    37     4    next auto-increment value
//    41     4    records in use
//    45     2    record size R
//    47     2    field count F (at most 1,024)
//    49     2    BLOB field count (at most 128)
//    51     4    BLOB block size
//    55     4    BLOB id counter: the last BLOB id handed out
//    59     4    index page size
//    63     8    last update: local date-time of the last header write minus 693,594.0
//    71   101    description, short string of up to 100 characters
//   172     1    encrypted: records and descriptors are encrypted
//   173    16    password check value
//   189     4    locale id (0 = byte order)
//   193     2    user major version
//   195     2    user minor version
//   197     1    change mark: the header-changed flag as it stood when written
//   198   314    reserved
//
// Record (R bytes, R a multiple of 8, at most 65,528):
//     0     1    status: 1 = deleted and on the free-record chain; any other value = in use
//     1     4    free-chain link of a deleted record (0 ends the chain)
//     5     4    RecordID
//     9    16    RecordHash
//    25          the fields, each a null flag byte (0 = null) and its stored-size value, at its
//                record offset; zero padding up to R

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/field_desc.h"

namespace deziva {

inline constexpr size_t DataHeaderSize = 512;
inline constexpr uint8_t DataFileVersion = 6;
inline constexpr uint16_t MaxFieldCount = 1024;
inline constexpr uint16_t MaxBlobFieldCount = 128;
inline constexpr uint32_t MaxRecordSize = 65534;  // rounded record sizes stop at 65,528
inline constexpr uint16_t FirstFieldOffset = 25;
// Offset between the stored last-update value and a date-time (days since 30 December 1899).
inline constexpr double LastUpdateDateOffset = 693594.0;
// The signature whose digest every engine accepts, so files of the default signature open anywhere.
inline constexpr const char* DefaultEngineSignature = "HGODMU_VJN";

namespace data_header_offset {
inline constexpr size_t ChangeCount = 0;
inline constexpr size_t Reserved1 = 4;
inline constexpr size_t Version = 8;
inline constexpr size_t Signature = 9;
inline constexpr size_t FreeRecordHead = 25;
inline constexpr size_t NextPhysicalRecord = 29;
inline constexpr size_t LastRecordID = 33;
inline constexpr size_t NextAutoInc = 37;
inline constexpr size_t RecordCount = 41;
inline constexpr size_t RecordSize = 45;
inline constexpr size_t FieldCount = 47;
inline constexpr size_t BlobFieldCount = 49;
inline constexpr size_t BlobBlockSize = 51;
inline constexpr size_t LastBlobID = 55;
inline constexpr size_t IndexPageSize = 59;
inline constexpr size_t LastUpdate = 63;
inline constexpr size_t Description = 71;
inline constexpr size_t Encrypted = 172;
inline constexpr size_t PasswordCheck = 173;
inline constexpr size_t LocaleID = 189;
inline constexpr size_t UserMajorVersion = 193;
inline constexpr size_t UserMinorVersion = 195;
inline constexpr size_t ChangeMark = 197;
inline constexpr size_t Reserved2 = 198;
}  // namespace data_header_offset

inline constexpr size_t DataHeaderDescriptionLength = 100;
inline constexpr size_t DigestSize = 16;

static_assert(data_header_offset::FreeRecordHead == data_header_offset::Signature + DigestSize);
static_assert(data_header_offset::Encrypted ==
              data_header_offset::Description + 1 + DataHeaderDescriptionLength);
static_assert(data_header_offset::LocaleID == data_header_offset::PasswordCheck + DigestSize);
static_assert(DataHeaderSize - data_header_offset::Reserved2 == 314);

namespace record_offset {
inline constexpr size_t Status = 0;
inline constexpr size_t NextFree = 1;
inline constexpr size_t RecordID = 5;
inline constexpr size_t RecordHash = 9;
inline constexpr size_t Fields = 25;
}  // namespace record_offset
static_assert(record_offset::Fields == FirstFieldOffset);
static_assert(record_offset::Fields == record_offset::RecordHash + DigestSize);

inline constexpr uint8_t RecordStatusDeleted = 1;

// The decoded header. Reserved bytes are kept as read so that a rewrite leaves them unchanged.
struct TDataHeader {
  uint32_t ChangeCount = 0;
  std::array<uint8_t, 4> Reserved1{};
  uint8_t Version = 0;
  std::array<uint8_t, DigestSize> Signature{};
  int32_t FreeRecordHead = 0;
  int32_t NextPhysicalRecord = 0;
  int32_t LastRecordID = 0;
  int32_t NextAutoInc = 0;
  int32_t RecordCount = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobID = 0;
  int32_t IndexPageSize = 0;
  double LastUpdate = 0;
  std::string Description;
  bool Encrypted = false;
  std::array<uint8_t, DigestSize> PasswordCheck{};
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool ChangeMark = false;
  std::array<uint8_t, DataHeaderSize - data_header_offset::Reserved2> Reserved2{};

  bool operator==(const TDataHeader&) const = default;
};

void EncodeDataHeader(const TDataHeader& header, std::span<uint8_t, DataHeaderSize> bytes);
TDataHeader DecodeDataHeader(std::span<const uint8_t, DataHeaderSize> bytes);

// Offset of the first record: 512 + 768 x F.
inline constexpr uint64_t DataFirstRecordOffset(uint32_t fieldCount) {
  return DataHeaderSize + static_cast<uint64_t>(FieldDescSize) * fieldCount;
}

}  // namespace deziva
