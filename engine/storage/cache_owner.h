#pragma once
// What a table's buffered files (buffered_file.h, data_file.h) ask of the objects around them,
// cut into small interfaces so that the files do not depend on the table, the session or the
// cursor classes:
//   ICacheOwner   the owning table: names for messages, its transaction and written state, the
//                 session settings the cache obeys, the buffer cipher and the engine settings.
//   ICacheCursor  the cursor on whose behalf a buffer is fetched: change detection and read-ahead.
//   ILogSink      where verify and repair write their lines (the cursor's log).
// Not thread-safe: a table, its files and its cursors are used by one session thread at a time.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/engine_error.h"

namespace deziva {

// The engine settings that size and bound the table files (engine defaults, no large-file support).
struct TTableFileSettings {
  uint32_t MaxTableDataBufferSize = 32768;
  uint32_t MaxTableDataBufferCount = 8192;
  uint32_t MaxTableIndexBufferSize = 65536;
  uint32_t MaxTableIndexBufferCount = 8192;
  uint32_t MaxTableBlobBufferSize = 32768;
  uint32_t MaxTableBlobBufferCount = 8192;
  // The memory one file's cache may take inside a transaction before it writes its dirty buffers
  // through the table's journal (at least the cache's own limit; 0: at that limit).
  uint64_t MaxTransactionBufferSize = 4u << 20;
  int64_t MaxRecordCount = 200000000;
  uint64_t MaxFileSize = 4000000000ull;
  // Lock geometry of the data file: record n at TableLockTop - n, the table lock RecordLockSize
  // bytes from TableLockTop - RecordLockSize, semaphore n just below at that offset - n.
  int64_t TableLockTop = 4294967295ll;
  int64_t RecordLockSize = 200000000;
};

class TBufferedFile;

class ICacheOwner {
 public:
  virtual ~ICacheOwner() = default;
  // TableName is the table's display name, DatabaseName its database: the context of every error.
  virtual TErrorNames ErrorNames() const = 0;
  virtual bool InTransaction() const = 0;
  // Whether the table has written to its files since they were opened; set on every write.
  virtual bool HasWritten() const = 0;
  virtual void SetWritten() = 0;
  // Session settings.
  virtual bool ForceBufferFlush() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  virtual TTableFileSettings Settings() const = 0;
  // Inside a transaction, a cache full of dirty buffers past its transaction limit: writes file's
  // dirty buffers through the table's journal (which can undo them), keeping every other reader
  // from the table's files until the transaction ends, so that the cache recycles instead of
  // growing. False when the table keeps no journal or no one else can be kept out: then the cache
  // grows. Raises what the journal and the writes raise.
  virtual bool SpillBuffers(TBufferedFile& file) {
    (void)file;
    return false;
  }
  // The table's buffer cipher: whole 8-byte blocks in place, chaining restarted per call.
  virtual bool IsEncrypted() const = 0;
  virtual void EncryptBuffer(std::span<uint8_t> buffer) = 0;
  virtual void DecryptBuffer(std::span<uint8_t> buffer) = 0;
};

class ICacheCursor {
 public:
  virtual ~ICacheCursor() = default;
  // True when another process changed the table since the cursor last looked.
  virtual bool TableChanged() = 0;
  // How many buffers to read ahead in `direction`, bounded by `limit`.
  virtual int32_t ReadAheadCount(int32_t limit, int32_t direction) = 0;
  virtual int32_t BlobReadAheadCount(int32_t limit, int32_t direction) = 0;
  // Whether the records that a walk reads after the `run` buffers from `number` in `direction`
  // lie outside the blocks of `perBlock` buffers that the run touches (their order known), so
  // that a miss of the run is better read alone than with its blocks. False when the cursor
  // cannot tell.
  virtual bool NextReadsElsewhere(int32_t number, int32_t run, int32_t perBlock, int32_t direction) {
    (void)number;
    (void)run;
    (void)perBlock;
    (void)direction;
    return false;
  }
};

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void LogMessage(const std::string& line) = 0;
};

}  // namespace deziva
