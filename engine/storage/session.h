#pragma once
// TDataSession: the engine side of one session of the access layer. It carries the lock and flush
// settings every table opened through it uses, the table passwords it knows and the databases
// (TDataDirectory) opened through it, with use counts. A remote session (SetRemote) does all of
// this through its TRemoteSession (remote_session.h): passwords and databases are requests to the
// server, and the lock and flush settings are sent again whenever one changes while logged in.
//
// TDataPassword: one password text with its MD5 digest and the cipher key context built from the
// digest. The key context is shared (std::shared_ptr): an open table keeps a copy of its password
// (Assign), so a password removed from the session stays usable by the tables that hold it. A
// removed password object is kept and reused when its text is added again. Password texts are
// never written to any log or message.
//
// Ownership: the session owns its databases and passwords; it frees the databases before the
// passwords, so that tables closing their files still find their keys. The environment
// (shared-file registry and cipher hooks) must outlive the session.
//
// Thread-safety: a session and everything reached through it is used by one thread at a time.
//
// Raises: OpenDirectory passes on what opening the database raises: 8961 when the database's lock
// file is damaged (a lock file that cannot be reached leaves the database without locking). The
// remote forms raise what the exchange raises (remote_session.h); closing a remote database
// swallows the server's answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/cipher.h"
#include "engine/storage/digest.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/file_access.h"
#include "engine/storage/remote_session.h"

namespace deziva {

class TDataDirectory;
class TDataSession;
class TDataTable;
class ITableFiles;

// The byte-lock geometry of data files.
struct TTableLockGeometry {
  int64_t TableLockTop = 4294967295;
  int64_t RecordLockSize = 200000000;
  int64_t MaxSemaphore = 1024;
  int64_t SemaphoreLockBase() const { return TableLockTop - RecordLockSize; }
};

// Makes the file set of a table (the data, index and BLOB layers).
using TTableFilesFactory = std::function<std::unique_ptr<ITableFiles>(TDataTable& table)>;

class TDataEngine;

// The engine services and settings a session works with.
struct TSessionEnvironment {
  ISharedFileRegistry* Files = nullptr;  // also gives the cipher hooks
  TLockFileSettings Locks = TLockFileSettings::ForTop(4294967295);
  TTableLockGeometry TableLocks;
  TTableFilesFactory TableFiles;
  // Bare names (without extension) of the files matching a "dir/pattern" mask; on disk by
  // default, the engine's registry also lists in-memory files.
  std::function<std::vector<std::string>(const std::string& mask, bool inMemory)> ListFiles;
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableJournalExtension = ".jnl";
  std::string CommitJournalExtension = ".cjn";
  // Commits go through the rollback journal (turned off only to measure its cost).
  bool JournalCommits = true;
  // MD5 of the engine signature, which marks every remote frame, table stream and backup file.
  TMD5Digest EngineSignatureDigest = MD5String("HGODMU_VJN");
};

// The environment of the engine's sessions: the engine's lock geometry, lock retry settings, lock
// file name and table file extensions. REQUIRES: the engine has started.
TSessionEnvironment SessionEnvironmentOf(const TDataEngine& engine, ISharedFileRegistry& files,
                                         TTableFilesFactory tableFiles);

class TDataPassword {
 public:
  explicit TDataPassword(const TEngineHooks& hooks) : FHooks(&hooks) {}
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text (at most 255 characters), its digest and a new key context from the digest.
  void SetPassword(const std::string& text);
  // Decrypts a copy of the stored check value with this key and compares it with the digest.
  bool MatchesDigest(std::span<const uint8_t, 16> stored) const;
  // The check value a table stores for this password: the digest encrypted under its own key.
  std::array<uint8_t, 16> EncryptedDigest() const;
  bool SameText(const std::string& text) const { return FText == text; }
  // Copies text, digest and the key context reference (shared, not rebuilt).
  void Assign(const TDataPassword& other);

  const std::string& Text() const { return FText; }
  const TMD5Digest& Digest() const { return FDigest; }
  const std::shared_ptr<TCryptoKey>& Key() const { return FKey; }
  const TEngineHooks& Hooks() const { return *FHooks; }

 private:
  const TEngineHooks* FHooks;
  std::string FText;
  TMD5Digest FDigest{};
  std::shared_ptr<TCryptoKey> FKey;
};

inline constexpr uint8_t lpPessimistic = 0;
inline constexpr uint8_t lpOptimistic = 1;

class TDataSession {
 public:
  // Answers whether to try again; it may add passwords meanwhile.
  using TPasswordHandler = std::function<bool(TDataSession&)>;

