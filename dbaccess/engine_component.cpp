/*
 * Manages the one engine component of the process: a reference count creates and deletes it, and
 * it wraps a storage core that it starts and stops. Settings changes go through a check that the
 * core is inactive, while event handlers are stored here and reach the core as plain functions
 * plus a pointer to this object. Session components are kept in a list guarded by
 * FRegistrySection, apart from the engine sessions the core owns. Shutting down closes the session
 * components before the core stops, and destruction frees them before the core goes.
 */
#include "dbaccess/engine_component.h"

#include <algorithm>

#include "dbaccess/engine_session.h"
#include "dbaccess/key_settings.h"
#include "dbaccess/messages.h"
#include "dbaccess/session_component.h"
#include "dbaccess/trigger_record.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_files.h"
#include "engine/storage/remote_session.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace dezivadb {

namespace {

// Set only once the constructor has returned and cleared near the end of the destructor, so
// sessions freed in between can still reach the engine through EngineComponent().
TDEZIVAEngine* engineComponent = nullptr;
int instanceCount = 0;

// Turns the pointer the core hands back into the engine. It must be the same TDEZIVAEngine pointer
// that was registered with the handler.
TDEZIVAEngine& Of(void* userData) {
  return *static_cast<TDEZIVAEngine*>(userData);
}

}  // namespace

TDEZIVAKeySettings::TDEZIVAKeySettings()
    : RemoteEncryptionPassword(deziva::DefaultRemoteEncryptionPassword),
      ServerEncryptionPassword(deziva::DefaultRemoteEncryptionPassword),
      ServerConfigPassword(deziva::DefaultRemoteEncryptionPassword) {}

// Created on first use and shared by all callers. The engine copies the two server passwords when
// SetEngineDefaults runs, so a later change here does not reach an existing engine until that runs
// again.
TDEZIVAKeySettings& DefaultKeySettings() {
  static TDEZIVAKeySettings settings;
  return settings;
}

TDEZIVAEngine* EngineComponent() {
  return engineComponent;
}

// For callers that cannot go on without an engine; EngineComponent() returns nullptr instead of
// raising.
TDEZIVAEngine& RequireEngine() {
  if (!engineComponent) tvds::DatabaseError(msg::NoEngine);
  return *engineComponent;
}

// ---- instances

TDEZIVAEngine& TDEZIVAEngine::NewInstance() {
  if (!engineComponent) {
    engineComponent = new TDEZIVAEngine();  // owned by the reference count
  } else if (instanceCount >= 2) {
    tvds::DatabaseError(msg::EngineExists);
  }
  ++instanceCount;
  return *engineComponent;
}

// Calls pair with NewInstance: after two of those, the first call here only takes the count from 2
// to 1, and the second closes and deletes the engine. A call with the count at zero does nothing.
void TDEZIVAEngine::FreeInstance() {
  if (instanceCount <= 0) return;
  if (--instanceCount > 0) return;
  TDEZIVAEngine* engine = engineComponent;
  try {
    // Closing before the delete lets the sessions and OnShutdown run while the object is still
    // whole.
    engine->SetActive(false);
  } catch (...) {
    // The sessions and the core are freed below either way; their files close with them.
  }
  delete engine;
}

int TDEZIVAEngine::InstanceCount() {
  return instanceCount;
}

// The core comes first because the file layer is built on it. The function list exists before
// SetEngineDefaults, which resets the functions, and the trigger dispatcher is installed last,
// after the defaults have cleared the event handlers.
TDEZIVAEngine::TDEZIVAEngine() : FCore(std::make_unique<deziva::TDataEngine>()) {
  FCore->LoadLocales();
  FFiles = std::make_unique<deziva::TEngineFiles>(*FCore);
  FFunctionItems = std::make_unique<TDEZIVAFunctions>(this);
  SetEngineDefaults();
  FTriggers = std::make_unique<TTriggerDispatcher>(*this);
  FTriggers->Install();
}

