/*
 * Opens, shares and closes the databases of a session and keeps its table passwords. Databases are
 * matched by normalized folder path and carry a use count, so a repeated open returns the same
 * object until the last close. When the session is remote, adding or removing passwords and
 * opening databases go to separate request methods instead. Removed passwords move to a second
 * list rather than being freed, and teardown frees statements, then databases, then passwords.
 */
#include "engine/storage/session.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/names.h"
#include "engine/storage/request_codes.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

std::string CurrentDirectory() {
  // With an error code passed in, a failure gives an empty path instead of an exception.
  std::error_code error;
  const std::string path = std::filesystem::current_path(error).string();
  return AddTrailingBackslash(path);
}

std::string TempDirectoryName() {
  std::error_code error;
  const std::string path = std::filesystem::temp_directory_path(error).string();
  return AddTrailingBackslash(path.empty() ? "/tmp" : path);
}

// Directory paths name real folders: compared as the file system does (case-sensitively), after
// removing "." and ".." steps.
std::string NormalPath(const std::string& path) {
  // An empty path has to stay empty: OpenDirectory uses it for the "Memory" database opened
  // without a directory. Other paths are normalized as text only, so "/data/./a/../b" becomes
  // "/data/b/" without the disk being read or links being followed.
  if (path.empty()) return path;
  return AddTrailingBackslash(std::filesystem::path(SlashesToBackslashes(path)).lexically_normal().string());
}

}  // namespace

TSessionEnvironment SessionEnvironmentOf(const TDataEngine& engine, ISharedFileRegistry& files,
                                         TTableFilesFactory tableFiles) {
  const TEngineSettings& settings = engine.Settings();
  const TLockGeometry& geometry = engine.Geometry();
  TSessionEnvironment env;
  env.Files = &files;
  env.EngineSignatureDigest = engine.EngineSignatureDigest();
  env.TableFiles = std::move(tableFiles);
  // Holds the engine by reference, and the session copies this function along with the
  // environment, so the engine must outlive both. The settings around it are copied by value and
  // do not follow later changes in the engine.
  env.ListFiles = [&engine](const std::string& mask, bool inMemory) {
    std::vector<std::string> names;
    engine.ListSharedFiles(inMemory, mask, names, false);
    return names;
  };
  TLockFileSettings& locks = env.Locks;
  locks.LockFileName = settings.LockFileName;
  locks.DirectoryLockBase = geometry.DirectoryLockBase;
  locks.TransLockSize = geometry.TransLockSize;
  locks.TableReadLockBase = geometry.TableReadLockBase;
  locks.TableReadLockSize = geometry.TableReadLockSize;
  locks.AllTablesLockSize = geometry.AllTablesLockSize;
  locks.TableReadLockRetryCount = settings.TableReadLockRetryCount;
  locks.TableReadLockWaitTime = settings.TableReadLockWaitTime;
  locks.TableWriteLockRetryCount = settings.TableWriteLockRetryCount;
  locks.TableWriteLockWaitTime = settings.TableWriteLockWaitTime;
  locks.TableTransLockRetryCount = settings.TableTransLockRetryCount;
  locks.TableTransLockWaitTime = settings.TableTransLockWaitTime;
  env.TableLocks = {.TableLockTop = geometry.TableLockTop,
                    .RecordLockSize = geometry.RecordLockSize,
                    .MaxSemaphore = geometry.MaxSemaphore};
  env.TableDataExtension = settings.TableDataExtension;
  env.TableIndexExtension = settings.TableIndexExtension;
  env.TableBlobExtension = settings.TableBlobExtension;
  env.TableDataTempExtension = settings.TableDataTempExtension;
  env.TableIndexTempExtension = settings.TableIndexTempExtension;
  env.TableBlobTempExtension = settings.TableBlobTempExtension;
  env.TableDataBackupExtension = settings.TableDataBackupExtension;
  env.TableIndexBackupExtension = settings.TableIndexBackupExtension;
  env.TableBlobBackupExtension = settings.TableBlobBackupExtension;
  env.TableDataUpgradeExtension = settings.TableDataUpgradeExtension;
  env.TableIndexUpgradeExtension = settings.TableIndexUpgradeExtension;
  env.TableBlobUpgradeExtension = settings.TableBlobUpgradeExtension;
  env.TableJournalExtension = settings.TableJournalExtension;
  env.CommitJournalExtension = settings.CommitJournalExtension;
  env.JournalCommits = engine.GetJournalCommits();
  env.EngineSignatureDigest = engine.EngineSignatureDigest();
  return env;
}

// ---- TDataPassword

