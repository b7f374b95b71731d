#pragma once
// The options of a cursor's record writes and buffer flushes, named so that a call says which
// ones it changes (`AppendRecord(record, {.Reposition = false})`). The defaults are the plain
// write of one record by a caller.

namespace deziva {

struct TAppendOptions {
  // The cursor moves to the new record.
  bool Reposition = true;
  // The record's result bytes are kept as given instead of being cleared.
  bool KeepLink = false;
  // The auto-increment fields keep the values given instead of being numbered afresh.
  bool KeepAutoInc = false;
  // The unique index checks are left out (the caller has made sure).
  bool SkipKeyChecks = false;
  // The record's hash is computed for it; without, the hash given is kept.
  bool ComputeHash = true;
};

struct TModifyOptions {
  // A pessimistic edit's record lock goes with the write.
  bool ReleaseLock = true;
  bool SkipKeyChecks = false;
  bool Reposition = true;
};

struct TCursorFlushOptions {
  // Writes even for an exclusive cursor, which otherwise leaves its headers to the last close.
  bool Force = false;
  bool Trim = false;
  bool DataHeader = false;
  bool IndexHeader = false;
  bool BlobHeader = false;
};

}  // namespace deziva
