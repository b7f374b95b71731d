#pragma once
// TDataEngine: the engine core, one per process, created and owned by the engine component and
// reached everywhere through EngineInstance(). It holds the engine-wide settings, the limits and
// byte-lock geometry computed by Startup, the shared-file registry through which every file of the
// process is opened, the locale list with its format settings, the session list and the slots of
// the replaceable hooks. It keeps no data of any database itself.
//
// States: inactive --Startup--> active --Shutdown--> inactive. Limits and geometry are meaningful
// only while active. Settings change only while inactive (SetSettings raises otherwise).
//
// Owns: every registered file object (physical and in-memory), the locales, the sessions. Shutdown
// frees every file object, so the in-memory database is gone after it; it refuses (10031, naming the
// file) while a file still has open handles, as freeing it would leave its users with a dangling
// object. The destructor frees the sessions before anything else, so that they close their files
// through live objects.
//
// Thread-safety: any thread may call the engine. Sections: format settings, physical registry,
// memory registry and session list are this object's (the error section is the one of
// engine_error.cpp). A registry section may be held while a file's own section is taken, never the
// reverse. Registry calls never raise: they return 0, a handle number, or a negative engine code
// (-11010 no such file, -11013 access denied, or the file layer's code).
//
// Raises: Startup (what the function-list hook raises), Shutdown (10031), SetSettings
// (EDatabaseError while active); EngineInstance never raises.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/digest.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "platform/os/locale_format.h"

namespace deziva {

// The settings that mirror the engine component's published properties.
struct TEngineSettings {
  std::string EngineSignature = "HGODMU_VJN";
  bool LargeFileSupport = false;
  std::string LockFileName = "deziva.lck";
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  // The rollback journal beside a table, and the commit journal of a transaction over several
  // tables in the database folder; neither is listed as a table.
  std::string TableJournalExtension = ".jnl";
  std::string CommitJournalExtension = ".cjn";
  bool CreateTempTablesInDatabase = false;
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  // The memory that canned query results of the process may take in all before they move to the
  // private folder's files (spill_file.h); 0 sends every result to the disk.
  int64_t MaxResultMemorySize = 16 * 1024 * 1024;
  // The memory each table file's cache may take inside a transaction before its changes go to the
  // files through the table's journal (at least the buffer settings above; 0: at them).
  int64_t MaxTransactionBufferSize = 4 * 1024 * 1024;
  uint8_t TableFilterIndexThreshhold = 1;  // percent
  uint16_t TableReadLockWaitTime = 3;      // ms between tries
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;
};

// The settings `wanted` as the engine accepts them, given the `current` ones: buffer sizes and counts
// raised to their minimums (data 8,192 x 16, index 32,768 x 8, BLOB 8,192 x 32); a
// TableFilterIndexThreshhold above 100, a TableMaxReadLockCount of 0 and an empty extension keep the
// current value; an extension without a leading "." gets one; a negative MaxResultMemorySize or
// MaxTransactionBufferSize is 0.
TEngineSettings ClampEngineSettings(const TEngineSettings& current, TEngineSettings wanted);

// Byte-lock geometry, computed by Startup. Every region lies above MaxFileSize and at or below
// 2^63 - 2. Table slots are numbered 1..4,096.
//   directory region        lock file  DirectoryLockBase                 DirectoryLockSize
//   transaction byte, slot n lock file  DirectoryLockBase - n             1
//   table region, slot n    lock file  TableReadLockBase - n * 65,535    TableReadLockSize
//   all tables              lock file  TableWriteLockBase - 268,431,360  AllTablesLockSize
//   record n                data file  TableLockTop - n                  1
//   table lock              data file  TableLockTop - RecordLockSize     RecordLockSize
//   semaphore n (1..1,024)  data file  SemaphoreLockBase - n             1
struct TLockGeometry {
  int64_t DirectoryLockTop = 0;
  int64_t TableLockTop = 0;
  int64_t DirectoryLockSize = 0;
  int64_t TransLockSize = 0;
  int64_t TableReadLockSize = 0;
  int64_t TableWriteLockSize = 0;
  int64_t AllTablesLockSize = 0;
  int64_t RecordLockSize = 0;
  int64_t DirectoryLockBase = 0;
  int64_t TableReadLockBase = 0;
  int64_t TableWriteLockBase = 0;
  int64_t SemaphoreLockBase = 0;
  int64_t MaxSemaphore = 0;
};

// One entry of the locale list.
class TDataLocale {
 public:
  TDataLocale(uint32_t localeId, std::string name, std::string abbreviation);
  uint32_t LocaleId() const { return FLocaleId; }
  const std::string& Name() const { return FName; }
  const std::string& Abbreviation() const { return FAbbreviation; }
  // The 256 characters in the locale's sort order (positions 0..30 hold 0..30), built on first use.
  // Locale 0 gives the identity. Safe from any thread.
  const std::array<uint8_t, 256>& SortTable() const;

