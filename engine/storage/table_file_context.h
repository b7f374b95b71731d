#pragma once
// What the index and BLOB files ask of the table that owns them: the names for messages, the
// table's buffer cipher, and byte access to the file itself.
//
// These are narrow seams: the table object implements TTableFileContext, the engine file layer
// implements TTableFileIO, and tests supply in-memory fakes. Neither is thread-safe on its own; a
// table and its files are used by one session thread at a time.

#include <cstdint>
#include <array>
#include <span>
#include <string>

#include "engine/storage/engine_error.h"

namespace deziva {

// The engine settings that size and bound the table files (defaults are the engine's).
struct TTableFileLimits {
  uint64_t MaxFileSize = 4000000000ull;
  uint32_t MaxTableIndexBufferSize = 65536;
  uint32_t MaxTableIndexBufferCount = 8192;
  uint32_t MaxTableBlobBufferSize = 32768;
  uint32_t MaxTableBlobBufferCount = 8192;
};

class TTableFileContext {
 public:
  virtual ~TTableFileContext() = default;

  // TableName is the table's display name; DatabaseName the context of every raised error.
  virtual TErrorNames ErrorNames() const = 0;

  // Whether the table is encrypted; when true, EncryptBuffer/DecryptBuffer transform whole
  // 8-byte blocks of the buffer in place (a tail shorter than 8 bytes stays as it is).
  virtual bool IsEncrypted() const = 0;
  virtual void EncryptBuffer(std::span<uint8_t> buffer) = 0;
  virtual void DecryptBuffer(std::span<uint8_t> buffer) = 0;

  // The digest of the engine's signature, which marks the engine's own files.
  virtual std::array<uint8_t, 16> EngineSignatureDigest() const = 0;

  // The engine's limits that the table files apply.
  virtual TTableFileLimits Limits() const = 0;

  // Called whenever a header of the table's files is written or marked changed (the table's
  // headers-written flag).
  virtual void NoteHeadersWritten() {}

  // Raises `code` naming this table.
  [[noreturn]] void Raise(uint16_t code) const { RaiseEngineError(code, ErrorNames()); }
};

// Positioned byte access to one open table file. Every method raises an engine error on failure:
// Read raises 9217 when fewer bytes than asked exist, Write raises 9218.
class TTableFileIO {
 public:
  virtual ~TTableFileIO() = default;
  virtual uint64_t GetSize() = 0;
  virtual void Read(uint64_t offset, std::span<uint8_t> target) = 0;
  virtual void Write(uint64_t offset, std::span<const uint8_t> source) = 0;
  // The file ends at `size` afterwards.
  virtual void Truncate(uint64_t size) = 0;
};

// One line of a verify or repair run (the cursor's log callback).
class TVerifyLog {
 public:
  virtual ~TVerifyLog() = default;
  virtual void LogLine(const std::string& line) = 0;
};

}  // namespace deziva
