#pragma once
// TDEZIVAEngine: the one engine component of the process. It creates and owns the engine core
// (deziva::TDataEngine) and its file registry, copies its settings to the core, starts and stops
// the core through Active, forwards the core's hooks as events, and keeps the registry of session
// components.
//
// Instances: NewInstance hands out the one object and counts references; the first is the
// component layer's own (TComponentLayer), the second the one an application keeps for its data
// module (TEngineReference); a third raises "An engine component already exists". When the last
// reference is released, Active becomes false, every registered session is freed (last first),
// and the core goes. EngineComponent() is the live object or nullptr.
//
// States of the core: stopped --Active true--> started --Active false--> stopped. Settings marked
// inactive-only raise "Cannot perform this operation when the engine is active" while started;
// every setter does nothing when the value is unchanged. Setting Active false first deactivates
// every session (last first), so OnShutdown sees them inactive with their databases closed.
//
// The settings of an in-process database server are kept only as values: this engine is always a
// client, and nothing here starts a server.
//
// Thread-safety: the session registry (list and auto-session numbers) is guarded by one mutex and
// may be used from any thread; everything else belongs to the thread that owns the components. No
// lock is held while events run.
//
// Raises: EDatabaseError for misuse (texts in messages.h), EDEZIVAEngineError from the core.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dbaccess/custom_functions.h"
#include "platform/dataset/component.h"

namespace deziva {
class TCryptoKey;
class TDataEngine;
class TEngineFiles;
struct TEngineSettings;
enum TDataAction : uint8_t;
}  // namespace deziva

namespace dezivadb {

class TDEZIVASession;
class TDEZIVADatabase;
class TDEZIVARecord;
class TTriggerDispatcher;

enum class TEngineType { etClient, etServer };

// An engine session as the core owns it (engine_session.h).
class TEngineSession;

class TDEZIVAEngine : public tvds::TComponent {
 public:
  // The one instance, one reference more. Raises "An engine component already exists" when two
  // references are out.
  static TDEZIVAEngine& NewInstance();
  // One reference less; the last one frees the engine (see above).
  static void FreeInstance();
  static int InstanceCount();

  ~TDEZIVAEngine() override;

  // ---- Active
  bool Active() const;
  void SetActive(bool value);
  void Loaded() override;

  // ---- settings (getters read the core's values)
  std::string EngineVersion() const;
  TEngineType EngineType() const { return FEngineType; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const;
  void SetEngineSignature(const std::string& value);
  bool LargeFileSupport() const;
  void SetLargeFileSupport(bool value);
  bool FilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool value) { FFilterRecordCounts = value; }
  const std::string& LockFileName() const;
  void SetLockFileName(const std::string& value);
  bool CreateTempTablesInDatabase() const;
  void SetCreateTempTablesInDatabase(bool value);

// Each reads and writes the core's settings (engine_component.cpp).
#define TV_ENGINE_SETTING(Type, Name) \
  Type Name() const;                  \
  void Set##Name(Type value);
  // Sizes and counts below their minimums are raised to them (the core's rule).
  TV_ENGINE_SETTING(int32_t, MaxTableDataBufferSize)
  TV_ENGINE_SETTING(int32_t, MaxTableDataBufferCount)
  TV_ENGINE_SETTING(int32_t, MaxTableIndexBufferSize)
  TV_ENGINE_SETTING(int32_t, MaxTableIndexBufferCount)
  TV_ENGINE_SETTING(int32_t, MaxTableBlobBufferSize)
  TV_ENGINE_SETTING(int32_t, MaxTableBlobBufferCount)
  // The memory canned results and join key maps of the process may hold before they go to the
  // private folder's files; negative is 0.
  TV_ENGINE_SETTING(int64_t, MaxResultMemorySize)
  // Above 100 is ignored.
  TV_ENGINE_SETTING(uint8_t, TableFilterIndexThreshhold)
  TV_ENGINE_SETTING(uint16_t, TableReadLockWaitTime)
  TV_ENGINE_SETTING(uint16_t, TableWriteLockWaitTime)
  TV_ENGINE_SETTING(uint16_t, TableTransLockWaitTime)
  TV_ENGINE_SETTING(uint16_t, TableReadLockRetryCount)
  TV_ENGINE_SETTING(uint16_t, TableWriteLockRetryCount)
  TV_ENGINE_SETTING(uint16_t, TableTransLockRetryCount)
  // 0 is ignored.
  TV_ENGINE_SETTING(uint16_t, TableMaxReadLockCount)
#undef TV_ENGINE_SETTING

#define TV_ENGINE_EXTENSION(Name)  \
  const std::string& Name() const; \
  void Set##Name(const std::string& value);
  // A "." is put in front when missing; an empty text keeps the current extension.
  TV_ENGINE_EXTENSION(TableDataExtension)
  TV_ENGINE_EXTENSION(TableIndexExtension)
  TV_ENGINE_EXTENSION(TableBlobExtension)
  TV_ENGINE_EXTENSION(TableDataBackupExtension)
  TV_ENGINE_EXTENSION(TableIndexBackupExtension)
  TV_ENGINE_EXTENSION(TableBlobBackupExtension)
  TV_ENGINE_EXTENSION(TableDataUpgradeExtension)
  TV_ENGINE_EXTENSION(TableIndexUpgradeExtension)
  TV_ENGINE_EXTENSION(TableBlobUpgradeExtension)
  TV_ENGINE_EXTENSION(TableDataTempExtension)
  TV_ENGINE_EXTENSION(TableIndexTempExtension)
  TV_ENGINE_EXTENSION(TableBlobTempExtension)
#undef TV_ENGINE_EXTENSION