TDEZIVAEngine::~TDEZIVAEngine() {
  MarkDestroying();
  // Session components go first, then whatever engine sessions the core still holds. The
  // dispatcher and the file layer are released before the core they were set up with.
  FreeSessions();
  FCore->FreeAllSessions();
  FTriggers.reset();
  FFiles.reset();
  FCore.reset();
  if (engineComponent == this) engineComponent = nullptr;
  instanceCount = 0;
}

// Raises while the engine is active. The On... setters are used to clear the hooks so that the
// core drops its function pointers too; OnStartup and OnShutdown are called from SetActive and
// have no counterpart in the core.
void TDEZIVAEngine::SetEngineDefaults() {
  CheckInactive();
  FCore->SetSettings(deziva::TEngineSettings{});
  FEngineType = TEngineType::etClient;
  FFilterRecordCounts = true;
  FServer = TServerSettings{};
  FServer.EncryptionPassword = DefaultKeySettings().ServerEncryptionPassword;
  FServer.ConfigPassword = DefaultKeySettings().ServerConfigPassword;
  SetFunctions({});
  OnStartup = nullptr;
  OnShutdown = nullptr;
  SetOnCryptoInit(nullptr);
  SetOnEncryptBlock(nullptr);
  SetOnDecryptBlock(nullptr);
  SetOnCryptoReset(nullptr);
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
  SetOnCustomFunction(nullptr);
}

// ---- Active

// ---- the core's settings

bool TDEZIVAEngine::Active() const {
  return FCore->Active();
}
deziva::TDataEngine& TDEZIVAEngine::Core() {
  return *FCore;
}
const deziva::TEngineSettings& TDEZIVAEngine::Settings() const {
  return FCore->Settings();
}

template <class T>
void TDEZIVAEngine::Set(T deziva::TEngineSettings::*member, const T& value) {
  // Setting the current value again returns before the activity check, so it is allowed while the
  // engine runs; a different value raises. The core takes its settings as a whole, so a copy is
  // changed in one member and handed back.
  if (Settings().*member == value) return;
  CheckInactive();
  deziva::TEngineSettings settings = Settings();
  settings.*member = value;
  FCore->SetSettings(settings);
}

// TV_ENGINE_SETTING(bool, LargeFileSupport) yields LargeFileSupport() and
// SetLargeFileSupport(bool). Type must be exactly that of the member in TEngineSettings, because
// Set deduces T from both the member and the value and a mismatch does not compile.
#define TV_ENGINE_SETTING(Type, Name)           \
  Type TDEZIVAEngine::Name() const {            \
    return Settings().Name;                     \
  }                                             \
  void TDEZIVAEngine::Set##Name(Type value) {   \
    Set(&deziva::TEngineSettings::Name, value); \
  }
TV_ENGINE_SETTING(bool, LargeFileSupport)
TV_ENGINE_SETTING(bool, CreateTempTablesInDatabase)
TV_ENGINE_SETTING(int32_t, MaxTableDataBufferSize)
TV_ENGINE_SETTING(int32_t, MaxTableDataBufferCount)
TV_ENGINE_SETTING(int32_t, MaxTableIndexBufferSize)
TV_ENGINE_SETTING(int32_t, MaxTableIndexBufferCount)
TV_ENGINE_SETTING(int32_t, MaxTableBlobBufferSize)
TV_ENGINE_SETTING(int32_t, MaxTableBlobBufferCount)
TV_ENGINE_SETTING(int64_t, MaxResultMemorySize)
TV_ENGINE_SETTING(uint8_t, TableFilterIndexThreshhold)
TV_ENGINE_SETTING(uint16_t, TableReadLockWaitTime)
TV_ENGINE_SETTING(uint16_t, TableWriteLockWaitTime)
TV_ENGINE_SETTING(uint16_t, TableTransLockWaitTime)
TV_ENGINE_SETTING(uint16_t, TableReadLockRetryCount)
TV_ENGINE_SETTING(uint16_t, TableWriteLockRetryCount)
TV_ENGINE_SETTING(uint16_t, TableTransLockRetryCount)
TV_ENGINE_SETTING(uint16_t, TableMaxReadLockCount)
#undef TV_ENGINE_SETTING