 private:
  uint32_t FLocaleId;
  std::string FName;
  std::string FAbbreviation;
  mutable std::once_flag FSortTableBuilt;
  mutable std::array<uint8_t, 256> FSortTable{};
};

// The base of the sessions the engine owns (the session class derives from it).
class TEngineSessionBase {
 public:
  virtual ~TEngineSessionBase() = default;
};

class TDataEngine {
 public:
  // Sets the defaults and computes the signature digest; becomes EngineInstance() when there is none.
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- state, settings and limits
  bool Active() const { return FActive; }
  bool IsServer() const { return false; }
  bool IsWindows95() const { return false; }
  const TEngineSettings& Settings() const { return FSettings; }
  // Stores ClampEngineSettings(Settings(), settings). REQUIRES inactive: raises EDatabaseError
  // "Cannot perform this operation when the engine is active" otherwise.
  void SetSettings(const TEngineSettings& settings);
  void SetEngineSignature(const std::string& signature);
  const TMD5Digest& EngineSignatureDigest() const { return FEngineSignatureDigest; }
  uint64_t MaxFileSize() const { return FMaxFileSize; }
  int32_t MaxRecordCount() const { return FMaxRecordCount; }
  const TLockGeometry& Geometry() const { return FGeometry; }

  // Seeds the random numbers, stores the lock file name (kept when empty), computes the limits and
  // the lock geometry, loads the custom functions, and becomes active.
  void Startup(const std::string& lockFileName);
  // Frees the custom functions and every file object (in-memory files with their contents) and
  // becomes inactive. Raises 10031 naming a file that still has open handles, changing nothing.
  void Shutdown();

  // A random number in [0, range) (0 for range <= 0); safe from any thread.
  int32_t Random(int32_t range);

  // ---- errors
  // Keeps the calling thread's last OS error for the next raised error and returns its engine code.
  uint16_t NoteOSError();
  static uint16_t ErrorCodeOf(const std::exception& e) { return deziva::ErrorCodeOf(e); }

  // ---- locales and format settings
  // Builds the locale list: (0, "ANSI Standard", "ANSI") first, then the installed locales by name.
  void LoadLocales();
  const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return FLocales; }
  bool IsValidLocaleId(uint32_t localeId) const;
  bool LocaleExists(const std::string& name) const;        // case-insensitive
  uint32_t LocaleIdByName(const std::string& name) const;  // 0 when none
  // The sort table of the locale, else of entry 0 ("ANSI Standard", the identity).
  const std::array<uint8_t, 256>& LocaleSortTable(uint32_t localeId) const;
  void LockFormatSettings() { FFormatSection.lock(); }
  void UnlockFormatSettings() { FFormatSection.unlock(); }
  void GetLocaleFormatSettings(uint32_t localeId, tvos::TLocaleFormatSettings& settings) const;
  // The engine's current format settings (those of locale 0 until restored otherwise). Conversions
  // take a settings value explicitly; these only keep the swap protocol of callers that convert under
  // a table's locale: lock, save, restore their own, work, restore the saved, unlock.
  void SaveFormatSettings(tvos::TLocaleFormatSettings& settings) const;
  void RestoreFormatSettings(const tvos::TLocaleFormatSettings& settings);
  const tvos::TLocaleFormatSettings& FormatSettings() const { return FFormatSettings; }

  // ---- sessions
  TEngineSessionBase& AddSession(std::unique_ptr<TEngineSessionBase> session);
  // Frees the session when it is in the list; false otherwise.
  bool FreeSession(TEngineSessionBase* session);
  void FreeAllSessions();  // from the last to the first
  std::size_t SessionCount() const;

  // ---- hooks and the custom-function table (Startup loads it, Shutdown frees it)
  TEngineHooks& Hooks() { return FHooks; }
  const TEngineHooks& Hooks() const { return FHooks; }

