// The shared-file registry of TDataEngine: one file object per path and process.
#include <algorithm>
#include <cerrno>
#include <string_view>

#include "engine/storage/engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/like_match.h"
#include "engine/storage/spill_file.h"
#include "platform/os/os_error.h"
#include "platform/os/os_file.h"
#include "platform/os/os_misc.h"

namespace deziva {

namespace {

// Failures travel as negated system error codes, so one test for a result below 0 tells them apart
// from successes.
constexpr int32_t NoSuchFile = -static_cast<int32_t>(DEZIVA_OSENOENT);
constexpr int32_t AccessDenied = -static_cast<int32_t>(DEZIVA_OSEACCES);

// Registry key: the name without surrounding blanks and control characters.
std::string_view Trimmed(std::string_view name) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
  // compare below the space and be trimmed off. The returned view points into the caller's string
  // and must not outlive it.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name;
}

// The flags the registry sets before a file's first open or create.
void SetFlags(TBaseFile& file, bool exclusive, bool temporary, bool hidden) {
  file.SetExclusive(exclusive);
  file.SetTemporary(temporary);
  file.SetHidden(hidden);
}

}  // namespace

// A memory file takes precedence over spill, and the caller owns the object until InsertSorted
// hands it to the registry.
std::unique_ptr<TBaseFile> TDataEngine::NewFile(bool inMemory, std::string name, bool spill) {
  // The name moves into the file object (a journal is made at every shared write).
  if (inMemory) return std::make_unique<TMemoryFile>(*this, std::move(name));
  if (spill) return std::make_unique<TSpillFile>(*this, std::move(name));
  return std::make_unique<TPhysicalFile>(*this, std::move(name));
}

// Binary search by exact, case-sensitive name, which relies on Files being sorted. On a hit, index
// is the entry's position, and it stays meaningful only while the caller itself holds the section.
// The callers that use it already do, which is why the mutex must be recursive.
bool TDataEngine::FindSharedFile(const std::string& name, bool inMemory, std::size_t& index) const {
  const TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  const std::string_view key = Trimmed(name);
  auto it = std::lower_bound(
      registry.Files.begin(), registry.Files.end(), key,
      [](const auto& file, std::string_view k) { return std::string_view(file->Name()) < k; });
  index = static_cast<std::size_t>(it - registry.Files.begin());
  return it != registry.Files.end() && (*it)->Name() == key;
}

// Keeps Files in the order FindSharedFile searches by. The caller holds the section and has
// already found the name absent, so no name is entered twice.
void TDataEngine::InsertSorted(TRegistry& registry, std::unique_ptr<TBaseFile> file) {
  auto it = std::lower_bound(registry.Files.begin(), registry.Files.end(), file->Name(),
                             [](const auto& f, const std::string& k) { return f->Name() < k; });
  registry.Files.insert(it, std::move(file));
}

// A registered file counts as existing whatever the disk holds; a memory file can exist nowhere
// but in the registry.
bool TDataEngine::SharedFileExists(const std::string& name, bool inMemory) const {
  std::size_t index = 0;
  if (FindSharedFile(name, inMemory, index)) return true;
  if (inMemory) return false;
  // Most names have nothing to trim (a journal's, asked about at every shared write).
  const std::string_view trimmed = Trimmed(name);
  return trimmed.size() == name.size() ? tvos::FileIsPresent(name)
                                       : tvos::FileIsPresent(std::string(trimmed));
}

// Counts registered entries, open or closed.
std::size_t TDataEngine::SharedFileCount(bool inMemory) const {
  const TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  return registry.Files.size();
}

