#pragma once
// The rollback journal of one table (TTableJournal) and the commit journal of a transaction over
// several tables. The table files keep their formats byte for byte; the journal is a file of its
// own beside the data file (the table name with TableJournalExtension).
//
// Rule: before any write reaches a table file (data 0, index 1, BLOB 2), the journal holds the
// old sizes of the three files and the before-image of every region the write overwrites inside
// a file's old size (each region saved once). Removing the journal is the commit point; the next
// opener plays a journal that is still there back: before-images written, files cut to their
// old sizes, synced, journal removed. Playing back twice writes the same bytes again.
//
// Table journal (little-endian):
//   header, JournalHeaderSize bytes:
//     0    8     magic JournalMagic
//     8    u32   version JournalVersion
//     12   u32   header size (JournalHeaderSize)
//     16   i64   old size of the data file (-1: no such file open)
//     24   i64   old size of the index file (-1: none)
//     32   i64   old size of the BLOB file (-1: none)
//     40   u8    length N of the commit journal's name (0: the table commits alone)
//     41   63    the commit journal's bare file name (same folder), zero-padded
//     104  20    reserved (0)
//     124  u32   zlib crc32 of bytes 0..123
//   entries, one after the other up to the end of the file:
//     0    u8    file: 0 data, 1 index, 2 BLOB
//     1    3     reserved (0)
//     4    u32   image length L, 1..JournalMaxImage
//     8    i64   offset; offset + L lies within the file's old size
//     16   u32   zlib crc32 of bytes 0..15 and of the L image bytes
//     20   L     the before-image
// An entry cut short or whose crc fails ends the journal (a torn tail): it was never followed by
// a write to the table. A file shorter than the header, or a header of zeros, is a journal whose
// creation was cut short: nothing was written to the table after it, and it is only removed. Any
// other header that fails (magic, version, size, crc) and an entry with a sound crc but values
// out of range are damage: 8961 naming the journal, and the table files are left as they are.
//
// Commit journal (database folder, CommitJournalExtension): exists from before the first table
// journal that names it until the commit point of the transaction, its removal. A table journal
// that names a commit journal which is gone belongs to a committed transaction and is only
// removed; one whose commit journal is there is played back. The commit journal goes once none of
// the table journals it lists is left.
//     0    8     magic CommitJournalMagic
//     8    u32   version JournalVersion
//     12   u32   count of table journals C
//     16   u32   zlib crc32 of bytes 0..15 and of the names
//     20         C names: a length byte and the bare file name
//
// Sync rule: when a commit flushes to the device (durable), the journal is synced once before the
// first table write that follows new journal bytes, the table files are synced before the journal
// goes, and the folder is synced after it went. Otherwise nothing is synced: the order of the
// write calls holds against a killed process.
//
// Thread-safety: a table journal is used by its table's session thread only. Raises: 8961 a
// damaged journal; 9217/9218 and the registry's codes for its own file and the table files.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/cache_owner.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/unzeroed_bytes.h"

