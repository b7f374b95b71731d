/*
 * Runs the engine's replaceable steps: a call fetches its hook with Get and uses built-in
 * behaviour when Proc is null. Encryption falls back to Blowfish, compression to the Z routines,
 * the text filters to letting everything through, and triggers to doing nothing. EncryptBuffer and
 * DecryptBuffer share ForEachBlock, which resets the context after a buffer. The custom function
 * table works differently: LoadCustomFunctions has the hook fill it in one go, and FLock guards it
 * during later lookups.
 */
#include "engine/storage/engine_hooks.h"

#include <stdexcept>

#include "engine/storage/compression.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "platform/os/code_page.h"

namespace deziva {

namespace {

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = char(tvos::CP1252Upper(uint8_t(c)));
  return result;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tvos::CP1252Upper(uint8_t(a[i])) != tvos::CP1252Upper(uint8_t(b[i]))) return false;
  return true;
}

// Turns direct access on for the lifetime of the guard and back off afterwards unless it was on.
class TDirectAccessGuard {
 public:
  explicit TDirectAccessGuard(TDirectAccessSwitch& session)
      : FSession(session), FWasOn(session.GetDirectAccess()) {
    // When a trigger fires inside another on the same session, the inner guard finds access on and
    // leaves it on, so the outer trigger keeps it.
    if (!FWasOn) FSession.SetDirectAccess(true);
  }
  ~TDirectAccessGuard() {
    if (!FWasOn) FSession.SetDirectAccess(false);
  }
  TDirectAccessGuard(const TDirectAccessGuard&) = delete;
  TDirectAccessGuard& operator=(const TDirectAccessGuard&) = delete;

 private:
  TDirectAccessSwitch& FSession;
  bool FWasOn;
};

}  // namespace

TCryptoKey TEngineHooks::InitCryptoKey(std::span<const uint8_t> key) const {
  TCryptoKey context;
  // A hook has to set up the new context itself, as Allocate is called only for Blowfish. The
  // block and reset hooks are looked up separately and must agree on what the context holds.
  if (auto hook = Get(FCryptoInit); hook.Proc != nullptr) {
    hook.Proc(hook.UserData, key, context);
    return context;
  }
  context.Allocate(sizeof(TBlowfishContext));
  BlowfishInit(context.AsBlowfish(), key);
  return context;
}

void TEngineHooks::EncryptBlock(TCryptoKey& context, uint8_t* block) const {
  if (auto hook = Get(FEncryptBlock); hook.Proc != nullptr)
    hook.Proc(hook.UserData, context, block);
  else
    BlowfishEncryptCBC(context.AsBlowfish(), block, block);
}

void TEngineHooks::DecryptBlock(TCryptoKey& context, uint8_t* block) const {
  if (auto hook = Get(FDecryptBlock); hook.Proc != nullptr)
    hook.Proc(hook.UserData, context, block);
  else
    BlowfishDecryptCBC(context.AsBlowfish(), block, block);
}

void TEngineHooks::ResetCrypto(TCryptoKey& context) const {
  if (auto hook = Get(FCryptoReset); hook.Proc != nullptr)
    hook.Proc(hook.UserData, context);
  else
    BlowfishResetIV(context.AsBlowfish());
}

template <class TBlockCall>
void TEngineHooks::ForEachBlock(TCryptoKey& context, std::span<uint8_t> buffer, TBlockCall blockCall) const {
  try {
    // Only whole blocks are visited: with 8-byte blocks, a 20-byte buffer gives calls at offsets 0
    // and 8, and its last 4 bytes are not passed on.
    for (size_t offset = 0; offset + BlowfishBlockSize <= buffer.size(); offset += BlowfishBlockSize)
      blockCall(context, buffer.data() + offset);
  } catch (...) {
    // The chaining value moves on with each block, so it is put back after a failure too;
    // otherwise the next buffer would start from the middle of this one.
    ResetCrypto(context);
    throw;
  }
  ResetCrypto(context);
}

void TEngineHooks::EncryptBuffer(TCryptoKey& context, std::span<uint8_t> buffer) const {
  ForEachBlock(context, buffer, [this](TCryptoKey& c, uint8_t* block) { EncryptBlock(c, block); });
}

void TEngineHooks::DecryptBuffer(TCryptoKey& context, std::span<uint8_t> buffer) const {
  ForEachBlock(context, buffer, [this](TCryptoKey& c, uint8_t* block) { DecryptBlock(c, block); });
}

std::vector<uint8_t> TEngineHooks::CompressBuffer(std::span<const uint8_t> input, int32_t level) const {
  try {
    if (auto hook = Get(FCompress); hook.Proc != nullptr) {
      std::vector<uint8_t> output;
      hook.Proc(hook.UserData, input, level, output);
      return output;
    }
    return ZCompressBuffer(input, level);
  } catch (...) {
    RaiseEngineError(DEZIVA_COMPRESS);
  }
}

