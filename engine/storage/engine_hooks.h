#pragma once
// The points where an application replaces or observes the engine's work: the cipher, the
// compressor, the text of full-text indexes, custom SQL functions and triggers. Each hook is a pair of
// user data and a procedure; a null procedure means "not set", and every hook is unset after
// construction. The engine object owns one TEngineHooks and reaches the cipher, the compressor, the
// text filters, the triggers and the custom functions only through it.
//
// Owns: the hook pairs and the custom-function table (the entries are the engine's own; the
// function-list hook only fills them in).
//
// Thread-safety: hooks may be set or cleared at any time from any thread; a call reads its pair
// under the object's section and runs the procedure outside it, so a call sees either the old pair
// or the new one, never half of each. Hooks run on the caller's thread and must be re-entrant.
//
// Engine errors raised: 15001 (CompressBuffer), 15002 (DecompressBuffer). Other hooks' exceptions
// pass to the caller unchanged, except where a method says they are swallowed.

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/cipher.h"

namespace deziva {

class TDataSession;
class TDataCursor;

// Trigger kinds, as numbered for the hook.
enum class TTriggerKind : uint8_t {
  BeforeInsert = 0,
  AfterInsert = 1,
  BeforeUpdate = 2,
  AfterUpdate = 3,
  BeforeDelete = 4,
  AfterDelete = 5
};

// Kinds of the trigger-error hook (2 is not used).
enum class TTriggerErrorKind : uint8_t { Insert = 0, Update = 1, Delete = 3 };

// What a record operation does after a failure, as the trigger-error hook answers it.
enum TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };

// Ends an operation without an error message (the answer daAbort); the user interface catches it
// silently.
class ESilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The record that a trigger or trigger-error hook is about. RecordNumber is -1 before an insert.
struct TTriggerRecord {
  TDataSession* Session = nullptr;
  uint8_t* RecordBuffer = nullptr;
  uint8_t* SecondRecordBuffer = nullptr;
  int32_t RecordNumber = -1;
  TDataCursor* Cursor = nullptr;
  std::string_view Directory;
};

// The session's direct-access switch, which the engine turns on around a trigger.
class TDirectAccessSwitch {
 public:
  virtual bool GetDirectAccess() const = 0;
  virtual void SetDirectAccess(bool on) = 0;

 protected:
  ~TDirectAccessSwitch() = default;
};

// Custom-function table limits: room for 1,024 entries, of which the function-list hook is offered
// 1,023.
inline constexpr size_t CustomFunctionTableSize = 1024;
inline constexpr size_t CustomFunctionCapacity = 1023;
inline constexpr size_t MaxCustomFunctionName = 128;
inline constexpr size_t MaxCustomFunctionParams = 64;

struct TCustomFunctionParam {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
};

// One custom function: its name, result type and parameter types (engine field type numbers).
struct TCustomFunction {
  std::string Name;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  std::array<TCustomFunctionParam, MaxCustomFunctionParams> Params{};
};

// Hook procedures. A context or output handed to a hook is owned by the engine's caller.
using TCryptoInitProc = void (*)(void* userData, std::span<const uint8_t> key, TCryptoKey& context);
using TCryptoBlockProc = void (*)(void* userData, TCryptoKey& context, uint8_t* block);
using TCryptoResetProc = void (*)(void* userData, TCryptoKey& context);
using TCompressProc = void (*)(void* userData, std::span<const uint8_t> input, int32_t level,
                               std::vector<uint8_t>& output);
using TDecompressProc = void (*)(void* userData, std::span<const uint8_t> input,
                                 std::vector<uint8_t>& output);
using TTextIndexFilterProc = void (*)(void* userData, const std::string& tableName,
                                      const std::string& fieldName, std::string& text);
using TTextIndexTokenFilterProc = void (*)(void* userData, const std::string& tableName,
                                           const std::string& fieldName, const std::string& word,
                                           bool& include);