  // ---- in-process server settings (values only; inactive-only)
  struct TServerSettings {
    std::string Name = "DBSRVR";
    std::string Description;
    std::string MainAddress;
    int32_t MainPort = 12005;
    int32_t MainThreadCacheSize = 10;
    std::string AdminAddress;
    int32_t AdminPort = 12006;
    int32_t AdminThreadCacheSize = 1;
    bool EncryptedOnly = false;
    std::string EncryptionPassword;  // from DefaultKeySettings(); never shown
    std::string ConfigFileName = "dbsrvr.scf";
    std::string ConfigPassword;  // from DefaultKeySettings(); never shown
  };
  const TServerSettings& ServerSettings() const {
    return FServer;
  }
  void SetServerSettings(const TServerSettings& value);

  // ---- events (Sender is this component)
  std::function<void(TDEZIVAEngine&)> OnStartup, OnShutdown;
  // Assigning one installs its dispatcher in the core; clearing it lets the core use its own
  // routine again (Blowfish, zlib, no text filter).
  using TCryptoInitEvent =
      std::function<void(TDEZIVAEngine&, std::span<const uint8_t> key, deziva::TCryptoKey& context)>;
  using TCryptoBlockEvent = std::function<void(TDEZIVAEngine&, deziva::TCryptoKey& context, uint8_t* block)>;
  using TCryptoResetEvent = std::function<void(TDEZIVAEngine&, deziva::TCryptoKey& context)>;
  using TCompressEvent = std::function<void(TDEZIVAEngine&, std::span<const uint8_t> input, int32_t level,
                                            std::vector<uint8_t>& output)>;
  using TDecompressEvent =
      std::function<void(TDEZIVAEngine&, std::span<const uint8_t> input, std::vector<uint8_t>& output)>;
  using TTextIndexFilterEvent = std::function<void(TDEZIVAEngine&, const std::string& tableName,
                                                   const std::string& fieldName, std::string& textToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TDEZIVAEngine&, const std::string& tableName, const std::string& fieldName,
                         const std::string& token, bool& include)>;
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCryptoBlockEvent handler);
  void SetOnDecryptBlock(TCryptoBlockEvent handler);
  void SetOnCryptoReset(TCryptoResetEvent handler);
  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
  const TCryptoInitEvent& OnCryptoInit() const { return FOnCryptoInit; }
  const TCryptoBlockEvent& OnEncryptBlock() const { return FOnEncryptBlock; }
  const TCryptoBlockEvent& OnDecryptBlock() const { return FOnDecryptBlock; }
  const TCryptoResetEvent& OnCryptoReset() const { return FOnCryptoReset; }
  const TCompressEvent& OnCompress() const { return FOnCompress; }
  const TDecompressEvent& OnDecompress() const { return FOnDecompress; }
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return FOnTextIndexFilter; }
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const { return FOnTextIndexTokenFilter; }

  // Custom SQL functions (custom_functions.cpp): the declarations the engine takes at start, and
  // the event that computes a call. The list changes only while the engine is stopped.
  const std::vector<TDEZIVAFunction>& Functions() const {
    return FFunctions;
  }
  // Refuses a list the engine's table cannot hold (more than 1,023 functions, a name that is
  // empty or over 128 characters, more than 64 parameters). Types are checked at start, which
  // fails with "No function result type for function '%s'" or "Function parameter data type
  // missing for function '%s'" for a type the engine has no form of.
  void SetFunctions(const std::vector<TDEZIVAFunction>& functions);
  // The same declarations as a collection to edit item by item; its changes reach Functions().
  TDEZIVAFunctions& FunctionItems() {
    return *FFunctionItems;
  }
  // The first function of the name (without case), or nullptr; FunctionByName raises "Function
  // '%s' not found" instead.
  const TDEZIVAFunction* FindFunction(const std::string& name) const;
  const TDEZIVAFunction& FunctionByName(const std::string& name) const;
  void SetOnCustomFunction(TCustomFunctionEvent handler);
  const TCustomFunctionEvent& OnCustomFunction() const {
    return FOnCustomFunction;
  }
  // The start's check of the declared types (above).
  void CheckFunctionTypes() const;

  // Trigger events: the engine is about to write or has written a record of the table. A
  // before-trigger may change the record through record.DataSet()'s fields; an exception that is
  // no engine error fails the operation with engine error 11314. The error events answer what the
  // engine does after a failed write (daFail, daAbort, daRetry).
  using TTriggerEvent = std::function<void(TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&,
                                           const std::string& tableName, TDEZIVARecord& record)>;
  using TTriggerErrorEvent =
      std::function<void(TDEZIVAEngine&, TDEZIVASession&, TDEZIVADatabase&, const std::string& tableName,
                         TDEZIVARecord& record, const std::exception& error, deziva::TDataAction& action)>;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger,
      BeforeDeleteTrigger, AfterDeleteTrigger;
  TTriggerErrorEvent OnInsertError, OnUpdateError, OnDeleteError;

  // ---- the core
  deziva::TDataEngine& Core();
  // A new engine session in the core's list. REQUIRES: Active.
  TEngineSession& CreateSession(const std::string& name);
  void FreeSession(TEngineSession* session);

  // ---- session registry (thread-safe)
  void AddSession(TDEZIVASession* session);
  void RemoveSession(TDEZIVASession* session);
  // Active false on every session, last first.
  void DeactivateSessions();
  // Frees every session, last first.
  void FreeSessions();
  // The session of that name (without case); the default session for ""; nullptr when none.
  TDEZIVASession* FindSession(const std::string& name) const;
  // FindSession, raising "Session name '%s' is not valid" when none.
  TDEZIVASession& GetSession(const std::string& name) const;
  int SessionCount() const;
  TDEZIVASession* Sessions(int index) const;
  // The lowest free auto-session number, now used; FreeSessionNumber ignores a negative number.
  int AllocSessionNumber();
  void FreeSessionNumber(int number);

  // Every setting back to its default (the settings above, the server settings, no functions and
  // no events assigned), as a new engine component has them. REQUIRES: the engine is stopped.
  void SetEngineDefaults();
  // Raises "Cannot perform this operation when the engine is active" while the core is started.
  void CheckInactive() const;

  std::string ClassName() const override {
    return "TDEZIVAEngine";
  }

 private:
  TDEZIVAEngine();
  const deziva::TEngineSettings& Settings() const;
  // A setting changed on the core (REQUIRES: inactive, unless the value stays).
  template <class T>
  void Set(T deziva::TEngineSettings::*member, const T& value);
  void InstallHooks();
  friend class TDEZIVAFunctions;
  // Takes the collection's declarations as the list the engine gets at start.
  void FunctionsChanged();

  std::unique_ptr<deziva::TDataEngine> FCore;
  std::unique_ptr<deziva::TEngineFiles> FFiles;
  std::unique_ptr<TTriggerDispatcher> FTriggers;
  TEngineType FEngineType = TEngineType::etClient;
  bool FFilterRecordCounts = true;
  bool FStreamedActive = false;
  TServerSettings FServer;

  TCryptoInitEvent FOnCryptoInit;
  TCryptoBlockEvent FOnEncryptBlock, FOnDecryptBlock;
  TCryptoResetEvent FOnCryptoReset;
  TCompressEvent FOnCompress;
  TDecompressEvent FOnDecompress;
  TTextIndexFilterEvent FOnTextIndexFilter;
  TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
  std::vector<TDEZIVAFunction> FFunctions;
  std::unique_ptr<TDEZIVAFunctions> FFunctionItems;
  TCustomFunctionEvent FOnCustomFunction;

  mutable std::recursive_mutex FRegistrySection;
  std::vector<TDEZIVASession*> FSessions;
  std::vector<bool> FSessionNumbers;
};

// The engine component, or nullptr before the component layer starts and after it ends.
TDEZIVAEngine* EngineComponent();
// The session "Default", or nullptr.
TDEZIVASession* DefaultSession();
// The engine component; raises when there is none.
TDEZIVAEngine& RequireEngine();

// One reference to the engine component for as long as it lives (a data module's).
class TEngineReference {
 public:
  TEngineReference() : FEngine(TDEZIVAEngine::NewInstance()) {}
  ~TEngineReference() { TDEZIVAEngine::FreeInstance(); }
  TEngineReference(const TEngineReference&) = delete;
  TEngineReference& operator=(const TEngineReference&) = delete;
  TDEZIVAEngine& Engine() const { return FEngine; }

 private:
  TDEZIVAEngine& FEngine;
};

// The component layer: the engine component's first reference and the default session "Default".
// The program holds one in main; each test holds its own, so every test starts with a fresh engine.
class TComponentLayer {
 public:
  TComponentLayer();
  ~TComponentLayer();
  TComponentLayer(const TComponentLayer&) = delete;
  TComponentLayer& operator=(const TComponentLayer&) = delete;
  TDEZIVAEngine& Engine() const { return FReference.Engine(); }

 private:
  TEngineReference FReference;
};

}  // namespace dezivadb