#define TV_ENGINE_TEXT(Name)                                \
  const std::string& TDEZIVAEngine::Name() const {          \
    return Settings().Name;                                 \
  }                                                         \
  void TDEZIVAEngine::Set##Name(const std::string& value) { \
    Set(&deziva::TEngineSettings::Name, value);             \
  }
TV_ENGINE_TEXT(EngineSignature)
TV_ENGINE_TEXT(LockFileName)
TV_ENGINE_TEXT(TableDataExtension)
TV_ENGINE_TEXT(TableIndexExtension)
TV_ENGINE_TEXT(TableBlobExtension)
TV_ENGINE_TEXT(TableDataBackupExtension)
TV_ENGINE_TEXT(TableIndexBackupExtension)
TV_ENGINE_TEXT(TableBlobBackupExtension)
TV_ENGINE_TEXT(TableDataUpgradeExtension)
TV_ENGINE_TEXT(TableIndexUpgradeExtension)
TV_ENGINE_TEXT(TableBlobUpgradeExtension)
TV_ENGINE_TEXT(TableDataTempExtension)
TV_ENGINE_TEXT(TableIndexTempExtension)
TV_ENGINE_TEXT(TableBlobTempExtension)
#undef TV_ENGINE_TEXT

void TDEZIVAEngine::SetActive(bool value) {
  // While the component is loading, the value is only remembered; Loaded applies it once the other
  // properties are in place.
  if (Loading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    // Runs while the core is still inactive, so a handler can change settings that CheckInactive
    // would later refuse. The lock file name is read afterwards and includes such a change. An
    // exception here or in the function check leaves the core unstarted.
    if (OnStartup) OnStartup(*this);
    CheckFunctionTypes();
    FCore->Startup(LockFileName());
  } else {
    // Sessions close while the core still runs, and OnShutdown is called only after it has
    // stopped. An exception from a session leaves the core active.
    DeactivateSessions();
    FCore->Shutdown();
    if (OnShutdown) OnShutdown(*this);
  }
}

void TDEZIVAEngine::Loaded() {
  tvds::TComponent::Loaded();
  // The base call comes first, since SetActive would merely store the value again if Loading()
  // were still true.
  if (FStreamedActive) SetActive(true);
}

std::string TDEZIVAEngine::EngineVersion() const {
  return msg::EngineVersionText;
}

void TDEZIVAEngine::CheckInactive() const {
  if (FCore->Active()) tvds::DatabaseError(msg::EngineActive);
}

void TDEZIVAEngine::SetEngineType(TEngineType value) {
  // As with the core's settings, an unchanged value is accepted even while the engine is active.
  if (value == FEngineType) return;
  CheckInactive();
  FEngineType = value;
}

void TDEZIVAEngine::SetServerSettings(const TServerSettings& value) {
  // Compares member by member. A member added to TServerSettings must be added here too, or a
  // change to it alone would be taken as no change and dropped.
  const auto same = [](const TServerSettings& a, const TServerSettings& b) {
    return a.Name == b.Name && a.Description == b.Description && a.MainAddress == b.MainAddress &&
           a.MainPort == b.MainPort && a.MainThreadCacheSize == b.MainThreadCacheSize &&
           a.AdminAddress == b.AdminAddress && a.AdminPort == b.AdminPort &&
           a.AdminThreadCacheSize == b.AdminThreadCacheSize && a.EncryptedOnly == b.EncryptedOnly &&
           a.EncryptionPassword == b.EncryptionPassword && a.ConfigFileName == b.ConfigFileName &&
           a.ConfigPassword == b.ConfigPassword;
  };
  if (same(value, FServer)) return;
  CheckInactive();
  FServer = value;
}

// ---- hooks

void TDEZIVAEngine::SetOnCryptoInit(TCryptoInitEvent handler) {
  // The handler is stored first because the function given to the core calls it through this
  // member. The lambda captures nothing, so the plus sign can turn it into a plain function
  // pointer, with the engine travelling as self. An empty handler registers nullptr, so the core
  // never calls an empty std::function. The other hook setters follow the same pattern.
  FOnCryptoInit = std::move(handler);
  FCore->Hooks().SetCryptoInitHandler(
      this, FOnCryptoInit
                ? +[](void* self, std::span<const uint8_t> key,
                      deziva::TCryptoKey& context) { Of(self).FOnCryptoInit(Of(self), key, context); }
                : nullptr);
}

