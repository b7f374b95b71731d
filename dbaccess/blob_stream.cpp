/*
 * Gives a BLOB field a stream interface by passing each read, write, truncation and size request
 * to the engine cursor, together with the record buffer taken at construction and a position kept
 * here. The constructor settles whether the stream is open and writable, and later calls test
 * those flags. The field's modified flag links successive streams: it makes the constructor skip
 * OpenBlob and the destructor skip FreeBlob, so a written BLOB outlives its stream.
 */
#include "dbaccess/blob_stream.h"

#include <climits>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TDataSetState;

namespace {
constexpr int64_t MaxBlobPosition = INT32_MAX;
}

TDEZIVABlobStream::TDEZIVABlobStream(tvds::TField& field, tvds::TBlobStreamMode mode)
    : FField(field), FDataSet(dynamic_cast<TDEZIVABaseDataSet*>(field.DataSet())), FFieldNo(field.FieldNo()) {
  // The order matters: the buffer is asked for only once the dataset and its cursor are known to
  // exist.
  if (!FDataSet || !FDataSet->Handle() || FFieldNo <= 0 || !FDataSet->GetActiveRecordBuffer(FBuffer) ||
      !FBuffer)
    return;
  const TDataSetState state = FDataSet->State();
  bool write = mode != tvds::TBlobStreamMode::bmRead;
  if (write) {
    if (FField.ReadOnly()) tvds::DatabaseErrorFmt("Field '%s' cannot be modified", FField.DisplayName());
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                         state == TDataSetState::dsSetKey;
    if (!editing) {
      if (FDataSet->BlobWritesNeedEditMode()) tvds::DatabaseError("Table is not in edit or insert mode");
      // Only the local flag drops while mode keeps its value, which is why the truncation below
      // tests both.
      write = false;
    }
  }
  if (TempBufferState() || !FField.Modified()) {
    FDataSet->Handle()->OpenBlob(FFieldNo, Record(), true, false, FDataSet->TableFieldNumbering(),
                                 write ? deziva::BlobModeReadWrite : deziva::BlobModeRead);
  }
  FOpened = true;
  FWritable = write;
  if (write && mode == tvds::TBlobStreamMode::bmWrite) {
    FDataSet->Handle()->TruncateBlob(FFieldNo, Record(), FDataSet->TableFieldNumbering(), 0);
    // Emptying counts as a write, so a bmWrite stream closed without any Write still marks the
    // field modified.
    FModified = true;
  }
}

TDEZIVABlobStream::~TDEZIVABlobStream() {
  if (!FOpened) return;
  try {
    // Must precede the test below: outside the filter and old-value states, this flag is what
    // keeps the written BLOB open.
    if (FModified) FField.SetModified(true);
    if (TempBufferState() || !FField.Modified())
      FDataSet->Handle()->FreeBlob(FFieldNo, Record(), false, FDataSet->TableFieldNumbering());
  } catch (...) {
    tvds::HandleApplicationException(std::current_exception());
  }
  if (FModified) FDataSet->BlobChanged(FField);
}

bool TDEZIVABlobStream::TempBufferState() const {
  return FDataSet->State() == TDataSetState::dsFilter || FDataSet->State() == TDataSetState::dsOldValue;
}

std::span<uint8_t> TDEZIVABlobStream::Record() const {
  return {FBuffer, FDataSet->Handle()->RecordSize()};
}

int64_t TDEZIVABlobStream::Read(void* buffer, int64_t count) {
  if (!FOpened || count <= 0) return 0;
  // Caps the request to fit the engine's 32-bit length; the position then advances by the bytes
  // delivered, not by those asked for.
  const auto n = static_cast<uint32_t>(std::min<int64_t>(count, MaxBlobPosition));
  const uint32_t read =
      FDataSet->Handle()->GetBlob(FFieldNo, Record(), FDataSet->TableFieldNumbering(),
                                  {static_cast<uint8_t*>(buffer), n}, static_cast<uint32_t>(FPosition));
  FPosition += read;
  return read;
}

int64_t TDEZIVABlobStream::Write(const void* buffer, int64_t count) {
  if (!FOpened || !FWritable || count <= 0) return 0;
  // Tested before the engine is called, so a refused write changes neither value nor position. At
  // position 2147483640 a count of 7 still fits and 8 raises.
  if (FPosition + count > MaxBlobPosition) throw tvds::EStreamError("Invalid BLOB stream position");
  FDataSet->Handle()->PutBlob(FFieldNo, Record(), FDataSet->TableFieldNumbering(),
                              {static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)},
                              static_cast<uint32_t>(FPosition));
  FPosition += count;
  FModified = true;
  return count;
}

int64_t TDEZIVABlobStream::Seek(int64_t offset, tvds::TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == tvds::TSeekOrigin::soCurrent) base = FPosition;
  if (origin == tvds::TSeekOrigin::soEnd) base = Size();
  // Seek(-10, soEnd) gives 90 on a 100-byte value, but -5 on a 5-byte value, which raises.
  const int64_t position = base + offset;
  // A negative offset would reach the engine as a huge unsigned one.
  if (position < 0 || position > MaxBlobPosition) throw tvds::EStreamError("Invalid BLOB stream position");
  FPosition = position;
  return FPosition;
}

void TDEZIVABlobStream::SetSize(int64_t size) {
  if (!FOpened || !FWritable) return;
  if (size < 0 || size > MaxBlobPosition) throw tvds::EStreamError("Invalid BLOB stream position");
  FDataSet->Handle()->TruncateBlob(FFieldNo, Record(), FDataSet->TableFieldNumbering(),
                                   static_cast<uint32_t>(size));
  FModified = true;
}

int64_t TDEZIVABlobStream::Size() {
  if (!FOpened) return 0;
  return FDataSet->Handle()->GetBlobSize(FFieldNo, Record(), FDataSet->TableFieldNumbering());
}

}  // namespace dezivadb
