#pragma once
// The engine's backup file: chosen tables of one database (their data, index and BLOB files) in
// one file, written by TDataDirectory::Backup and read by GetBackupInfo and Restore
// (backup_file.cpp).
//
// Layout (little-endian):
//
//   offset  size  field
//   0       16    MD5 of the engine signature (a reader also takes MD5("HGODMU_VJN"))
//   16      8     version BackupFileVersion, signed 64-bit
//   24      8     date and time of the backup, 64-bit float, days since 30 December 1899 (local)
//   32      1     description length d
//   33      d     description
//   33 + d  4     table count n
//   then          n table names, each a length byte and the characters (no folder, no extension)
//
// Then one entry per table, in the same order:
//   data file name (length byte + characters, no folder), u32 BLOB field count, u64 data file
//   size, the data file as a compressed copy stretch (compression.h);
//   index file name, u64 size, its stretch;
//   when the BLOB field count is not 0: BLOB file name, u64 size, its stretch.
//
// A restore never takes a path from the file: a restored table's files are named from the table
// name and the engine's extensions, and an entry whose stored names differ from those (a folder,
// "..", another table's name, a table met twice) is refused. Every requested table's files are
// first written complete under temporary names beside the live ones and moved in only once the
// whole backup was read, so a truncated or damaged backup changes no table, and any failure leaves
// each table's files either all old or all restored.

#include <cstddef>
#include <cstdint>

namespace deziva {

inline constexpr int64_t BackupFileVersion = 42600;
inline constexpr size_t BackupSignatureSize = 16;
// Appended to a live file's name for the restored copy being written and for the old file while
// the restored one moves in.
inline constexpr const char* RestoreTempSuffix = ".rst";
inline constexpr const char* RestoreOldSuffix = ".old";
// Appended to a backup file's name while it is written.
inline constexpr const char* BackupTempSuffix = ".part";

}  // namespace deziva