void TDEZIVAEngine::SetOnEncryptBlock(TCryptoBlockEvent handler) {
  // The handler receives a writable pointer to the block and no length.
  FOnEncryptBlock = std::move(handler);
  FCore->Hooks().SetEncryptBlockHandler(
      this, FOnEncryptBlock ? +[](void* self, deziva::TCryptoKey& context,
                                  uint8_t* block) { Of(self).FOnEncryptBlock(Of(self), context, block); }
                            : nullptr);
}

void TDEZIVAEngine::SetOnDecryptBlock(TCryptoBlockEvent handler) {
  FOnDecryptBlock = std::move(handler);
  FCore->Hooks().SetDecryptBlockHandler(
      this, FOnDecryptBlock ? +[](void* self, deziva::TCryptoKey& context,
                                  uint8_t* block) { Of(self).FOnDecryptBlock(Of(self), context, block); }
                            : nullptr);
}

void TDEZIVAEngine::SetOnCryptoReset(TCryptoResetEvent handler) {
  FOnCryptoReset = std::move(handler);
  FCore->Hooks().SetCryptoResetHandler(
      this, FOnCryptoReset
                ? +[](void* self, deziva::TCryptoKey& context) { Of(self).FOnCryptoReset(Of(self), context); }
                : nullptr);
}

void TDEZIVAEngine::SetOnCompress(TCompressEvent handler) {
  // The result goes back through output, which the handler fills; level is passed on unchanged.
  FOnCompress = std::move(handler);
  FCore->Hooks().SetCompressHandler(
      this, FOnCompress
                ? +[](void* self, std::span<const uint8_t> input, int32_t level,
                      std::vector<uint8_t>& output) { Of(self).FOnCompress(Of(self), input, level, output); }
                : nullptr);
}

void TDEZIVAEngine::SetOnDecompress(TDecompressEvent handler) {
  FOnDecompress = std::move(handler);
  FCore->Hooks().SetDecompressHandler(
      this, FOnDecompress
                ? +[](void* self, std::span<const uint8_t> input,
                      std::vector<uint8_t>& output) { Of(self).FOnDecompress(Of(self), input, output); }
                : nullptr);
}

void TDEZIVAEngine::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
  // text is passed by reference, so the handler can alter it in place.
  FOnTextIndexFilter = std::move(handler);
  FCore->Hooks().SetTextIndexFilterHandler(
      this, FOnTextIndexFilter
                ? +[](void* self, const std::string& table, const std::string& field,
                      std::string& text) { Of(self).FOnTextIndexFilter(Of(self), table, field, text); }
                : nullptr);
}

void TDEZIVAEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
  // The handler answers by setting include, which arrives with the value the core gave it.
  FOnTextIndexTokenFilter = std::move(handler);
  FCore->Hooks().SetTextIndexTokenFilterHandler(
      this,
      FOnTextIndexTokenFilter
          ? +[](void* self, const std::string& table, const std::string& field, const std::string& word,
                bool& include) { Of(self).FOnTextIndexTokenFilter(Of(self), table, field, word, include); }
          : nullptr);
}

// ---- engine sessions

TEngineSession& TDEZIVAEngine::CreateSession(const std::string& name) {
  // The core takes ownership, and the returned reference is good until FreeSession or the engine's
  // destruction. A name of 300 bytes keeps its first 255.
  auto session = std::make_unique<TEngineSession>(FFiles->SessionEnvironment());
  session->Session.SessionName = name.substr(0, 255);
  return static_cast<TEngineSession&>(FCore->AddSession(std::move(session)));
}

void TDEZIVAEngine::FreeSession(TEngineSession* session) {
  if (session) FCore->FreeSession(session);
}

// ---- session registry

