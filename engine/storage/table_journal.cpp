#include "engine/storage/table_journal.h"

#include <algorithm>
#include <limits>

#include "engine/storage/byte_order.h"
#include "engine/storage/crc32.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/table_file_header.h"
#include "platform/os/os_file.h"

namespace deziva {

namespace {

uint32_t Crc(uint32_t crc, std::span<const uint8_t> bytes) {
  return Crc32(crc, bytes);
}

uint32_t Crc(std::span<const uint8_t> bytes) {
  return Crc32(0, bytes);
}

[[noreturn]] void RaiseDamaged(const std::string& name) {
  RaiseEngineError(DEZIVA_HEADERCORRUPT, {.TableName = name});
}

std::vector<uint8_t> ReadWholeFile(ISharedFileRegistry& registry, const std::string& name) {
  TEngineFile file(registry);
  file.SetName(name);
  file.SetReadOnly(true);
  file.Open();
  const int64_t size = file.GetSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!bytes.empty()) file.ReadAt(0, bytes);
  file.Close();
  return bytes;
}

void DeleteIfPresent(ISharedFileRegistry& registry, const std::string& name) {
  if (!registry.FileExists(name, false)) return;
  TEngineFile file(registry);
  file.SetName(name);
  file.Delete();
}

void SyncFolder(const std::string& path) {
  if (!tvos::SyncOSFolder(JournalFolderOf(path))) RaiseEngineError(DEZIVA_WRITEERR, {.TableName = path});
}

}  // namespace

std::string JournalFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---- format

std::array<uint8_t, JournalHeaderSize> EncodeJournalHeader(const TJournalHeader& header) {
  std::array<uint8_t, JournalHeaderSize> bytes{};
  std::copy(JournalMagic.begin(), JournalMagic.end(), bytes.begin());
  PutLE<uint32_t>(bytes, journal_offset::Version, JournalVersion);
  PutLE<uint32_t>(bytes, journal_offset::HeaderSize, JournalHeaderSize);
  for (size_t i = 0; i < JournalFileCount; ++i)
    PutLE<int64_t>(bytes, journal_offset::OldSizes + 8 * i, header.OldSizes[i]);
  const size_t length = std::min(header.CommitJournal.size(), JournalCommitNameLength);
  bytes[journal_offset::CommitNameLength] = static_cast<uint8_t>(length);
  std::copy_n(header.CommitJournal.begin(), length, bytes.begin() + journal_offset::CommitName);
  PutLE<uint32_t>(bytes, journal_offset::Crc,
                  Crc(std::span<const uint8_t>(bytes).first(journal_offset::Crc)));
  return bytes;
}

namespace {

// Fills in an entry's header (crc included) before its image.
void PutJournalEntryHeader(std::span<uint8_t, JournalEntryHeaderSize> head, uint8_t file, int64_t offset,
                           std::span<const uint8_t> image) {
  std::fill(head.begin(), head.end(), uint8_t{0});
  head[journal_entry_offset::File] = file;
  PutLE<uint32_t>(head, journal_entry_offset::Length, static_cast<uint32_t>(image.size()));
  PutLE<int64_t>(head, journal_entry_offset::Offset, offset);
  const uint32_t crc = Crc(Crc(std::span<const uint8_t>(head).first(journal_entry_offset::Crc)), image);
  PutLE<uint32_t>(head, journal_entry_offset::Crc, crc);
}

}  // namespace

void AppendJournalEntry(std::vector<uint8_t>& target, uint8_t file, int64_t offset,
                        std::span<const uint8_t> image) {
  std::array<uint8_t, JournalEntryHeaderSize> head{};
  PutJournalEntryHeader(head, file, offset, image);
  target.insert(target.end(), head.begin(), head.end());
  target.insert(target.end(), image.begin(), image.end());
}

