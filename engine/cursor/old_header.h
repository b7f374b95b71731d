#pragma once
// The data header of a table written by an older engine (table versions 0 to 5, "1.00" to
// "3.00"): 127 bytes at the start of the data file, presented in the current layout for the
// header getters, delete and rename of a closed table. The upgrade reads the rest of such files.
//
// Old header (integers little-endian):
//   offset size  meaning
//     0     4    change counter
//     4     4    BLOB block size
//     8     1    table version 0..5
//     9     4    head of the free-record chain
//    13     4    next physical record number (records stored = value - 1)
//    17     4    next RecordID, also the auto-increment counter
//    21     2    record size
//    23     2    field count
//    25     2    BLOB field count
//    27     8    last update (the same date-time form as today)
//    35    51    description: length byte + up to 50 characters (scrambled when encrypted)
//    86     1    encrypted
//    87    16    password: length byte + up to 15 characters (scrambled when encrypted)
//   103     2    locale: low word
//   105     2    locale: high word
//   107     2    user major version
//   109     2    user minor version
//   111     1    reserved
//   112     4    next BLOB identifier (versions 4 and 5)
//   116    11    reserved
//
// Scrambling: the old format's self-inverse byte scrambler (XorScrambleBuffer) over each of the
// two text fields whole, length byte included, from the header-text start bytes; everything else
// of an old encrypted table (descriptors, records, index header area, parameter pages, BLOB blocks
// and header) starts from the data start bytes.
//
// Stateless and thread-safe. A length byte beyond its field is read as the field's maximum, as
// for every short string of the table files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/data_file.h"

namespace deziva {

inline constexpr size_t OldDataHeaderSize = 127;
inline constexpr uint8_t LastOldTableVersion = 5;
inline constexpr size_t OldDescriptionLength = 50;
inline constexpr size_t OldPasswordLength = 15;
// The index page size every old table had.
inline constexpr int32_t OldIndexPageSize = 4096;

inline constexpr uint8_t OldHeaderTextScrambleLow = 0x4B;
inline constexpr uint8_t OldHeaderTextScrambleHigh = 0xB4;
inline constexpr uint8_t OldDataScrambleLow = 0x2D;
inline constexpr uint8_t OldDataScrambleHigh = 0xD2;

namespace old_data_header_offset {
inline constexpr size_t ChangeCount = 0;
inline constexpr size_t BlobBlockSize = 4;
inline constexpr size_t Version = 8;
inline constexpr size_t FreeRecordHead = 9;
inline constexpr size_t NextPhysicalRecord = 13;
inline constexpr size_t NextRecordID = 17;
inline constexpr size_t RecordSize = 21;
inline constexpr size_t FieldCount = 23;
inline constexpr size_t BlobFieldCount = 25;
inline constexpr size_t LastUpdate = 27;
inline constexpr size_t Description = 35;
inline constexpr size_t Encrypted = 86;
inline constexpr size_t Password = 87;
inline constexpr size_t LocaleLow = 103;
inline constexpr size_t LocaleHigh = 105;
inline constexpr size_t UserMajorVersion = 107;
inline constexpr size_t UserMinorVersion = 109;
inline constexpr size_t NextBlobID = 112;
static_assert(Version == data_header_offset::Version);
static_assert(Encrypted == Description + 1 + OldDescriptionLength);
static_assert(LocaleLow == Password + 1 + OldPasswordLength);
static_assert(NextBlobID + 4 <= OldDataHeaderSize);
}  // namespace old_data_header_offset

struct TOldDataHeader {
  // In the current layout: record count 0, index page size 4,096, the engine's signature digest
  // and a zero password check value; the BLOB block size as stored (not rounded).
  TDataHeader Header;
  // The stored password, unscrambled; empty unless the table is encrypted.
  std::string Password;
};

constexpr bool IsOldTableVersion(uint8_t version) {
  return version <= LastOldTableVersion;
}

TOldDataHeader DecodeOldDataHeader(std::span<const uint8_t, OldDataHeaderSize> bytes,
                                   const std::array<uint8_t, DigestSize>& engineSignatureDigest);

// Scrambles or unscrambles one text field of an old header (self-inverse).
void ScrambleOldHeaderText(std::span<uint8_t> field);

}  // namespace deziva