// Creates the file, or creates it again over a registered entry that nobody has open. The file is
// registered only once CreateFile has succeeded, and the output pointer stays null on every
// failure.
int32_t TDataEngine::CreateSharedFile(const std::string& name, bool inMemory, bool temporary, bool hidden,
                                      TBaseFile*& file, bool mustBeNew, bool spill) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  file = nullptr;
  spill = spill && !inMemory;
  std::size_t index = 0;
  if (FindSharedFile(name, inMemory, index)) {
    TBaseFile& existing = *registry.Files[index];
    // An open file is never recreated. With mustBeNew, a closed memory file or one that keeps its
    // contents is refused too, because its entry means the file still exists.
    if (existing.OpenCount() > 0 || (mustBeNew && (inMemory || existing.KeepsContents())))
      return AccessDenied;
    if (spill != existing.KeepsContents()) {
      // The other kind of file under the name: made again as the one asked for.
      registry.Files.erase(registry.Files.begin() + static_cast<std::ptrdiff_t>(index));
      // The nested call finds no entry for the name any more, so it takes the new-file path below
      // and cannot recurse again.
      return CreateSharedFile(name, inMemory, temporary, hidden, file, mustBeNew, spill);
    }
    SetFlags(existing, true, temporary, hidden);  // a created file is always exclusive
    existing.SetMustBeNew(mustBeNew);
    const int32_t result = existing.CreateFile();
    if (result >= 0) file = &existing;
    return result;
  }
  // For a spill file that must be new, the disk is checked here, before any file object is made.
  if (spill && mustBeNew && tvos::FileIsPresent(std::string(Trimmed(name)))) return AccessDenied;
  std::unique_ptr<TBaseFile> created = NewFile(inMemory, std::string(Trimmed(name)), spill);
  SetFlags(*created, true, temporary, hidden);
  created->SetMustBeNew(mustBeNew);
  const int32_t result = created->CreateFile();
  if (result < 0) return result;
  // The raw pointer is taken before ownership moves. It stays valid while the entry is registered,
  // since growing the vector moves the unique_ptrs and not the files.
  file = created.get();
  InsertSorted(registry, std::move(created));
  return result;
}

// Opens a file in one of three ways: sharing one already open, reopening a registered but closed
// one, or registering a new object for a file on disk. readOnly goes in as the request and comes
// out as what the caller got.
int32_t TDataEngine::OpenSharedFile(const std::string& name, bool inMemory, bool exclusive, bool temporary,
                                    bool hidden, bool& readOnly, TBaseFile*& file,
                                    bool& readOnlyByAttribute) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  file = nullptr;
  std::size_t index = 0;
  if (FindSharedFile(name, inMemory, index)) {
    TBaseFile& existing = *registry.Files[index];
    if (existing.OpenCount() > 0) {
      // Sharing needs both sides to agree: an exclusive holder blocks everyone, and an exclusive
      // request fails while anyone has the file open.
      if (existing.Exclusive() || exclusive) return AccessDenied;
      // The system handle stays as the first opener got it: a handle is read-only when it asks to be
      // or when the file is open read-only.
      const int32_t result = existing.OpenFile();
      if (result < 0) return result;
      readOnly = readOnly || existing.ReadOnly();
      readOnlyByAttribute = existing.ReadOnlyByAttribute();
      file = &existing;
      return result;
    }
    // Nobody has the file open, so this caller counts as the first opener and its flags replace
    // those of the previous use.
    SetFlags(existing, exclusive, temporary, hidden);
    existing.SetReadOnly(readOnly);
    const int32_t result = existing.OpenFile();
    readOnly = existing.ReadOnly();
    readOnlyByAttribute = existing.ReadOnlyByAttribute();
    if (result >= 0) file = &existing;
    return result;
  }
  // Unlike a disk file, a memory file that is not registered has nothing to be opened from.
  if (inMemory) return NoSuchFile;
  std::unique_ptr<TBaseFile> opened = NewFile(false, std::string(Trimmed(name)));
  SetFlags(*opened, exclusive, temporary, hidden);
  opened->SetReadOnly(readOnly);
  const int32_t result = opened->OpenFile();
  readOnly = opened->ReadOnly();
  readOnlyByAttribute = opened->ReadOnlyByAttribute();
  if (result < 0) return result;
  file = opened.get();
  InsertSorted(registry, std::move(opened));
  return result;
}

// Gives back one open; the last one decides whether the entry stays. After that the file pointer
// may be dangling, so callers must not use it again.
int32_t TDataEngine::CloseSharedFile(TBaseFile* file, bool inMemory, int32_t handle) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  auto it = std::find_if(registry.Files.begin(), registry.Files.end(),
                         [&](const auto& f) { return f.get() == file; });
  // The pointer is only compared until it is found in the registry, so one whose file has already
  // been removed gives NoSuchFile without being dereferenced.
  if (it == registry.Files.end() || file->OpenCount() == 0) return NoSuchFile;
  file->CloseFile(handle);
  if (file->OpenCount() > 0) return 0;
  if (file->Temporary()) {
    file->Delete();
    registry.Files.erase(it);
  } else if (!inMemory && !file->KeepsContents()) {
    registry.Files.erase(it);
  }
  return 0;
}