namespace {

// The header of a journal image: false when its creation was cut short (torn); 8961 for damage.
bool DecodeJournalHeader(std::span<const uint8_t> bytes, const std::string& name, TJournalHeader& header) {
  if (bytes.size() < JournalHeaderSize ||
      std::all_of(bytes.begin(), bytes.begin() + JournalHeaderSize, [](uint8_t b) { return b == 0; }))
    return false;
  const std::span<const uint8_t> head = bytes.first(JournalHeaderSize);
  if (!std::equal(JournalMagic.begin(), JournalMagic.end(), head.begin()) ||
      GetLE<uint32_t>(head, journal_offset::Version) != JournalVersion ||
      GetLE<uint32_t>(head, journal_offset::HeaderSize) != JournalHeaderSize ||
      GetLE<uint32_t>(head, journal_offset::Crc) != Crc(head.first(journal_offset::Crc)))
    RaiseDamaged(name);
  for (size_t i = 0; i < JournalFileCount; ++i) {
    header.OldSizes[i] = GetLE<int64_t>(head, journal_offset::OldSizes + 8 * i);
    if (header.OldSizes[i] < -1) RaiseDamaged(name);
  }
  const size_t nameLength = head[journal_offset::CommitNameLength];
  if (nameLength > JournalCommitNameLength) RaiseDamaged(name);
  header.CommitJournal.assign(head.begin() + journal_offset::CommitName,
                              head.begin() + journal_offset::CommitName + nameLength);
  // A commit journal's name never leaves the folder.
  if (header.CommitJournal.find_first_of("/\\") != std::string::npos || header.CommitJournal == "." ||
      header.CommitJournal == "..")
    RaiseDamaged(name);
  return true;
}

// Reads the entries of a journal one after the other, from the bytes given or from the journal's
// file (then only one entry's image is in memory at a time), up to its torn tail.
class TJournalEntryReader {
 public:
  TJournalEntryReader(std::span<const uint8_t> bytes, const TJournalHeader& header, const std::string& name)
      : FBytes(bytes), FSize(int64_t(bytes.size())), FHeader(header), FName(name) {}
  TJournalEntryReader(TEngineFile& file, int64_t size, const TJournalHeader& header, const std::string& name)
      : FFile(&file), FSize(size), FHeader(header), FName(name) {}

  // The next complete entry (its image valid until the next call); false at the end or the torn
  // tail. 8961 for an entry with a sound crc whose values are out of range.
  bool Next(uint8_t& file, int64_t& offset, std::span<const uint8_t>& image) {
    if (FSize - FAt < int64_t(JournalEntryHeaderSize)) return false;
    std::array<uint8_t, JournalEntryHeaderSize> head{};
    Take(FAt, head);
    const uint32_t length = GetLE<uint32_t>(head, journal_entry_offset::Length);
    if (int64_t{length} > FSize - FAt - int64_t(JournalEntryHeaderSize)) return false;  // cut short
    // An image longer than any entry holds cannot have a sound crc: not read, it ends the journal.
    if (length > JournalMaxImage) {
      file = head[journal_entry_offset::File];
      return CheckedTail(head, length);
    }
    FImage.resize(length);
    Take(FAt + int64_t(JournalEntryHeaderSize), FImage);
    if (GetLE<uint32_t>(head, journal_entry_offset::Crc) !=
        Crc(Crc(std::span<const uint8_t>(head).first(journal_entry_offset::Crc)), FImage))
      return false;  // torn
    file = head[journal_entry_offset::File];
    offset = GetLE<int64_t>(head, journal_entry_offset::Offset);
    if (file >= JournalFileCount || length == 0 || offset < 0 ||
        offset > FHeader.OldSizes[file] - int64_t{length})
      RaiseDamaged(FName);
    image = FImage;
    FAt += int64_t(JournalEntryHeaderSize) + length;
    return true;
  }

 private:
  void Take(int64_t at, std::span<uint8_t> target) {
    if (FFile != nullptr)
      FFile->ReadAt(at, target);
    else
      std::copy_n(FBytes.begin() + at, target.size(), target.begin());
  }
  // An entry longer than JournalMaxImage: its crc is checked as it would be, over the bytes as they
  // come, so that a sound one is damage and a torn one the end.
  bool CheckedTail(const std::array<uint8_t, JournalEntryHeaderSize>& head, uint32_t length) {
    uint32_t crc = Crc(std::span<const uint8_t>(head).first(journal_entry_offset::Crc));
    std::vector<uint8_t> piece;
    for (int64_t at = FAt + int64_t(JournalEntryHeaderSize), left = length; left > 0;) {
      piece.resize(size_t(std::min<int64_t>(left, JournalMaxImage)));
      Take(at, piece);
      crc = Crc(crc, piece);
      at += int64_t(piece.size());
      left -= int64_t(piece.size());
    }
    if (GetLE<uint32_t>(head, journal_entry_offset::Crc) == crc) RaiseDamaged(FName);
    return false;
  }