// `name` is upper case; the descriptors and the parameter record are the evaluator's, passed through
// unchanged. The hook leaves `result` empty for NULL or sets the value in the engine's stored form of
// `resultType`.
using TCustomFunctionProc = void (*)(void* userData, const std::string& name, int32_t paramCount,
                                     const void* paramDescriptors, const void* paramRecord,
                                     uint8_t resultType, std::optional<std::vector<uint8_t>>& result);
// Writes one entry per function into the first `count` slots (at most slots.size()).
using TFunctionListProc = void (*)(void* userData, uint16_t& count, std::span<TCustomFunction> slots);
using TTriggerProc = void (*)(void* userData, TTriggerKind kind, const TTriggerRecord& record);
using TTriggerErrorProc = void (*)(void* userData, TTriggerErrorKind kind, const TTriggerRecord& record,
                                   const std::exception& error, TDataAction& action);
// Server hooks are kept but never called: this engine is never a server engine.
using TServerProc = void (*)(void* userData);

enum class TServerHook : uint8_t {
  Start,
  Stop,
  LogEvent,
  LogCount,
  LogRecord,
  Connect,
  Reconnect,
  Login,
  Logout,
  Disconnect,
  ScheduledEvent,
  Procedure,
  Count
};

class TEngineHooks {
 public:
  TEngineHooks() = default;
  TEngineHooks(const TEngineHooks&) = delete;
  TEngineHooks& operator=(const TEngineHooks&) = delete;

  // Setters: a null procedure clears the hook.
  void SetCryptoInitHandler(void* userData, TCryptoInitProc proc) { Set(FCryptoInit, userData, proc); }
  void SetEncryptBlockHandler(void* userData, TCryptoBlockProc proc) { Set(FEncryptBlock, userData, proc); }
  void SetDecryptBlockHandler(void* userData, TCryptoBlockProc proc) { Set(FDecryptBlock, userData, proc); }
  void SetCryptoResetHandler(void* userData, TCryptoResetProc proc) { Set(FCryptoReset, userData, proc); }
  void SetCompressHandler(void* userData, TCompressProc proc) { Set(FCompress, userData, proc); }
  void SetDecompressHandler(void* userData, TDecompressProc proc) { Set(FDecompress, userData, proc); }
  void SetTextIndexFilterHandler(void* userData, TTextIndexFilterProc proc) {
    Set(FTextIndexFilter, userData, proc);
  }
  void SetTextIndexTokenFilterHandler(void* userData, TTextIndexTokenFilterProc proc) {
    Set(FTokenFilter, userData, proc);
  }
  void SetCustomFunctionHandler(void* userData, TCustomFunctionProc proc) {
    Set(FCustomFunction, userData, proc);
  }
  void SetFunctionListHandler(void* userData, TFunctionListProc proc) { Set(FFunctionList, userData, proc); }
  void SetTriggerHandler(void* userData, TTriggerProc proc) { Set(FTrigger, userData, proc); }
  void SetTriggerErrorHandler(void* userData, TTriggerErrorProc proc) { Set(FTriggerError, userData, proc); }
  void SetServerHandler(TServerHook hook, void* userData, TServerProc proc) {
    Set(FServer[static_cast<size_t>(hook)], userData, proc);
  }

  // Cipher entry points. Each asks its hook first and uses Blowfish CBC when the hook is not set.
  // A fresh context: the crypto-init hook's, else a 4,184-byte Blowfish context with a zero vector.
  TCryptoKey InitCryptoKey(std::span<const uint8_t> key) const;
  // One 8-byte block in place.
  void EncryptBlock(TCryptoKey& context, uint8_t* block) const;
  void DecryptBlock(TCryptoKey& context, uint8_t* block) const;
  // Back to the start of the chain.
  void ResetCrypto(TCryptoKey& context) const;
  // Every whole 8-byte block in order, in place; the length mod 8 trailing bytes stay in clear (a
  // format-bound leak). The chain is always reset afterwards, also when a block call throws, so
  // every buffer is chained from the start on its own.
  void EncryptBuffer(TCryptoKey& context, std::span<uint8_t> buffer) const;
  void DecryptBuffer(TCryptoKey& context, std::span<uint8_t> buffer) const;