void TDataPassword::SetPassword(const std::string& text) {
  // Cut before hashing, so that the digest and the key belong to the text that is kept: of 300
  // characters only the first 255 count. Digest and key are built in locals first, so if building
  // the key throws, the old password stays whole.
  std::string stored = text.substr(0, 255);
  const TMD5Digest digest = MD5String(stored);
  // A new key object each time, not a change to the old one, because tables that took the old key
  // through Assign still share it.
  auto key = std::make_shared<TCryptoKey>(FHooks->InitCryptoKey(digest));
  FText = std::move(stored);
  FDigest = digest;
  FKey = std::move(key);
}

// Reverses EncryptedDigest: only the key made from the right password turns the stored value back
// into that password's digest. Decryption works in place, hence the copy. Before SetPassword there
// is no key and nothing matches.
bool TDataPassword::MatchesDigest(std::span<const uint8_t, 16> stored) const {
  if (!FKey) return false;
  std::array<uint8_t, 16> copy;
  std::copy(stored.begin(), stored.end(), copy.begin());
  FHooks->DecryptBuffer(*FKey, copy);
  return std::equal(copy.begin(), copy.end(), FDigest.begin());
}

std::array<uint8_t, 16> TDataPassword::EncryptedDigest() const {
  std::array<uint8_t, 16> check;
  std::copy(FDigest.begin(), FDigest.end(), check.begin());
  if (FKey) FHooks->EncryptBuffer(*FKey, check);
  return check;
}

void TDataPassword::Assign(const TDataPassword& other) {
  FHooks = other.FHooks;
  FText = other.FText;
  FDigest = other.FDigest;
  FKey = other.FKey;
}

// ---- TDataSession

TDataSession::TDataSession(const TSessionEnvironment& environment)
    : FEnvironment(environment), FPrivateDir(TempDirectoryName()) {}

// The order is spelled out because members are destroyed in reverse order of declaration, which
// would destroy FRemote before the databases that can still reach it through the session.
TDataSession::~TDataSession() {
  // A remote session stops talking first: freeing its databases must not ask the server (or the
  // user) anything.
  FRemote->Close();
  // Databases first: closing tables may still use the keys of the passwords.
  CloseAllDirectories();
  FPasswords.clear();
  FRemovedPasswords.clear();
}

void TDataSession::SetPrivateDir(const std::string& text) {
  const std::string value = text.empty() ? std::string() : AddTrailingBackslash(SlashesToBackslashes(text));
  if (value != FPrivateDir) FPrivateDir = value;
}

std::string TDataSession::GetPrivateDir() const {
  // The current directory is asked for on each call, so an empty setting follows the process when
  // it changes directory.
  return FPrivateDir.empty() ? CurrentDirectory() : FPrivateDir;
}

void TDataSession::AddPassword(const std::string& text) {
  if (FRemoteFlag) return RemotePasswordRequest(REQUEST_ADDPASSWORD, &text);
  // An empty or already known text leaves the generation as it is, so a caller watching it sees
  // that nothing was added.
  if (text.empty() || HasPassword(text)) return;
  auto removed = std::find_if(FRemovedPasswords.begin(), FRemovedPasswords.end(),
                              [&](const auto& p) { return p->SameText(text); });
  if (removed != FRemovedPasswords.end()) {
    // The move leaves a null pointer in the removed list, and the search above dereferences each
    // entry, so the erase has to follow at once. The reused object keeps its digest and key, which
    // saves building them again.
    FPasswords.push_back(std::move(*removed));
    FRemovedPasswords.erase(removed);
  } else {
    auto password = std::make_unique<TDataPassword>(Hooks());
    password->SetPassword(text);
    FPasswords.push_back(std::move(password));
  }
  ++FPasswordGeneration;
}

void TDataSession::RemovePassword(const std::string& text) {
  if (FRemoteFlag) return RemotePasswordRequest(REQUEST_DELPASSWORD, &text);
  auto found =
      std::find_if(FPasswords.begin(), FPasswords.end(), [&](const auto& p) { return p->SameText(text); });
  if (found == FPasswords.end()) return;
  // The object itself survives the move between lists, so a pointer obtained earlier from
  // FindPassword still points to it until the session ends.
  FRemovedPasswords.push_back(std::move(*found));
  FPasswords.erase(found);
}

void TDataSession::RemoveAllPasswords() {
  if (FRemoteFlag) return RemotePasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
  while (!FPasswords.empty()) {
    FRemovedPasswords.push_back(std::move(FPasswords.back()));
    FPasswords.pop_back();
  }
}

TDataPassword* TDataSession::FindPassword(const std::string& text) const {
  for (const auto& p : FPasswords)
    if (p->SameText(text)) return p.get();
  return nullptr;
}

