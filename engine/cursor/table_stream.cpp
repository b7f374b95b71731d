// Saving a cursor's records as a table stream and appending a stream's records to a table
// (layout in table_stream.h).
//
// The loader trusts nothing in the block: every count and length is checked against the bytes that
// remain before it is used, definitions of unknown types or impossible sizes are refused, and each
// value is checked as a stored value of its stream field before it is converted, so that no record
// of the table ever holds bytes its type cannot hold.

#include "engine/cursor/table_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"

namespace deziva {

namespace {

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + count);
}

template <typename T>
void PutLittle(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

template <typename T>
T GetLittle(std::span<const uint8_t> bytes, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(bytes[at + i]) << (8 * i);
  return T(value);
}

// Whether a stream field of this type may have stored size `size`: the fixed size of its type, or
// for the sized types what a field of that type can store.
bool StreamFieldShapeValid(uint8_t type, uint16_t size) {
  switch (type) {
    case ftString:
      return size >= 2 && size <= MaxStringFieldSize + 1;
    case ftBytes:
    case ftVarBytes:
      return size >= 1 && size <= MaxStringFieldSize;
    case ftBlob:
    case ftDate:
    case ftBoolean:
    case ftSmallInt:
    case ftInteger:
    case ftFloat:
    case ftBcd:
    case ftTime:
    case ftTimeStamp:
    case ftWord:
    case ftLargeInt:
      return size == FieldPhysicalSize(type, 0, 0);
    default:
      return false;
  }
}

// One field definition read from a stream, with the position of the cursor field it fills.
struct TStreamField {
  TFieldDesc Desc;  // type, stored size and decimals as the stream gives them
  int32_t Target = 0;
};

// Reads the block front to back; every read is checked by the caller with Remaining() first.
class TStreamReader {
 public:
  explicit TStreamReader(std::span<const uint8_t> block) : FBlock(block) {}
  size_t Remaining() const { return FBlock.size() - FPos; }
  size_t Position() const { return FPos; }
  uint8_t Byte() { return FBlock[FPos++]; }
  template <typename T>
  T Little() {
    const T value = GetLittle<T>(FBlock, FPos);
    FPos += sizeof(T);
    return value;
  }
  std::span<const uint8_t> Take(size_t count) {
    const std::span<const uint8_t> bytes = FBlock.subspan(FPos, count);
    FPos += count;
    return bytes;
  }

 private:
  std::span<const uint8_t> FBlock;
  size_t FPos = 0;
};

}  // namespace

std::vector<uint8_t> TDataCursor::SaveToStream(bool progressWanted) {
  if (!Active) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  if (FRemote) return FRemote->SaveToStream(progressWanted);
  std::vector<uint8_t> out;
  out.reserve(StreamHeaderSize + FFieldDefs.size() * 16);
  const TMD5Digest signature = Session().Environment().EngineSignatureDigest;
  PutBytes(out, signature.data(), signature.size());
  PutLittle<int64_t>(out, StreamEngineVersion);
  PutLittle<uint16_t>(out, FieldCount());
  for (const TFieldDesc& field : FFieldDefs) {
    out.push_back(field.FieldType);
    PutLittle<uint16_t>(out, field.PhysicalSize);
    out.push_back(field.PhysicalDecimals);
    const std::string name = field.Name.substr(0, 255);
    out.push_back(uint8_t(name.size()));
    PutBytes(out, name.data(), name.size());
  }

  const int32_t total = GetRecordCount();
  const int32_t step = ProgressStep();
  int32_t lastReported = 0;
  int32_t written = 0;
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> value;
  SetToBegin();
  // Bounded by the physical record count, so that a damaged index cannot make it loop.
  for (int32_t steps = 0; steps <= GetPhysicalRecordCount() && GetNextRecord(record) == 0; ++steps) {
    for (int32_t position = 1; position <= int32_t(FFieldDefs.size()); ++position) {
      const TFieldDesc& field = FFieldDefs[size_t(position - 1)];
      const bool isNull = record[field.RecordOffset] == 0;
      out.push_back(isNull ? 0 : 1);
      if (isNull) continue;
      if (field.FieldType == ftBlob) {
        const uint32_t size = OpenBlob(position, record, true, true, false, BlobModeCopy);
        try {
          value.assign(size, 0);
          if (size > 0) GetBlob(position, record, false, value, 0);
        } catch (...) {
          FreeBlob(position, record);
          throw;
        }
        FreeBlob(position, record);
        PutLittle<uint32_t>(out, uint32_t(value.size()));
        PutBytes(out, value.data(), value.size());
      } else {
        PutBytes(out, record.data() + field.RecordOffset + 1, field.PhysicalSize);
      }
    }
    ++written;
    const int32_t percent = total > 0 ? int32_t(std::min<int64_t>(100, int64_t(written) * 100 / total)) : 100;
    if (percent >= lastReported + step) {
      DoProgress(percent);
      lastReported = percent;
    }
  }
  if (lastReported != 100) DoProgress(100);
  return out;
}

