#pragma once
// The table stream: a cursor's visible records with the names and types of its fields, as one
// self-describing block of bytes (TDataCursor::SaveToStream and LoadFromStream, table_stream.cpp).
//
// Layout (integers little-endian, offsets from the start of the block):
//
//   offset  size  content
//   0       16    MD5 of the engine signature (the writer's; a reader also takes MD5("HGODMU_VJN"))
//   16      8     engine version, signed 64-bit; the writer puts StreamEngineVersion
//   24      2     field count F, 1..StreamMaxFieldCount
//   26      ...   F definitions: type (1), stored size S (2; 1 when the version is below
//                 StreamWideSizeVersion), stored decimals (1), name length L (1), L name bytes
//   then    ...   records up to the end of the block: per definition a presence byte (1 = a value
//                 follows, anything else null) and, for a value, a BLOB as u32 length N + N bytes,
//                 any other type as its S stored bytes
//
// There is no record count and no end marker. A reader checks every length against the bytes that
// remain before it reads, and refuses definitions of unknown types or of sizes their type cannot
// have, so a damaged block never makes it read outside the block or loop.

#include <cstddef>
#include <cstdint>

namespace deziva {

inline constexpr int64_t StreamEngineVersion = 42600;
inline constexpr int64_t StreamWideSizeVersion = 40200;
inline constexpr uint16_t StreamMaxFieldCount = 1024;
inline constexpr size_t StreamSignatureSize = 16;
inline constexpr size_t StreamHeaderSize = 26;
// type, size (2), decimals, name length
inline constexpr size_t StreamFieldFixedSize = 5;

}  // namespace deziva