namespace deziva {

inline constexpr std::array<uint8_t, 8> JournalMagic = {'T', 'V', 'J', 'R', 'N', 'L', 0x0D, 0x0A};
inline constexpr std::array<uint8_t, 8> CommitJournalMagic = {'T', 'V', 'C', 'O', 'M', 'I', 0x0D, 0x0A};
inline constexpr uint32_t JournalVersion = 1;
inline constexpr size_t JournalHeaderSize = 128;
inline constexpr size_t JournalEntryHeaderSize = 20;
inline constexpr size_t JournalCommitNameLength = 63;
inline constexpr uint32_t JournalMaxImage = 1u << 20;
inline constexpr size_t JournalFileCount = 3;
inline constexpr size_t CommitJournalHeaderSize = 20;

namespace journal_offset {
inline constexpr size_t Magic = 0;
inline constexpr size_t Version = 8;
inline constexpr size_t HeaderSize = 12;
inline constexpr size_t OldSizes = 16;  // 3 x i64
inline constexpr size_t CommitNameLength = 40;
inline constexpr size_t CommitName = 41;
inline constexpr size_t Reserved = 104;
inline constexpr size_t Crc = 124;
}  // namespace journal_offset
static_assert(journal_offset::OldSizes + JournalFileCount * 8 == journal_offset::CommitNameLength);
static_assert(journal_offset::CommitName + JournalCommitNameLength == journal_offset::Reserved);
static_assert(journal_offset::Crc + 4 == JournalHeaderSize);

namespace journal_entry_offset {
inline constexpr size_t File = 0;
inline constexpr size_t Length = 4;
inline constexpr size_t Offset = 8;
inline constexpr size_t Crc = 16;
}  // namespace journal_entry_offset
static_assert(journal_entry_offset::Crc + 4 == JournalEntryHeaderSize);

// The decoded header of a table journal.
struct TJournalHeader {
  std::array<int64_t, JournalFileCount> OldSizes = {-1, -1, -1};
  std::string CommitJournal;  // bare name, empty when the table commits alone
};

// One complete entry of a table journal.
struct TJournalEntry {
  uint8_t File = 0;
  int64_t Offset = 0;
  std::vector<uint8_t> Image;
};

// A table journal as read: Torn when its creation was cut short (no header).
struct TJournalContents {
  bool Torn = false;
  TJournalHeader Header;
  std::vector<TJournalEntry> Entries;
};

std::array<uint8_t, JournalHeaderSize> EncodeJournalHeader(const TJournalHeader& header);
// Appends one entry (its header, then the image) to `target`.
void AppendJournalEntry(std::vector<uint8_t>& target, uint8_t file, int64_t offset,
                        std::span<const uint8_t> image);
// The complete entries of a journal image up to its torn tail. Raises 8961 naming `name` for
// damage (see above).
TJournalContents DecodeJournal(std::span<const uint8_t> bytes, const std::string& name);

std::vector<uint8_t> EncodeCommitJournal(const std::vector<std::string>& tableJournals);
// The table journals listed; 8961 naming `name` when the image is damaged.
std::vector<std::string> DecodeCommitJournal(std::span<const uint8_t> bytes, const std::string& name);

// The folder part of a path, with its trailing "/" (empty for a bare name).
std::string JournalFolderOf(const std::string& path);

// Plays the journal `journalName` back over the open table files (kind order; nullptr for a file
// the table does not have), syncs what it wrote and removes the journal; then removes the commit
// journal it names once none of that one's table journals is left. False when there is no journal.
// REQUIRES: no writer of the table is active (its write lock, or a handle that excludes others);
// the files have no write journal attached.
bool PlayBackJournal(ISharedFileRegistry& registry, const std::string& journalName,
                     const std::array<TEngineFile*, JournalFileCount>& files);

// Writes and syncs a commit journal listing the table journals (bare names).
// REQUIRES: the caller holds the write lock of every listed table.
void CreateCommitJournal(ISharedFileRegistry& registry, const std::string& name,
                         const std::vector<std::string>& tableJournals, bool durable);
// Removes a commit journal (the commit point); durable: the folder is synced after.
void RemoveCommitJournal(ISharedFileRegistry& registry, const std::string& name, bool durable);
// Removes the commit journal when none of its table journals is left; false when it stays.
bool ReleaseCommitJournal(ISharedFileRegistry& registry, const std::string& name);

// TTableJournal: the live journal of one open table. It is attached to the table's files as their
// write journal and saves before-images as the writes come (or ahead of them, batched, when a
// commit announces its regions). Active from the first saved region to Commit or Rollback.
class TTableJournal final : public IWriteJournal {
 public:
  // owner (may be null) tells whether the session forces flushes: then every write syncs the
  // journal bytes before it. REQUIRES: registry, owner and the attached files outlive the journal
  // (or are detached first).
  TTableJournal(ISharedFileRegistry& registry, std::string name, const ICacheOwner* owner = nullptr);
  ~TTableJournal() override;
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // The table's files by kind (nullptr for none); attaching makes this their write journal.
  void Attach(const std::array<TEngineFile*, JournalFileCount>& files);
  void Detach();