  // Compression entry points: the hook when set, else zlib. Any failure becomes 15001 / 15002.
  // `maxOutput` bounds what decompression may produce (a larger result is 15002).
  std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> input, int32_t level) const;
  std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> input, size_t maxOutput = SIZE_MAX) const;

  // The text to index for a field: the filter hook's answer, else (also when it throws) `text`.
  std::string FilterTextToIndex(const std::string& tableName, const std::string& fieldName,
                                const std::string& text) const;
  // Whether a word goes into the index: the token hook's answer; true without it or when it throws.
  bool TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                            const std::string& word) const;

  // Runs the trigger hook, when set, with direct access switched on around it (restored afterwards,
  // also when the hook throws). Without the hook the session is not touched.
  void RunTrigger(TTriggerKind kind, TDirectAccessSwitch& session, const TTriggerRecord& record) const;
  // Whether a trigger hook is set now: a caller may skip building the record it would receive.
  bool HasTriggerHandler() const { return Get(FTrigger).Proc != nullptr; }
  // Runs the trigger-error hook the same way; returns its action, daFail without the hook.
  TDataAction RunTriggerError(TTriggerErrorKind kind, TDirectAccessSwitch& session,
                              const TTriggerRecord& record, const std::exception& error) const;

  // The custom function's value: none (NULL) unless the hook answers one. `name` is upper-cased
  // before the hook sees it.
  std::optional<std::vector<uint8_t>> CallCustomFunction(std::string_view name, int32_t paramCount,
                                                         const void* paramDescriptors,
                                                         const void* paramRecord, uint8_t resultType) const;
  // Replaces the table by what the function-list hook writes (empty without the hook). Throws
  // std::length_error, keeping the old table, when the hook reports more entries than it was offered,
  // a name above 128 characters or more than 64 parameters.
  void LoadCustomFunctions();
  void FreeCustomFunctions();
  uint16_t CustomFunctionCount() const;
  // The entry whose name equals `name` without regard to case, or null. The pointer stays valid
  // until the next LoadCustomFunctions or FreeCustomFunctions.
  const TCustomFunction* FindCustomFunction(std::string_view name) const;

 private:
  template <class TProc>
  struct THook {
    void* UserData = nullptr;
    TProc Proc = nullptr;
  };

  template <class TProc>
  void Set(THook<TProc>& hook, void* userData, TProc proc) {
    std::lock_guard guard(FLock);
    hook = {proc != nullptr ? userData : nullptr, proc};
  }
  template <class TProc>
  THook<TProc> Get(const THook<TProc>& hook) const {
    std::lock_guard guard(FLock);
    return hook;
  }
  template <class TBlockProc>
  void ForEachBlock(TCryptoKey& context, std::span<uint8_t> buffer, TBlockProc blockCall) const;

  mutable std::recursive_mutex FLock;
  THook<TCryptoInitProc> FCryptoInit;
  THook<TCryptoBlockProc> FEncryptBlock;
  THook<TCryptoBlockProc> FDecryptBlock;
  THook<TCryptoResetProc> FCryptoReset;
  THook<TCompressProc> FCompress;
  THook<TDecompressProc> FDecompress;
  THook<TTextIndexFilterProc> FTextIndexFilter;
  THook<TTextIndexTokenFilterProc> FTokenFilter;
  THook<TCustomFunctionProc> FCustomFunction;
  THook<TFunctionListProc> FFunctionList;
  THook<TTriggerProc> FTrigger;
  THook<TTriggerErrorProc> FTriggerError;
  std::array<THook<TServerProc>, static_cast<size_t>(TServerHook::Count)> FServer;

  // Room for CustomFunctionTableSize entries while loaded; the first FFunctionCount are in use.
  std::vector<TCustomFunction> FFunctions;
  uint16_t FFunctionCount = 0;
};

}  // namespace deziva