  explicit TDataSession(const TSessionEnvironment& environment);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  const TSessionEnvironment& Environment() const { return FEnvironment; }
  ISharedFileRegistry& Files() const { return *FEnvironment.Files; }
  const TEngineHooks& Hooks() const { return FEnvironment.Files->Hooks(); }

  // ---- settings
  std::string SessionName;
  // The six setters below do nothing for an unchanged value; a logged-in remote session sends the
  // settings to the server again.
  uint16_t GetProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t value) { Change(FProgressSteps, value); }
  // 100 div ProgressSteps, 100 for 0 steps.
  int32_t ProgressStepPercent() const { return FProgressSteps == 0 ? 100 : 100 / FProgressSteps; }
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value) { Change(FForceBufferFlush, value); }
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value) { Change(FStrictChangeDetection, value); }
  uint8_t GetLockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value) { Change(FLockRetryCount, value); }
  int16_t GetLockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(int16_t value) { Change(FLockWaitTime, value); }
  uint8_t GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(uint8_t value) { Change(FLockProtocol, value); }
  // "" is stored as it is; other texts trimmed with a trailing "/".
  void SetPrivateDir(const std::string& text);
  // PrivateDir, or the current directory with a trailing "/" when it is empty.
  std::string GetPrivateDir() const;
  // The last auto-increment value an append handed out (for @@IDENTITY).
  int32_t LastAutoIncValue = 0;

  // ---- passwords (texts compare case-sensitively)
  void AddPassword(const std::string& text);
  void RemovePassword(const std::string& text);
  void RemoveAllPasswords();
  bool HasPassword(const std::string& text) const { return FindPassword(text) != nullptr; }
  TDataPassword* FindPassword(const std::string& text) const;
  TDataPassword* FindPasswordByDigest(std::span<const uint8_t, 16> stored) const;
  int32_t PasswordCount() const { return static_cast<int32_t>(FPasswords.size()); }
  // Goes up whenever a password is added, so a caller can tell whether a handler added one.
  uint32_t PasswordGeneration() const { return FPasswordGeneration; }
  void SetPasswordHandler(TPasswordHandler handler) { FPasswordHandler = std::move(handler); }
  // The handler's answer; false without a handler.
  bool RequestPassword();

  // ---- remote sessions
  bool IsRemote() const { return FRemoteFlag; }
  // Unchanged while connected, and while databases are open (they belong to the kind of session
  // that opened them).
  void SetRemote(bool on) {
    if (!FRemote->IsConnected() && FDirectories.empty()) FRemoteFlag = on;
  }
  TRemoteSession& Remote() const { return *FRemote; }

  // ---- direct access
  void SetDirectAccess(bool on);
  bool GetDirectAccess() const { return FDirectAccess; }
  bool IsServerSession() const { return false; }

  // ---- databases
  TDataDirectory& OpenDirectory(const std::string& databaseName, const std::string& directory, bool matchName,
                                bool lookupOnly, bool keepTablesOpen);
  void CloseDirectory(TDataDirectory* database, bool skipServer = false);
  void CloseAllDirectories();
  int32_t DirectoryCount() const { return static_cast<int32_t>(FDirectories.size()); }

 private:
  template <class T>
  void Change(T& field, T value) {
    if (field == value) return;
    field = value;
    if (FRemoteFlag && FRemote->IsLoggedIn()) FRemote->SendSessionParams();
  }
  TDataDirectory& OpenRemoteDirectory(const std::string& databaseName, bool lookupOnly, bool keepTablesOpen);
  void CloseRemoteDirectory(TDataDirectory& database);
  void RemotePasswordRequest(uint16_t code, const std::string* text);

  TSessionEnvironment FEnvironment;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  int16_t FLockWaitTime = 100;
  uint8_t FLockProtocol = lpPessimistic;
  bool FDirectAccess = false;
  std::vector<std::unique_ptr<TDataPassword>> FPasswords;
  std::vector<std::unique_ptr<TDataPassword>> FRemovedPasswords;
  uint32_t FPasswordGeneration = 0;
  TPasswordHandler FPasswordHandler;
  TPasswordHandler FSavedPasswordHandler;
  std::vector<std::unique_ptr<TDataDirectory>> FDirectories;
  bool FRemoteFlag = false;
  std::unique_ptr<TRemoteSession> FRemote = std::make_unique<TRemoteSession>(*this);
};

}  // namespace deziva