  std::span<const uint8_t> FBytes;
  TEngineFile* FFile = nullptr;
  int64_t FSize = 0;
  int64_t FAt = JournalHeaderSize;
  const TJournalHeader& FHeader;
  const std::string& FName;
  std::vector<uint8_t> FImage;
};

}  // namespace

TJournalContents DecodeJournal(std::span<const uint8_t> bytes, const std::string& name) {
  TJournalContents contents;
  if (!DecodeJournalHeader(bytes, name, contents.Header)) {
    contents.Torn = true;
    contents.Header = {};
    return contents;
  }
  TJournalEntryReader reader(bytes, contents.Header, name);
  uint8_t file = 0;
  int64_t offset = 0;
  std::span<const uint8_t> image;
  while (reader.Next(file, offset, image))
    contents.Entries.push_back({file, offset, std::vector<uint8_t>(image.begin(), image.end())});
  return contents;
}

std::vector<uint8_t> EncodeCommitJournal(const std::vector<std::string>& tableJournals) {
  std::vector<uint8_t> bytes(CommitJournalHeaderSize, 0);
  std::copy(CommitJournalMagic.begin(), CommitJournalMagic.end(), bytes.begin());
  PutLE<uint32_t>(bytes, 8, JournalVersion);
  PutLE<uint32_t>(bytes, 12, static_cast<uint32_t>(tableJournals.size()));
  for (const std::string& name : tableJournals) {
    const size_t length = std::min<size_t>(name.size(), 255);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.insert(bytes.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
  }
  const std::span<const uint8_t> all(bytes);
  PutLE<uint32_t>(bytes, 16, Crc(Crc(all.first(16)), all.subspan(CommitJournalHeaderSize)));
  return bytes;
}

std::vector<std::string> DecodeCommitJournal(std::span<const uint8_t> bytes, const std::string& name) {
  if (bytes.size() < CommitJournalHeaderSize ||
      !std::equal(CommitJournalMagic.begin(), CommitJournalMagic.end(), bytes.begin()) ||
      GetLE<uint32_t>(bytes, 8) != JournalVersion ||
      GetLE<uint32_t>(bytes, 16) != Crc(Crc(bytes.first(16)), bytes.subspan(CommitJournalHeaderSize)))
    RaiseDamaged(name);
  const uint32_t count = GetLE<uint32_t>(bytes, 12);
  std::vector<std::string> names;
  size_t at = CommitJournalHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= bytes.size() || bytes[at] > bytes.size() - at - 1) RaiseDamaged(name);
    const size_t length = bytes[at];
    names.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    if (names.back().find_first_of("/\\") != std::string::npos) RaiseDamaged(name);
    at += 1 + length;
  }
  if (at != bytes.size()) RaiseDamaged(name);
  return names;
}

// ---- play back and the commit journal