// Costs one decryption for each password tried. The passwords are tried in list order and the
// first match wins.
TDataPassword* TDataSession::FindPasswordByDigest(std::span<const uint8_t, 16> stored) const {
  for (const auto& p : FPasswords)
    if (p->MatchesDigest(stored)) return p.get();
  return nullptr;
}

bool TDataSession::RequestPassword() {
  if (!FPasswordHandler) return false;
  // A copy: the handler may replace itself.
  TPasswordHandler handler = FPasswordHandler;
  return handler(*this);
}

void TDataSession::SetDirectAccess(bool on) {
  // Without this check a second switch to on would overwrite the saved handler with the current
  // one. A handler set while direct access is on is dropped when it is switched off, since the
  // saved one replaces it.
  if (on == FDirectAccess) return;
  FDirectAccess = on;
  if (on) {
    FSavedPasswordHandler = FPasswordHandler;
  } else {
    FPasswordHandler = std::move(FSavedPasswordHandler);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    FSavedPasswordHandler = nullptr;
  }
}

TDataDirectory& TDataSession::OpenDirectory(const std::string& databaseName, const std::string& directory,
                                            bool matchName, bool lookupOnly, bool keepTablesOpen) {
  // A folder without a name (the private folder) is named by its path on the server.
  if (FRemoteFlag)
    return OpenRemoteDirectory(
        TrimText(databaseName).empty() && !TrimText(directory).empty() ? directory : databaseName, lookupOnly,
        keepTablesOpen);
  const bool memory = tvos::CompareShortText(TrimText(databaseName), "Memory") == 0;
  // A blank directory means no path for "Memory" and the current directory for other names:
  // "Sales" opened with a blank directory in /srv/app gets "/srv/app/".
  std::string path = TrimText(directory).empty() ? (memory ? std::string() : CurrentDirectory())
                                                 : AddTrailingBackslash(SlashesToBackslashes(directory));
  path = NormalPath(path);
  for (const auto& open : FDirectories) {
    if (NormalPath(open->DirectoryPath()) != path) continue;
    // Without matchName, a database already open on the same folder is shared whatever its name.
    // The sharer also takes it as it was first opened: keepTablesOpen is not applied again.
    if (matchName && tvos::CompareShortText(TrimText(open->DatabaseName()), TrimText(databaseName)) != 0)
      continue;
    ++open->UseCount;
    return *open;
  }
  auto database = std::make_unique<TDataDirectory>(*this, path, databaseName);
  database->UseCount = 1;
  database->SetKeepTablesOpen(keepTablesOpen);
  // Listed only once it is fully set up, so an exception from opening it leaves the list
  // unchanged. The list holds pointers, so the returned reference stays good when the vector
  // grows.
  FDirectories.push_back(std::move(database));
  return *FDirectories.back();
}

// The pointer is only compared with the listed addresses until it is found, so null or a database
// already closed is ignored. With a use count of 2, the first call lowers it to 1 and returns, and
// the second closes the database.
void TDataSession::CloseDirectory(TDataDirectory* database, bool skipServer) {
  auto found = std::find_if(FDirectories.begin(), FDirectories.end(),
                            [&](const auto& d) { return d.get() == database; });
  if (found == FDirectories.end() || (*found)->UseCount <= 0) return;
  if (--(*found)->UseCount > 0) return;
  if (FRemoteFlag && !skipServer) CloseRemoteDirectory(**found);
  // Taken out of the list before it is destroyed at the end of the scope, so code that runs during
  // its destruction no longer finds it among the session's databases.
  std::unique_ptr<TDataDirectory> closing = std::move(*found);
  FDirectories.erase(found);
}

void TDataSession::CloseAllDirectories() {
  // Statements go first: one may keep its result table open in a database listed before its own.
  // Freeing a statement may close the databases it opened, so the list is searched afresh each time.
  for (;;) {
    // The loop ends only if FreeStatements brings the directory's StatementCount down to 0; a
    // statement left behind would have the same directory found again forever.
    auto holding = std::find_if(FDirectories.begin(), FDirectories.end(),
                                [](const auto& directory) { return directory->StatementCount() > 0; });
    if (holding == FDirectories.end()) break;
    (*holding)->FreeStatements();
  }
  // Use counts are ignored here and CloseRemoteDirectory is not called, so each database goes
  // however many openers it has. Taking the front entry afresh each time keeps no iterator across
  // a destruction that might change the list.
  while (!FDirectories.empty()) {
    std::unique_ptr<TDataDirectory> closing = std::move(FDirectories.front());
    FDirectories.erase(FDirectories.begin());
  }
}

}  // namespace deziva