  const std::string& Name() const { return FName; }
  bool Active() const { return FActive; }
  // A play back that failed left the journal on disk: nothing is written until it is recovered
  // (9218), since a new journal would replace the one that still has to be played back.
  bool Stranded() const { return FStranded; }
  void ClearStranded() { FStranded = false; }
  // Raised for the length of a commit that flushes to the device: writes sync the journal first.
  void SetCommitDurable(bool value) { FCommitDurable = value; }
  // Names the commit journal in the header (rewritten in place when already written).
  void SetCommitJournal(const std::string& bareName);

  // Saves the before-image of [offset, offset + length) of file `kind` (begins when idle).
  void Save(uint8_t kind, int64_t offset, int64_t length);
  // Writes the images saved so far to the journal file, creating it. A commit calls this before
  // its first table write, so that the file registry is not entered from inside a table file's
  // section (where BeforeWrite runs).
  void WriteSaved() { WritePending(); }
  // Syncs the journal file when it holds bytes not yet synced.
  void SyncSaved();
  // IWriteJournal: saves what the write overwrites, then writes the pending journal bytes (and
  // syncs them when durable) before the table write goes ahead.
  void BeforeWrite(TEngineFile& file, int64_t offset, int64_t length) override;
  // Syncs every table file written since the journal began.
  void SyncWrittenFiles();
  // The commit point: the journal file goes (durable: the folder is synced after). Idle after.
  // A failed folder sync raises after the commit point: the changes are in the files, so
  // TakeCommittedBeforeError then answers true (once) and nothing may be undone.
  void Commit(bool durable);
  bool TakeCommittedBeforeError() { return std::exchange(FCommittedBeforeError, false); }
  // Plays the journal back over the attached files and removes it. Idle after, also when it
  // raises (the journal then stays on disk for the next opener).
  void Rollback();
  // Forgets the journal without touching its file (it stays for the next opener).
  void Abandon();

 private:
  void Begin();
  void WritePending();
  int KindOf(const TEngineFile& file) const;
  void Reset();
  // Saved regions per file: start -> end, disjoint.
  using TRegions = std::map<int64_t, int64_t>;
  // A region's node kept for the next one (up to KeptRegionNodes), or freed.
  void KeepRegionNode(TRegions::node_type node);
  // Adds [start, end) to `saved` just before `hint`, in a kept node when there is one.
  void AddRegion(TRegions& saved, TRegions::iterator hint, int64_t start, int64_t end);

  ISharedFileRegistry& FRegistry;
  std::string FName;
  const ICacheOwner* FOwner;
  TEngineFile FFile;
  std::array<TEngineFile*, JournalFileCount> FFiles{};
  TJournalHeader FHeader;
  bool FActive = false;
  bool FCreated = false;
  bool FCommitDurable = false;
  bool FStranded = false;
  bool FUnsynced = false;
  bool FCommittedBeforeError = false;
  int64_t FWriteOffset = 0;
  // Grown without zeroing: every byte added is written at once (an image read into its place).
  TUnzeroedBytes FPending;
  std::array<TRegions, JournalFileCount> FSaved;
  // A shared table commits every operation: the nodes of one commit's regions serve the next.
  std::vector<TRegions::node_type> FSpareRegions;
  static constexpr size_t KeptRegionNodes = 256;
  std::array<bool, JournalFileCount> FWritten{};
  // Pending bytes kept allocated between commits up to this much; a commit with more before-images
  // writes them out in steps of this size.
  static constexpr size_t KeptPendingBytes = 256 * 1024;
};

}  // namespace deziva