bool PlayBackJournal(ISharedFileRegistry& registry, const std::string& journalName,
                     const std::array<TEngineFile*, JournalFileCount>& files) {
  if (!registry.FileExists(journalName, false)) return false;
  // Entry by entry from the file: a long transaction's journal is never held in memory whole.
  TEngineFile journal(registry);
  journal.SetName(journalName);
  journal.SetReadOnly(true);
  journal.Open();
  std::string commitJournal;
  bool committed = false;
  try {
    const int64_t size = journal.GetSize();
    std::vector<uint8_t> head(size_t(std::clamp<int64_t>(size, 0, int64_t(JournalHeaderSize))));
    if (!head.empty()) journal.ReadAt(0, head);
    TJournalHeader header;
    const bool torn = !DecodeJournalHeader(head, journalName, header);
    if (!torn && !header.CommitJournal.empty())
      commitJournal = JournalFolderOf(journalName) + header.CommitJournal;
    // Named commit journal gone: the transaction committed and the table files hold it.
    committed = !commitJournal.empty() && !registry.FileExists(commitJournal, false);
    if (!torn && !committed) {
      uint8_t kind = 0;
      int64_t offset = 0;
      std::span<const uint8_t> image;
      // The whole journal is checked before anything is written: a damaged one leaves the table
      // files as they are.
      for (TJournalEntryReader check(journal, size, header, journalName); check.Next(kind, offset, image);)
        if (files[kind] == nullptr) RaiseDamaged(journalName);
      std::array<bool, JournalFileCount> written{};
      for (TJournalEntryReader entries(journal, size, header, journalName);
           entries.Next(kind, offset, image);) {
        WriteFileArea(*files[kind], static_cast<uint64_t>(offset), image);
        written[kind] = true;
      }
      for (size_t k = 0; k < JournalFileCount; ++k) {
        TEngineFile* file = files[k];
        const int64_t oldSize = header.OldSizes[k];
        if (file == nullptr || oldSize < 0) continue;
        if (file->GetSize() != oldSize) {
          TruncateFile(*file, static_cast<uint64_t>(oldSize));
          written[k] = true;
        }
      }
      for (size_t k = 0; k < JournalFileCount; ++k)
        if (written[k]) files[k]->Flush();
    }
  } catch (...) {
    journal.Close();
    throw;
  }
  journal.Close();
  DeleteIfPresent(registry, journalName);
  SyncFolder(journalName);
  if (!commitJournal.empty() && !committed) ReleaseCommitJournal(registry, commitJournal);
  return true;
}

void CreateCommitJournal(ISharedFileRegistry& registry, const std::string& name,
                         const std::vector<std::string>& tableJournals, bool durable) {
  TEngineFile file(registry);
  file.SetName(name);
  file.CreateFile();
  try {
    file.Write(EncodeCommitJournal(tableJournals));
    if (durable) file.Flush();
    file.Close();
  } catch (...) {
    file.Close();
    throw;
  }
}

void RemoveCommitJournal(ISharedFileRegistry& registry, const std::string& name, bool durable) {
  TEngineFile file(registry);
  file.SetName(name);
  file.Delete();
  if (durable) SyncFolder(name);
}

bool ReleaseCommitJournal(ISharedFileRegistry& registry, const std::string& name) {
  if (!registry.FileExists(name, false)) return true;
  const std::string folder = JournalFolderOf(name);
  for (const std::string& table : DecodeCommitJournal(ReadWholeFile(registry, name), name))
    if (registry.FileExists(folder + table, false)) return false;
  DeleteIfPresent(registry, name);
  return true;
}

// ---- TTableJournal

TTableJournal::TTableJournal(ISharedFileRegistry& registry, std::string name, const ICacheOwner* owner)
    : FRegistry(registry), FName(std::move(name)), FOwner(owner), FFile(registry) {
  FFile.SetName(FName);
}

TTableJournal::~TTableJournal() {
  Detach();
  FFile.Close();
}

void TTableJournal::Attach(const std::array<TEngineFile*, JournalFileCount>& files) {
  Detach();
  FFiles = files;
  for (TEngineFile* file : FFiles)
    if (file != nullptr) file->SetWriteJournal(this);
}

void TTableJournal::Detach() {
  for (TEngineFile*& file : FFiles) {
    if (file != nullptr && file->GetWriteJournal() == this) file->SetWriteJournal(nullptr);
    file = nullptr;
  }
}

int TTableJournal::KindOf(const TEngineFile& file) const {
  for (size_t kind = 0; kind < JournalFileCount; ++kind)
    if (FFiles[kind] == &file) return static_cast<int>(kind);
  return -1;
}