void TDEZIVAEngine::AddSession(TDEZIVASession* session) {
  std::lock_guard guard(FRegistrySection);
  // Adding a session twice leaves one entry. The list holds plain pointers in the order of
  // registration.
  if (std::find(FSessions.begin(), FSessions.end(), session) == FSessions.end()) FSessions.push_back(session);
}

void TDEZIVAEngine::RemoveSession(TDEZIVASession* session) {
  std::lock_guard guard(FRegistrySection);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

void TDEZIVAEngine::DeactivateSessions() {
  // Works on a copy and holds the lock only for the check, so a session being closed can call back
  // into the registry. The order is last registered first, and a pointer no longer in the list is
  // skipped without being dereferenced. Sessions added meanwhile are not visited.
  std::vector<TDEZIVASession*> sessions;
  {
    std::lock_guard guard(FRegistrySection);
    sessions = FSessions;
  }
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    {
      // An event of an earlier session may have freed this one.
      std::lock_guard guard(FRegistrySection);
      if (std::find(FSessions.begin(), FSessions.end(), *it) == FSessions.end()) continue;
    }
    (*it)->SetActive(false);
  }
}

void TDEZIVAEngine::FreeSessions() {
  // Reads the end of the list afresh on each pass, because deleting one session may remove others.
  // The delete happens outside the lock, since the session's destructor takes it to leave the
  // list.
  for (;;) {
    TDEZIVASession* last = nullptr;
    {
      std::lock_guard guard(FRegistrySection);
      if (FSessions.empty()) return;
      last = FSessions.back();
    }
    delete last;  // leaves the list in its destructor
    std::lock_guard guard(FRegistrySection);
    // Repeats the removal so that the loop moves on even if the entry is still there.
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), last), FSessions.end());
  }
}

TDEZIVASession* TDEZIVAEngine::FindSession(const std::string& name) const {
  // An empty name means the default session, which may be null. Otherwise the first registered
  // session whose name matches, ignoring case, is returned, or nullptr.
  if (name.empty()) return DefaultSession();
  std::lock_guard guard(FRegistrySection);
  for (TDEZIVASession* session : FSessions)
    if (tvds::SameText(session->SessionName(), name)) return session;
  return nullptr;
}

// Raises with the name when FindSession gives nothing, so callers get a usable reference.
TDEZIVASession& TDEZIVAEngine::GetSession(const std::string& name) const {
  TDEZIVASession* session = FindSession(name);
  if (!session) tvds::DatabaseErrorFmt(msg::SessionNameInvalid, name);
  return *session;
}

int TDEZIVAEngine::SessionCount() const {
  std::lock_guard guard(FRegistrySection);
  return static_cast<int>(FSessions.size());
}

TDEZIVASession* TDEZIVAEngine::Sessions(int index) const {
  std::lock_guard guard(FRegistrySection);
  // An index out of range raises std::out_of_range; a negative one turns into a huge size_t and
  // does the same.
  return FSessions.at(static_cast<size_t>(index));
}

int TDEZIVAEngine::AllocSessionNumber() {
  std::lock_guard guard(FRegistrySection);
  // Hands out the lowest free number, starting at 0. With slots used, free, used the result is 1;
  // with two slots both used, a third is appended and the result is 2.
  auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  if (free == FSessionNumbers.end()) free = FSessionNumbers.insert(FSessionNumbers.end(), false);
  *free = true;
  return static_cast<int>(free - FSessionNumbers.begin());
}

void TDEZIVAEngine::FreeSessionNumber(int number) {
  std::lock_guard guard(FRegistrySection);
  // Numbers outside the list are ignored. The slot stays in the list and is given out again by
  // AllocSessionNumber.
  if (number >= 0 && static_cast<size_t>(number) < FSessionNumbers.size()) FSessionNumbers[number] = false;
}

// ---- the component layer

TComponentLayer::TComponentLayer() {
  // The session gets a null owner, so no component frees it. It is named before it becomes the
  // default that FindSession returns for an empty name.
  auto* session = new TDEZIVASession(nullptr);  // freed by the engine with its other sessions
  session->SetSessionName("Default");
  SetDefaultSession(session);
}

TComponentLayer::~TComponentLayer() = default;

}  // namespace dezivadb