void TDataCursor::LoadFromStream(std::span<const uint8_t> block, bool progressWanted) {
  if (!Active) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  if (FRemote) return FRemote->LoadFromStream(block, progressWanted);
  const auto fail = [&](const std::string& message, const std::string& fieldName = {}) {
    TErrorNames names = ErrorNames();
    names.Message = message + " in stream data";
    names.FieldName = fieldName;
    RaiseEngineError(DEZIVA_LOADSTREAMERROR, names);
  };
  const int32_t step = ProgressStep();
  int32_t lastReported = 0;
  const auto report = [&](size_t done) {
    const int32_t percent = int32_t(int64_t(done) * 100 / int64_t(block.size()));
    if (percent >= lastReported + step) {
      DoProgress(percent);
      lastReported = percent;
    }
  };
  if (block.empty()) {
    DoProgress(100);
    return;
  }

  TStreamReader in(block);
  if (in.Remaining() < StreamSignatureSize) fail("Invalid signature");
  TMD5Digest signature;
  std::memcpy(signature.data(), in.Take(StreamSignatureSize).data(), signature.size());
  if (signature != Session().Environment().EngineSignatureDigest &&
      signature != MD5String(DefaultEngineSignature))
    fail("Invalid signature");
  if (in.Remaining() < 8) fail("Invalid engine version number");
  const int64_t version = in.Little<int64_t>();
  if (in.Remaining() < 2) fail("Invalid field count");
  const uint16_t fieldCount = in.Little<uint16_t>();
  if (fieldCount > StreamMaxFieldCount) fail("Invalid field count");
  // No field can take the bytes that follow: they would make records without end.
  if (fieldCount == 0 && in.Remaining() > 0) fail("Invalid field count");

  const size_t sizeWidth = version < StreamWideSizeVersion ? 1 : 2;
  std::vector<TStreamField> fields(fieldCount);
  for (TStreamField& field : fields) {
    if (in.Remaining() < 3 + sizeWidth) fail("Invalid field definitions");
    field.Desc.FieldType = in.Byte();
    field.Desc.PhysicalSize = sizeWidth == 1 ? in.Byte() : in.Little<uint16_t>();
    field.Desc.PhysicalDecimals = in.Byte();
    if (!StreamFieldShapeValid(field.Desc.FieldType, field.Desc.PhysicalSize))
      fail("Invalid field definitions");
    field.Desc.Decimals = field.Desc.PhysicalDecimals;
    // The declared size that gives this stored size, for the value checks.
    if (IsSizedFieldType(field.Desc.FieldType))
      field.Desc.Size = uint16_t(field.Desc.PhysicalSize - (field.Desc.FieldType == ftString ? 1 : 0));
    const uint8_t nameLength = in.Byte();
    if (in.Remaining() < nameLength) fail("Invalid field definitions");
    const std::span<const uint8_t> name = in.Take(nameLength);
    field.Desc.Name.assign(name.begin(), name.end());
    const TFieldDesc& target = FieldDefByName(field.Desc.Name);
    field.Target = int32_t(&target - FFieldDefs.data()) + 1;
  }
  report(in.Position());

  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> work;
  while (in.Remaining() > 0) {
    InitRecord(record);
    try {
      for (const TStreamField& field : fields) {
        const TFieldDesc& target = FFieldDefs[size_t(field.Target - 1)];
        if (in.Remaining() < 1) fail("Invalid NULL byte", target.Name);
        if (in.Byte() != 1) {
          PutField(field.Target, record, {});
          continue;
        }
        if (target.FieldType == ftBlob || field.Desc.FieldType == ftBlob) {
          // A BLOB only fills a BLOB: there is no conversion to or from one.
          if (target.FieldType != ftBlob || field.Desc.FieldType != ftBlob)
            fail("Invalid data value", target.Name);
          if (in.Remaining() < 4) fail("Invalid BLOB field size", target.Name);
          const uint32_t length = in.Little<uint32_t>();
          if (in.Remaining() < length) fail("Invalid BLOB data value", target.Name);
          const std::span<const uint8_t> bytes = in.Take(length);
          OpenBlob(field.Target, record, true, false, false, BlobModeReadWrite);
          if (!bytes.empty()) PutBlob(field.Target, record, false, bytes, 0);
          continue;
        }
        const size_t size = field.Desc.PhysicalSize;
        if (in.Remaining() < size) fail("Invalid data value", target.Name);
        const std::span<const uint8_t> bytes = in.Take(size);
        if (!IsValidStoredValue(field.Desc, bytes)) fail("Invalid data value", target.Name);
        work.assign(std::max<size_t>({size, target.PhysicalSize, size_t(MaxValueBufferSize)}), 0);
        std::memcpy(work.data(), bytes.data(), size);
        if (field.Desc.FieldType != target.FieldType || size != target.PhysicalSize) {
          if (!ConvertFieldValue(work, {field.Desc.FieldType, int32_t(size), field.Desc.PhysicalDecimals},
                                 {target.FieldType, int32_t(target.PhysicalSize), target.PhysicalDecimals}))
            fail("Invalid data value", target.Name);
        }
        PutField(field.Target, record, std::span<const uint8_t>(work).first(target.PhysicalSize));
      }
      AppendRecord(record);
    } catch (...) {
      ReleaseRecordBlobs(record);
      throw;
    }
    ReleaseRecordBlobs(record);
    report(in.Position());
  }
  if (lastReported != 100) DoProgress(100);
  Resynchronize();
}

}  // namespace deziva
