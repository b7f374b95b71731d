/*
 * Runs the life cycle of the engine core and the process-wide state around it. Settings pass
 * through ClampEngineSettings while the engine is inactive; Startup then turns them into file
 * limits and byte-lock offsets, and Shutdown drops the file objects once no handle is open.
 * Sessions and registered files are owned here and guarded by their own sections, while the
 * result-memory budget and the instance pointer are plain atomics. Locale entries are built by
 * LoadLocales and each computes its sort table on first request.
 */
#include "engine/storage/engine.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/storage/error_codes.h"
#include "platform/os/collation.h"
#include "platform/os/locale_ids.h"
#include "platform/os/os_error.h"

namespace deziva {

namespace {

// Filled by the first engine constructed, or by SetEngineInstance. An engine's destructor clears
// it only while it still points to that engine.
std::atomic<TDataEngine*> engineInstance{nullptr};

void ClampAtLeast(int32_t& value, int32_t minimum) {
  value = std::max(value, minimum);
}

// An empty wish takes the current extension, and "dat" becomes ".dat"; one that already starts
// with a dot stays as it is.
void FixExtension(const std::string& current, std::string& wanted) {
  if (wanted.empty())
    wanted = current;
  else if (wanted[0] != '.')
    wanted.insert(wanted.begin(), '.');
}

}  // namespace

TEngineSettings ClampEngineSettings(const TEngineSettings& current, TEngineSettings wanted) {
  ClampAtLeast(wanted.MaxTableDataBufferSize, 8192);
  ClampAtLeast(wanted.MaxTableDataBufferCount, 16);
  ClampAtLeast(wanted.MaxTableIndexBufferSize, 32768);
  ClampAtLeast(wanted.MaxTableIndexBufferCount, 8);
  ClampAtLeast(wanted.MaxTableBlobBufferSize, 8192);
  ClampAtLeast(wanted.MaxTableBlobBufferCount, 32);
  wanted.MaxResultMemorySize = std::max<int64_t>(wanted.MaxResultMemorySize, 0);
  wanted.MaxTransactionBufferSize = std::max<int64_t>(wanted.MaxTransactionBufferSize, 0);
  if (wanted.TableFilterIndexThreshhold > 100)
    wanted.TableFilterIndexThreshhold = current.TableFilterIndexThreshhold;
  if (wanted.TableMaxReadLockCount == 0) wanted.TableMaxReadLockCount = current.TableMaxReadLockCount;
  // Pointers to members let one loop treat every extension alike. An extension setting added to
  // TEngineSettings must be listed here too, or it is stored without the dot and the empty-value
  // fallback.
  std::string TEngineSettings::*const extensions[] = {
      &TEngineSettings::TableDataExtension,        &TEngineSettings::TableIndexExtension,
      &TEngineSettings::TableBlobExtension,        &TEngineSettings::TableDataBackupExtension,
      &TEngineSettings::TableIndexBackupExtension, &TEngineSettings::TableBlobBackupExtension,
      &TEngineSettings::TableDataUpgradeExtension, &TEngineSettings::TableIndexUpgradeExtension,
      &TEngineSettings::TableBlobUpgradeExtension, &TEngineSettings::TableDataTempExtension,
      &TEngineSettings::TableIndexTempExtension,   &TEngineSettings::TableBlobTempExtension,
      &TEngineSettings::TableJournalExtension,     &TEngineSettings::CommitJournalExtension};
  for (auto member : extensions) FixExtension(current.*member, wanted.*member);
  return wanted;
}

// ---- TDataLocale ----------------------------------------------------------------------------

TDataLocale::TDataLocale(uint32_t localeId, std::string name, std::string abbreviation)
    : FLocaleId(localeId), FName(std::move(name)), FAbbreviation(std::move(abbreviation)) {}

// The table maps a sort position to a character, not a character to its rank. Codes 0 to 30 stay
// in place; the 225 codes 31 to 255 are sorted among themselves and fill positions 31 to 255. The
// stable sort keeps characters that the locale compares as equal in code order.
const std::array<uint8_t, 256>& TDataLocale::SortTable() const {
  std::call_once(FSortTableBuilt, [this] {
    std::vector<uint8_t> chars;
    for (int c = 31; c <= 255; ++c) chars.push_back(static_cast<uint8_t>(c));
    if (FLocaleId != 0) {
      std::stable_sort(chars.begin(), chars.end(), [this](uint8_t a, uint8_t b) {
        return tvos::LocaleCharCompare(FLocaleId, static_cast<char>(a), static_cast<char>(b)) < 0;
      });
    }
    for (int i = 0; i < 31; ++i) FSortTable[i] = static_cast<uint8_t>(i);
    for (std::size_t k = 0; k < chars.size(); ++k) FSortTable[31 + k] = chars[k];
  });
  return FSortTable;
}

// ---- TDataEngine ----------------------------------------------------------------------------

TDataEngine::TDataEngine() {
  FFormatSettings = tvos::DefaultFormatSettings();
  FEngineSignatureDigest = MD5String(FSettings.EngineSignature);
  TDataEngine* none = nullptr;
  // The exchange succeeds only on a null pointer, so a second engine leaves the first one
  // installed.
  engineInstance.compare_exchange_strong(none, this);
}

TDataEngine::~TDataEngine() {
  // Sessions first: they close their tables through file objects that must still exist.
  FreeAllSessions();
  FHooks.FreeCustomFunctions();
  FreeFiles(FPhysicalFiles);
  FreeFiles(FMemoryFiles);
  FActive = false;
  TDataEngine* self = this;
  engineInstance.compare_exchange_strong(self, nullptr);
}

void TDataEngine::SetSettings(const TEngineSettings& settings) {
  if (FActive) throw EDatabaseError("Cannot perform this operation when the engine is active");
  const std::string signature = settings.EngineSignature;
  FSettings = ClampEngineSettings(FSettings, settings);
  // The clamp copies the signature unchanged, so this call is what cuts it to 255 bytes and keeps
  // the digest in step with it.
  SetEngineSignature(signature);
}

bool TDataEngine::ReserveResultMemory(int64_t bytes) {
  const int64_t limit = FSettings.MaxResultMemorySize;
  int64_t used = FResultMemory.load();
  do {
    // Comparing with the remainder avoids overflow in used + bytes. With a limit of 16,777,216 and
    // 16,000,000 in use, 777,216 remain and a request for 1,000,000 is refused. When another
    // thread changes the counter first, the failed exchange reloads used and the test runs again.
    if (bytes > limit - used) return false;
  } while (!FResultMemory.compare_exchange_weak(used, used + bytes));
  return true;
}

// Nothing stops the counter from going below zero, so callers must give back exactly what a
// successful reservation took.
void TDataEngine::ReleaseResultMemory(int64_t bytes) {
  FResultMemory.fetch_sub(bytes);
}

void TDataEngine::SetEngineSignature(const std::string& signature) {
  FSettings.EngineSignature = signature.substr(0, 255);
  FEngineSignatureDigest = MD5String(FSettings.EngineSignature);
}

void TDataEngine::Startup(const std::string& lockFileName) {
  {
    std::lock_guard<std::mutex> guard(FRandomSection);
    FRandom.seed(std::random_device{}());
  }
  if (!lockFileName.empty()) FSettings.LockFileName = lockFileName.substr(0, 255);
  TLockGeometry g;
  if (FSettings.LargeFileSupport) {
    FMaxFileSize = 128'000'000'000ULL;
    FMaxRecordCount = 1'000'000'000;
    g.DirectoryLockTop = g.TableLockTop = std::numeric_limits<int64_t>::max();
  } else {
    FMaxFileSize = 4'000'000'000ULL;
    FMaxRecordCount = 200'000'000;
    g.DirectoryLockTop = g.TableLockTop = 4'294'967'295LL;
  }
  g.DirectoryLockSize = 65535;
  g.TransLockSize = 4096;
  g.TableReadLockSize = 65535;
  g.TableWriteLockSize = 65535;
  g.AllTablesLockSize = 4096 * g.TableWriteLockSize;
  g.RecordLockSize = FMaxRecordCount;
  // Regions are stacked downwards from the top. Without large files the directory base is
  // 4,294,967,295 - 65,535 = 4,294,901,760 and the table base 4,096 lower, 4,294,897,664. The
  // all-tables region then starts at 4,026,466,304, still above the 4,000,000,000 file limit;
  // changing a size or limit must preserve that gap.
  g.DirectoryLockBase = g.DirectoryLockTop - g.DirectoryLockSize;
  g.TableReadLockBase = g.TableWriteLockBase = g.DirectoryLockBase - g.TransLockSize;
  g.SemaphoreLockBase = g.TableLockTop - g.RecordLockSize;
  g.MaxSemaphore = 1024;
  FGeometry = g;
  FHooks.LoadCustomFunctions();
  // Set last, so that an exception from loading the custom functions leaves the engine inactive.
  FActive = true;
}

void TDataEngine::Shutdown() {
  // Both registries are checked before anything is freed. Checking and freeing one at a time could
  // raise on a memory file after the physical files are gone.
  for (TRegistry* registry : {&FPhysicalFiles, &FMemoryFiles}) {
    std::lock_guard<std::recursive_mutex> guard(registry->Section);
    for (const auto& file : registry->Files)
      if (file->OpenCount() > 0) RaiseEngineError(DEZIVA_TABLEOPEN, {.TableName = file->Name()});
  }
  FHooks.FreeCustomFunctions();
  FreeFiles(FPhysicalFiles);
  FreeFiles(FMemoryFiles);
  FActive = false;
}

void TDataEngine::FreeFiles(TRegistry& registry) {
  std::lock_guard<std::recursive_mutex> guard(registry.Section);
  while (!registry.Files.empty()) registry.Files.pop_back();  // from the last to the first
}

int32_t TDataEngine::Random(int32_t range) {
  if (range <= 0) return 0;
  std::lock_guard<std::mutex> guard(FRandomSection);
  // The distribution includes both ends, hence range - 1; a range of 1 gives 0.
  return std::uniform_int_distribution<int32_t>(0, range - 1)(FRandom);
}

uint16_t TDataEngine::NoteOSError() {
  const int osError = tvos::LastOSError();
  // The qualifier is needed: inside this method the plain name finds the member, which hides the
  // namespace function.
  deziva::NoteOSError(static_cast<uint32_t>(osError));
  return static_cast<uint16_t>(tvos::OSErrorToEngineError(osError));
}

// ---- locales --------------------------------------------------------------------------------

void TDataEngine::LoadLocales() {
  // Destroys the previous entries, so references obtained earlier from Locales or LocaleSortTable
  // end here.
  FLocales.clear();
  for (const tvos::TLocaleEntry& entry : tvos::SortedLocaleList()) {
    if (entry.LocaleId != 0 && entry.Abbreviation.empty()) continue;
    FLocales.push_back(std::make_unique<TDataLocale>(entry.LocaleId, std::string(entry.Name),
                                                     std::string(entry.Abbreviation)));
  }
  // LocaleSortTable falls back to the front entry, so locale 0 has to stand there even when the
  // system list lacks it.
  if (FLocales.empty() || FLocales.front()->LocaleId() != 0)
    FLocales.insert(FLocales.begin(), std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
}

bool TDataEngine::IsValidLocaleId(uint32_t localeId) const {
  return localeId == 0 || tvos::IsInstalledLocale(localeId);
}

bool TDataEngine::LocaleExists(const std::string& name) const {
  return std::any_of(FLocales.begin(), FLocales.end(),
                     [&](const auto& l) { return tvos::CompareShortText(l->Name(), name) == 0; });
}

// A result of 0 also is the id of the ANSI entry; LocaleExists tells an unknown name from that
// one.
uint32_t TDataEngine::LocaleIdByName(const std::string& name) const {
  for (const auto& l : FLocales)
    if (tvos::CompareShortText(l->Name(), name) == 0) return l->LocaleId();
  return 0;
}

const std::array<uint8_t, 256>& TDataEngine::LocaleSortTable(uint32_t localeId) const {
  for (const auto& l : FLocales)
    if (l->LocaleId() == localeId) return l->SortTable();
  if (FLocales.empty()) {
    static const TDataLocale ansi(0, "ANSI Standard", "ANSI");  // before LoadLocales
    return ansi.SortTable();
  }
  return FLocales.front()->SortTable();
}

void TDataEngine::GetLocaleFormatSettings(uint32_t localeId, tvos::TLocaleFormatSettings& settings) const {
  settings = localeId == 0 ? tvos::DefaultFormatSettings() : tvos::LocaleFormatSettings(localeId);
}

void TDataEngine::SaveFormatSettings(tvos::TLocaleFormatSettings& settings) const {
  settings = FFormatSettings;
}

void TDataEngine::RestoreFormatSettings(const tvos::TLocaleFormatSettings& settings) {
  FFormatSettings = settings;
}

// ---- sessions -------------------------------------------------------------------------------

TEngineSessionBase& TDataEngine::AddSession(std::unique_ptr<TEngineSessionBase> session) {
  std::lock_guard<std::recursive_mutex> guard(FSessionSection);
  // The list holds pointers, so the returned reference survives growth of the vector and ends when
  // the session is freed.
  FSessions.push_back(std::move(session));
  return *FSessions.back();
}

bool TDataEngine::FreeSession(TEngineSessionBase* session) {
  // Declared outside the locked block so that the session's destructor runs after the section is
  // released and does not hold up other users of the list.
  std::unique_ptr<TEngineSessionBase> freed;
  {
    std::lock_guard<std::recursive_mutex> guard(FSessionSection);
    auto it =
        std::find_if(FSessions.begin(), FSessions.end(), [&](const auto& s) { return s.get() == session; });
    if (it == FSessions.end()) return false;
    freed = std::move(*it);
    FSessions.erase(it);
  }
  return true;  // freed here, outside the section
}

void TDataEngine::FreeAllSessions() {
  // Swapping the list out means a FreeSession call during the destruction finds nothing and cannot
  // free a session twice. The loop repeats because sessions may be added meanwhile; it ends when
  // the list is seen empty under the lock.
  for (;;) {
    std::vector<std::unique_ptr<TEngineSessionBase>> freed;
    {
      std::lock_guard<std::recursive_mutex> guard(FSessionSection);
      if (FSessions.empty()) return;
      freed.swap(FSessions);
    }
    while (!freed.empty()) freed.pop_back();  // from the last to the first, outside the section
  }
}

std::size_t TDataEngine::SessionCount() const {
  std::lock_guard<std::recursive_mutex> guard(FSessionSection);
  return FSessions.size();
}

// ---- table versions -------------------------------------------------------------------------

std::string TDataEngine::TableVersionText(uint8_t version) {
  static const char* const texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // The version is the index: 4 gives "2.00", while 7 and above give an empty text.
  return version < std::size(texts) ? texts[version] : "";
}

// ---- instance -------------------------------------------------------------------------------

TDataEngine* EngineInstance() {
  return engineInstance.load();
}
// Replaces the pointer unconditionally and takes no ownership; the engine replaced is not freed.
void SetEngineInstance(TDataEngine* engine) {
  engineInstance.store(engine);
}

}  // namespace deziva
