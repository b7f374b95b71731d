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

TJournalContents DecodeJournal(std::span<const uint8_t> bytes, const std::string& name) {
  TJournalContents contents;
  if (bytes.size() < JournalHeaderSize ||
      std::all_of(bytes.begin(), bytes.begin() + JournalHeaderSize, [](uint8_t b) { return b == 0; })) {
    contents.Torn = true;
    return contents;
  }
  const std::span<const uint8_t> head = bytes.first(JournalHeaderSize);
  if (!std::equal(JournalMagic.begin(), JournalMagic.end(), head.begin()) ||
      GetLE<uint32_t>(head, journal_offset::Version) != JournalVersion ||
      GetLE<uint32_t>(head, journal_offset::HeaderSize) != JournalHeaderSize ||
      GetLE<uint32_t>(head, journal_offset::Crc) != Crc(head.first(journal_offset::Crc)))
    RaiseDamaged(name);
  for (size_t i = 0; i < JournalFileCount; ++i) {
    contents.Header.OldSizes[i] = GetLE<int64_t>(head, journal_offset::OldSizes + 8 * i);
    if (contents.Header.OldSizes[i] < -1) RaiseDamaged(name);
  }
  const size_t nameLength = head[journal_offset::CommitNameLength];
  if (nameLength > JournalCommitNameLength) RaiseDamaged(name);
  contents.Header.CommitJournal.assign(head.begin() + journal_offset::CommitName,
                                       head.begin() + journal_offset::CommitName + nameLength);
  // A commit journal's name never leaves the folder.
  if (contents.Header.CommitJournal.find_first_of("/\\") != std::string::npos ||
      contents.Header.CommitJournal == "." || contents.Header.CommitJournal == "..")
    RaiseDamaged(name);

  for (size_t at = JournalHeaderSize; bytes.size() - at >= JournalEntryHeaderSize;) {
    const std::span<const uint8_t> entry = bytes.subspan(at, JournalEntryHeaderSize);
    const uint32_t length = GetLE<uint32_t>(entry, journal_entry_offset::Length);
    if (length > bytes.size() - at - JournalEntryHeaderSize) break;  // cut short
    const std::span<const uint8_t> image = bytes.subspan(at + JournalEntryHeaderSize, length);
    if (GetLE<uint32_t>(entry, journal_entry_offset::Crc) !=
        Crc(Crc(entry.first(journal_entry_offset::Crc)), image))
      break;  // torn
    const uint8_t file = entry[journal_entry_offset::File];
    const int64_t offset = GetLE<int64_t>(entry, journal_entry_offset::Offset);
    if (file >= JournalFileCount || length == 0 || length > JournalMaxImage || offset < 0 ||
        offset > contents.Header.OldSizes[file] - int64_t{length})
      RaiseDamaged(name);
    contents.Entries.push_back({file, offset, std::vector<uint8_t>(image.begin(), image.end())});
    at += JournalEntryHeaderSize + length;
  }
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
  const TJournalContents contents = DecodeJournal(ReadWholeFile(registry, journalName), journalName);
  const std::string folder = JournalFolderOf(journalName);
  const std::string commitJournal =
      contents.Header.CommitJournal.empty() ? std::string() : folder + contents.Header.CommitJournal;
  // Named commit journal gone: the transaction committed and the table files hold it.
  const bool committed = !commitJournal.empty() && !registry.FileExists(commitJournal, false);
  if (!contents.Torn && !committed) {
    std::array<bool, JournalFileCount> written{};
    for (const TJournalEntry& entry : contents.Entries) {
      TEngineFile* file = files[entry.File];
      if (file == nullptr) RaiseDamaged(journalName);
      WriteFileArea(*file, static_cast<uint64_t>(entry.Offset), entry.Image);
      written[entry.File] = true;
    }
    for (size_t kind = 0; kind < JournalFileCount; ++kind) {
      TEngineFile* file = files[kind];
      const int64_t oldSize = contents.Header.OldSizes[kind];
      if (file == nullptr || oldSize < 0) continue;
      if (file->GetSize() != oldSize) {
        TruncateFile(*file, static_cast<uint64_t>(oldSize));
        written[kind] = true;
      }
    }
    for (size_t kind = 0; kind < JournalFileCount; ++kind)
      if (written[kind]) files[kind]->Flush();
  }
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