  // ---- shared-file registry (names are full paths; surrounding blanks and control characters are
  // trimmed, and the trimmed names are compared exactly, as the file system does)
  bool FindSharedFile(const std::string& name, bool inMemory, std::size_t& index) const;
  bool SharedFileExists(const std::string& name, bool inMemory) const;
  // mustBeNew: a name that is taken (a file, a symbolic link) is refused (11013). spill: a disk
  // file of a query result, held in memory within the result-memory budget (TSpillFile).
  int32_t CreateSharedFile(const std::string& name, bool inMemory, bool temporary, bool hidden,
                           TBaseFile*& file, bool mustBeNew = false, bool spill = false);
  // readOnly: in the wish, out the handle's effective state.
  int32_t OpenSharedFile(const std::string& name, bool inMemory, bool exclusive, bool temporary, bool hidden,
                         bool& readOnly, TBaseFile*& file, bool& readOnlyByAttribute);
  int32_t CloseSharedFile(TBaseFile* file, bool inMemory, int32_t handle);
  int32_t RenameSharedFile(const std::string& oldName, bool inMemory, const std::string& newName);
  int32_t DeleteSharedFile(const std::string& name, bool inMemory);
  // Deletes a file through its only handle, an exclusive one, and closes that handle. The handle
  // is closed also when the delete fails (the file then stays on disk, as after a close).
  int32_t DeleteOpenSharedFile(TBaseFile* file, bool inMemory, int32_t handle);
  // Bare names of the files matching mask ("*" and "?", ignoring case), without their extension
  // unless withExtensions.
  void ListSharedFiles(bool inMemory, const std::string& mask, std::vector<std::string>& names,
                       bool withExtensions) const;
  std::size_t SharedFileCount(bool inMemory) const;
  // directory + "/" + the first 5 digits of the thread id + a counter from 0 + extension: the first
  // candidate that no file has. A disk candidate is created empty and exclusively (a name another
  // process has just taken moves on to the next counter), so two callers never get the same name.
  // Raises 11013 naming the directory when all 65,536 candidates are taken.
  std::string UniqueFileName(const std::string& directory, const std::string& extension, bool inMemory);

  // ---- the result-memory budget of spill files (MaxResultMemorySize; thread-safe)
  // Takes `bytes` of the budget; false (nothing taken) when they do not fit.
  bool ReserveResultMemory(int64_t bytes);
  void ReleaseResultMemory(int64_t bytes);
  int64_t ResultMemoryInUse() const { return FResultMemory.load(); }

  // ---- measurement only
  // Whether table commits go through the rollback journal (default true), for the sessions
  // started after a change. There only so that benchmarks can show what the journal costs:
  // without it a killed writer can leave a table torn.
  bool GetJournalCommits() const { return FJournalCommits; }
  void SetJournalCommits(bool value) { FJournalCommits = value; }

  // ---- table versions
  static bool IsOlderTableVersion(uint8_t version) { return version < 7; }
  static std::string TableVersionText(uint8_t version);

 private:
  struct TRegistry {
    mutable std::recursive_mutex Section;
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by name
  };
  TRegistry& RegistryOf(bool inMemory) { return inMemory ? FMemoryFiles : FPhysicalFiles; }
  const TRegistry& RegistryOf(bool inMemory) const { return inMemory ? FMemoryFiles : FPhysicalFiles; }
  std::unique_ptr<TBaseFile> NewFile(bool inMemory, std::string name, bool spill = false);
  void InsertSorted(TRegistry& registry, std::unique_ptr<TBaseFile> file);
  void FreeFiles(TRegistry& registry);

  bool FActive = false;
  bool FJournalCommits = true;
  std::atomic<int64_t> FResultMemory{0};
  std::recursive_mutex FFormatSection;
  tvos::TLocaleFormatSettings FFormatSettings;
  std::vector<std::unique_ptr<TDataLocale>> FLocales;
  TEngineSettings FSettings;
  TMD5Digest FEngineSignatureDigest{};
  uint64_t FMaxFileSize = 0;
  int32_t FMaxRecordCount = 0;
  TLockGeometry FGeometry;
  TRegistry FPhysicalFiles;
  TRegistry FMemoryFiles;
  TEngineHooks FHooks;
  mutable std::recursive_mutex FSessionSection;
  std::vector<std::unique_ptr<TEngineSessionBase>> FSessions;
  std::mutex FRandomSection;
  std::mt19937 FRandom;
};

// The process's engine core: the first TDataEngine created while none exists, or the one set with
// SetEngineInstance; nullptr when there is none.
TDataEngine* EngineInstance();
void SetEngineInstance(TDataEngine* engine);

}  // namespace deziva
