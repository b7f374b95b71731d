#pragma once
// TDEZIVABlobStream: the stream through which a BLOB field (memo, graphic, binary) of an engine
// dataset reads and writes its value in place, on the engine's open BLOB of the record buffer the
// dataset uses at creation (GetActiveRecordBuffer). The value is never copied whole into the
// stream.
//
// Opening: in the filter or old-value state, or while the field is not yet marked modified, the
// engine BLOB of the buffer is opened (read, or read-write for a writing mode); a field already
// marked modified works on the BLOB an earlier stream of the same edit left open, so a later
// stream sees the earlier writes. A write mode needs a writable field ("Field '%s' cannot be
// modified") and, on a table or query, the edit, insert or set-key state ("Table is not in edit or
// insert mode"); the trigger record's dataset reads instead. Write mode empties the value first.
// Without a buffer the stream stays unopened: reads give 0 bytes and writes write nothing.
//
// Positions: from 0 up to 2^31 - 1 (the engine's largest value); a seek before 0 or past that
// raises EStreamError ("Invalid BLOB stream position") and keeps the position. A write past the
// end extends the value with zero bytes.
//
// Closing: a stream that wrote marks the field modified and keeps the BLOB open until the record
// is posted or cancelled; any other stream frees it. A stream that wrote raises a field-change
// event; its exceptions go to the application's handler.
//
// REQUIRES: the field's dataset is a TDEZIVABaseDataSet and outlives the stream, and the record
// buffer is not refilled while the stream lives. Not thread-safe. Engine errors of the BLOB
// operations propagate as EDEZIVAEngineError.

#include <cstdint>

#include "dbaccess/base_dataset.h"
#include "platform/dataset/streams.h"

namespace dezivadb {

class TDEZIVABlobStream : public tvds::TStream {
 public:
  TDEZIVABlobStream(tvds::TField& field, tvds::TBlobStreamMode mode);
  ~TDEZIVABlobStream() override;
  TDEZIVABlobStream(const TDEZIVABlobStream&) = delete;
  TDEZIVABlobStream& operator=(const TDEZIVABlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, tvds::TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;
  bool Opened() const { return FOpened; }

 private:
  bool TempBufferState() const;
  std::span<uint8_t> Record() const;

  tvds::TField& FField;
  TDEZIVABaseDataSet* FDataSet = nullptr;
  int FFieldNo = 0;
  tvds::TRecordBuffer FBuffer = nullptr;
  int64_t FPosition = 0;
  bool FOpened = false;
  bool FWritable = false;
  bool FModified = false;
};

}  // namespace dezivadb