void TTableJournal::Reset() {
  FActive = false;
  FCreated = false;
  FUnsynced = false;
  FWriteOffset = 0;
  // A shared table commits every operation: the room of one commit's entries stays for the next.
  FPending.clear();
  if (FPending.capacity() > KeptPendingBytes) FPending.shrink_to_fit();
  // So are the nodes of its saved regions.
  for (auto& saved : FSaved)
    while (!saved.empty()) KeepRegionNode(saved.extract(saved.begin()));
  FWritten.fill(false);
  FHeader = {};
}

void TTableJournal::KeepRegionNode(TRegions::node_type node) {
  if (FSpareRegions.size() < KeptRegionNodes) FSpareRegions.push_back(std::move(node));
}

void TTableJournal::AddRegion(TRegions& saved, TRegions::iterator hint, int64_t start, int64_t end) {
  if (FSpareRegions.empty()) {
    saved.emplace_hint(hint, start, end);
    return;
  }
  TRegions::node_type node = std::move(FSpareRegions.back());
  FSpareRegions.pop_back();
  node.key() = start;
  node.mapped() = end;
  saved.insert(hint, std::move(node));
}

void TTableJournal::Begin() {
  if (FStranded) RaiseEngineError(DEZIVA_WRITEERR, {.TableName = FName});
  Reset();
  FCommittedBeforeError = false;
  for (size_t kind = 0; kind < JournalFileCount; ++kind) {
    TEngineFile* file = FFiles[kind];
    FHeader.OldSizes[kind] = file != nullptr && file->IsOpen() ? file->StoredSize() : -1;
  }
  const auto header = EncodeJournalHeader(FHeader);
  FPending.assign(header.begin(), header.end());
  FActive = true;
}

void TTableJournal::SetCommitJournal(const std::string& bareName) {
  if (!FActive) Begin();
  if (FHeader.CommitJournal == bareName) return;
  if (bareName.size() > JournalCommitNameLength) RaiseEngineError(DEZIVA_WRITEERR, {.TableName = FName});
  FHeader.CommitJournal = bareName;
  const auto header = EncodeJournalHeader(FHeader);
  if (!FCreated) {
    std::copy(header.begin(), header.end(), FPending.begin());
    return;
  }
  // Written already: the header is replaced in place before any table write that follows.
  FFile.WriteAt(0, header);
  FUnsynced = true;
}

void TTableJournal::Save(uint8_t kind, int64_t offset, int64_t length) {
  if (kind >= JournalFileCount || FFiles[kind] == nullptr) return;
  if (!FActive) Begin();
  const int64_t oldSize = FHeader.OldSizes[kind];
  // Only what existed when the journal began has an image to keep; growth is cut at play back.
  int64_t start = std::max<int64_t>(offset, 0);
  const int64_t end =
      std::min(oldSize, length > std::numeric_limits<int64_t>::max() - offset ? oldSize : offset + length);
  TRegions& saved = FSaved[kind];
  while (start < end) {
    // The first saved region that ends after start.
    auto it = saved.upper_bound(start);
    if (it != saved.begin()) {
      auto previous = std::prev(it);
      if (previous->second > start) {
        start = previous->second;
        continue;
      }
    }
    // it starts after start (or there is none): [start, gapEnd) is not saved yet.
    const int64_t gapEnd = std::min(end, it != saved.end() ? it->first : end);
    for (int64_t at = start; at < gapEnd;) {
      const int64_t piece = std::min<int64_t>(gapEnd - at, JournalMaxImage);
      // The pending bytes keep to the room kept between commits: a commit with more before-images
      // writes them out in steps instead of growing a buffer of its own size, which was copied as
      // it grew, its pages faulted in anew and given back again at every commit.
      const size_t entryBytes = JournalEntryHeaderSize + static_cast<size_t>(piece);
      if (FPending.size() + entryBytes > KeptPendingBytes && !FPending.empty()) WritePending();
      if (FPending.size() + entryBytes > FPending.capacity())
        FPending.reserve(
            std::max(FPending.size() + entryBytes, std::min(KeptPendingBytes, 2 * FPending.capacity())));
      // The image is read into its place among the pending bytes, its header put before it.
      const size_t entryAt = FPending.size();
      FPending.resize(entryAt + entryBytes);
      const std::span<uint8_t> entry = std::span<uint8_t>(FPending).subspan(entryAt);
      const std::span<uint8_t> image = entry.subspan(JournalEntryHeaderSize);
      try {
        FFiles[kind]->ReadStored(at, image);
      } catch (...) {
        FPending.resize(entryAt);
        throw;
      }
      PutJournalEntryHeader(entry.first<JournalEntryHeaderSize>(), kind, at, image);
      at += piece;
    }
    // Record the region, merged with a neighbour that touches it (it is still the first region
    // after the gap: nothing above touched the map).
    const bool joinNext = it != saved.end() && it->first == gapEnd;
    if (it != saved.begin() && std::prev(it)->second == start) {
      auto previous = std::prev(it);
      previous->second = joinNext ? it->second : gapEnd;
      if (joinNext) KeepRegionNode(saved.extract(it));
    } else if (joinNext) {
      auto node = saved.extract(it++);
      node.key() = start;
      saved.insert(it, std::move(node));
    } else {
      AddRegion(saved, it, start, gapEnd);
    }
    start = gapEnd;
  }
}