std::vector<uint8_t> TEngineHooks::DecompressBuffer(std::span<const uint8_t> input, size_t maxOutput) const {
  std::vector<uint8_t> output;
  try {
    if (auto hook = Get(FDecompress); hook.Proc != nullptr)
      hook.Proc(hook.UserData, input, output);
    else
      output = ZDecompressBuffer(input, maxOutput);
  } catch (...) {
    RaiseEngineError(DEZIVA_UNCOMPRESS);
  }
  // A hook is not told the limit, so its output is measured afterwards; exactly maxOutput bytes
  // still pass.
  if (output.size() > maxOutput) RaiseEngineError(DEZIVA_UNCOMPRESS);
  return output;
}

std::string TEngineHooks::FilterTextToIndex(const std::string& tableName, const std::string& fieldName,
                                            const std::string& text) const {
  auto hook = Get(FTextIndexFilter);
  if (hook.Proc == nullptr) return text;
  // The hook works on a copy so that one that throws halfway leaves the field's own text.
  std::string filtered = text;
  try {
    hook.Proc(hook.UserData, tableName, fieldName, filtered);
  } catch (...) {
    return text;
  }
  return filtered;
}

bool TEngineHooks::TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                                        const std::string& word) const {
  auto hook = Get(FTokenFilter);
  if (hook.Proc == nullptr) return true;
  bool include = true;
  try {
    hook.Proc(hook.UserData, tableName, fieldName, word, include);
  } catch (...) {
    // Returns true even if the hook cleared include before throwing, so a failing filter does not
    // drop the word.
    return true;
  }
  return include;
}

void TEngineHooks::RunTrigger(TTriggerKind kind, TDirectAccessSwitch& session,
                              const TTriggerRecord& record) const {
  auto hook = Get(FTrigger);
  if (hook.Proc == nullptr) return;
  // Made only once a hook is known to exist, and undone when the hook throws; the exception itself
  // goes on to the caller.
  TDirectAccessGuard guard(session);
  hook.Proc(hook.UserData, kind, record);
}

TDataAction TEngineHooks::RunTriggerError(TTriggerErrorKind kind, TDirectAccessSwitch& session,
                                          const TTriggerRecord& record, const std::exception& error) const {
  TDataAction action = daFail;
  auto hook = Get(FTriggerError);
  if (hook.Proc == nullptr) return action;
  TDirectAccessGuard guard(session);
  hook.Proc(hook.UserData, kind, record, error, action);
  return action;
}

std::optional<std::vector<uint8_t>> TEngineHooks::CallCustomFunction(std::string_view name,
                                                                     int32_t paramCount,
                                                                     const void* paramDescriptors,
                                                                     const void* paramRecord,
                                                                     uint8_t resultType) const {
  // Stays empty when there is no hook or the hook sets no result, so a caller can tell that from a
  // result of zero bytes.
  std::optional<std::vector<uint8_t>> result;
  if (auto hook = Get(FCustomFunction); hook.Proc != nullptr)
    hook.Proc(hook.UserData, UpperText(name), paramCount, paramDescriptors, paramRecord, resultType, result);
  return result;
}

void TEngineHooks::LoadCustomFunctions() {
  std::vector<TCustomFunction> functions;
  uint16_t count = 0;
  // The hook runs outside the section; the table is swapped in only once its entries are checked.
  if (auto hook = Get(FFunctionList); hook.Proc != nullptr) {
    functions.resize(CustomFunctionTableSize);
    // The hook sees only the first CustomFunctionCapacity entries but reports count itself, so
    // count is checked before the loop uses it as a bound.
    hook.Proc(hook.UserData, count, std::span(functions).first(CustomFunctionCapacity));
    if (count > CustomFunctionCapacity)
      throw std::length_error("More than " + std::to_string(CustomFunctionCapacity) + " custom functions");
    for (size_t i = 0; i < count; ++i) {
      const TCustomFunction& entry = functions[i];
      if (entry.Name.size() > MaxCustomFunctionName || entry.ParamCount > MaxCustomFunctionParams)
        throw std::length_error("Custom function '" + entry.Name + "' exceeds the name or parameter limit");
    }
  }
  // Reached only when the checks pass, so a throw above keeps the old table. Without a hook an
  // empty table replaces it.
  std::lock_guard guard(FLock);
  FFunctions = std::move(functions);
  FFunctionCount = count;
}

void TEngineHooks::FreeCustomFunctions() {
  std::lock_guard guard(FLock);
  FFunctions.clear();
  FFunctions.shrink_to_fit();
  FFunctionCount = 0;
}

uint16_t TEngineHooks::CustomFunctionCount() const {
  std::lock_guard guard(FLock);
  return FFunctionCount;
}

// The pointer leads into the table and holds good only until LoadCustomFunctions or
// FreeCustomFunctions next runs.
const TCustomFunction* TEngineHooks::FindCustomFunction(std::string_view name) const {
  std::lock_guard guard(FLock);
  // Stops at FFunctionCount because the table may have entries beyond those filled; of two names
  // differing only in case, the first wins.
  for (size_t i = 0; i < FFunctionCount; ++i)
    if (SameTextIgnoringCase(FFunctions[i].Name, name)) return &FFunctions[i];
  return nullptr;
}

}  // namespace deziva