int32_t TDataEngine::RenameSharedFile(const std::string& oldName, bool inMemory, const std::string& newName) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  const std::string target(Trimmed(newName));
  std::size_t index = 0;
  // Any registered file under the new name blocks the rename, even a closed one; otherwise two
  // entries could share a name.
  if (FindSharedFile(target, inMemory, index)) return AccessDenied;
  if (FindSharedFile(oldName, inMemory, index)) {
    if (registry.Files[index]->OpenCount() > 0) return AccessDenied;
    const int32_t result = registry.Files[index]->Rename(target);
    if (result < 0) return result;
    // The entry is taken out and inserted again because its new name may sort elsewhere: with a
    // and c registered, renaming a to d must leave c, d. Moving it out first keeps erase from
    // destroying the file.
    std::unique_ptr<TBaseFile> moved = std::move(registry.Files[index]);
    registry.Files.erase(registry.Files.begin() + static_cast<std::ptrdiff_t>(index));
    InsertSorted(registry, std::move(moved));
    return result;
  }
  if (inMemory) return NoSuchFile;
  // A disk file nobody has open normally has no entry, so a short-lived object does the rename
  // without being registered.
  TPhysicalFile unregistered(*this, std::string(Trimmed(oldName)));
  return unregistered.Rename(target);
}

int32_t TDataEngine::DeleteSharedFile(const std::string& name, bool inMemory) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  std::size_t index = 0;
  if (FindSharedFile(name, inMemory, index)) {
    if (registry.Files[index]->OpenCount() > 0) return AccessDenied;
    const int32_t result = registry.Files[index]->Delete();
    // The entry goes only when the delete succeeded; after a failure the file stays registered.
    if (result >= 0) registry.Files.erase(registry.Files.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
  }
  if (inMemory) return NoSuchFile;
  TPhysicalFile unregistered(*this, std::string(Trimmed(name)));
  return unregistered.Delete();
}

// Deletes a file through the caller's own open handle, which is allowed only to a sole, exclusive
// opener. The handle is given up whether or not the delete works.
int32_t TDataEngine::DeleteOpenSharedFile(TBaseFile* file, bool inMemory, int32_t handle) {
  TRegistry& registry = RegistryOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  auto it = std::find_if(registry.Files.begin(), registry.Files.end(),
                         [&](const auto& f) { return f.get() == file; });
  if (it == registry.Files.end() || file->OpenCount() == 0) return NoSuchFile;
  const int32_t result =
      file->OpenCount() == 1 && file->Exclusive() ? file->DeleteOpen(handle) : AccessDenied;
  if (result < 0) {
    // Takes the section a second time, which the recursive mutex allows, and may destroy the file;
    // neither the iterator nor the pointer is used afterwards.
    CloseSharedFile(file, inMemory, handle);
    return result;
  }
  file->CloseFile(handle);
  registry.Files.erase(it);
  return 0;
}

void TDataEngine::ListSharedFiles(bool inMemory, const std::string& mask, std::vector<std::string>& names,
                                  bool withExtensions) const {
  names.clear();
  if (!inMemory) {
    tvos::ListFiles(mask, withExtensions, names);
    return;
  }
  const TRegistry& registry = RegistryOf(true);
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  for (const auto& file : registry.Files) {
    // The mask is matched against the whole registered name, directory included, although only the
    // bare name is returned.
    if (!WildcardMatch(file->Name(), mask, false, false, "")) continue;
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    std::string bare = file->Name().substr(file->Name().find_last_of('/') + 1);
    if (!withExtensions) {
      const std::size_t dot = bare.find_last_of('.');
      // Only the last extension goes: a.b.dat becomes a.b. Names are not made unique, so a.dat and
      // a.idx both list as a.
      if (dot != std::string::npos) bare.erase(dot);
    }
    names.push_back(std::move(bare));
  }
}

std::string TDataEngine::UniqueFileName(const std::string& directory, const std::string& extension,
                                        bool inMemory) {
  std::string base = directory;
  if (base.empty() || base.back() != '/') base += '/';
  // At most five leading digits of the thread number are used: thread 1234567 with extension .tmp
  // tries 123450.tmp, then 123451.tmp. Threads can share these digits, so the checks in the loop
  // are what make the name unique.
  base += std::to_string(tvos::ThreadIdentifier()).substr(0, 5);
  for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    const std::string candidate = base + std::to_string(counter) + extension;
    if (SharedFileExists(candidate, inMemory)) continue;
    // A memory name is only found free, not reserved.
    if (inMemory) return candidate;
    // Taking the name on disk at once closes the gap between finding it free and creating it.
    const tvos::TOSFile file = tvos::CreateNewOSFile(candidate, true);
    if (file != tvos::kNoOSFile) {
      // The empty file stays on disk to hold the name, so the caller's create will find it there.
      tvos::CloseOSFile(file);
      return candidate;
    }
    // EEXIST means another creator took the name first, so the next number is tried.
    if (tvos::LastOSError() != EEXIST) return candidate;  // the caller's create reports the failure
  }
  RaiseEngineError(DEZIVA_OSEACCES, {.TableName = directory});
}

}  // namespace deziva