void TTableJournal::WritePending() {
  if (FPending.empty()) return;
  if (!FCreated) {
    FFile.CreateFile();
    FCreated = true;
    FWriteOffset = 0;
  } else if (!FFile.IsOpen()) {
    FFile.Open();
  }
  FFile.WriteAt(FWriteOffset, FPending);
  FWriteOffset += static_cast<int64_t>(FPending.size());
  FPending.clear();
  FUnsynced = true;
}

void TTableJournal::BeforeWrite(TEngineFile& file, int64_t offset, int64_t length) {
  const int kind = KindOf(file);
  if (kind < 0) return;
  Save(static_cast<uint8_t>(kind), offset,
       length == 0 ? std::numeric_limits<int64_t>::max() - std::max<int64_t>(offset, 0) : length);
  WritePending();
  if (FUnsynced && (FCommitDurable || (FOwner != nullptr && FOwner->ForceBufferFlush()))) {
    FFile.Flush();
    FUnsynced = false;
  }
  FWritten[static_cast<size_t>(kind)] = true;
}

void TTableJournal::SyncSaved() {
  if (!FUnsynced || !FCreated) return;
  FFile.Flush();
  FUnsynced = false;
}

void TTableJournal::SyncWrittenFiles() {
  for (size_t kind = 0; kind < JournalFileCount; ++kind) {
    if (!FWritten[kind] || FFiles[kind] == nullptr) continue;
    FFiles[kind]->Flush();
    FWritten[kind] = false;
  }
}

void TTableJournal::Commit(bool durable) {
  if (!FActive) return;
  if (!FCreated) {
    // Nothing reached a table file: there is no journal file to remove.
    Reset();
    return;
  }
  // Through the handle still open: closing first and deleting by name would open the file again
  // to make sure no one holds it.
  FFile.DeleteOpen();
  Reset();
  if (!durable) return;
  try {
    SyncFolder(FName);
  } catch (...) {
    FCommittedBeforeError = true;
    throw;
  }
}

void TTableJournal::Rollback() {
  if (!FActive) return;
  const bool created = FCreated;
  FFile.Close();
  Reset();
  if (!created) return;
  std::array<IWriteJournal*, JournalFileCount> journals{};
  for (size_t kind = 0; kind < JournalFileCount; ++kind)
    if (FFiles[kind] != nullptr) {
      journals[kind] = FFiles[kind]->GetWriteJournal();
      FFiles[kind]->SetWriteJournal(nullptr);
    }
  try {
    PlayBackJournal(FRegistry, FName, FFiles);
  } catch (...) {
    FStranded = true;
    for (size_t kind = 0; kind < JournalFileCount; ++kind)
      if (FFiles[kind] != nullptr) FFiles[kind]->SetWriteJournal(journals[kind]);
    throw;
  }
  for (size_t kind = 0; kind < JournalFileCount; ++kind)
    if (FFiles[kind] != nullptr) FFiles[kind]->SetWriteJournal(journals[kind]);
}

void TTableJournal::Abandon() {
  FFile.Close();
  Reset();
}

}  // namespace deziva
