// Header verification and repair of the data file: the header and descriptors checked against
// each other and against the file's length.

#include <algorithm>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/compare_callbacks.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/keys.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

namespace {

uint32_t RoundUpTo8(uint32_t value) {
  return (value + 7) / 8 * 8;
}

uint16_t DeclaredSizeLimit(const TFieldDesc& d) {
  return d.SubType == fstWideChar ? MaxWideStringFieldSize : MaxStringFieldSize;
}

bool HasDuplicateName(const std::vector<TFieldDesc>& descs, size_t index) {
  for (size_t j = 0; j < descs.size(); ++j)
    if (j != index && TableNameCompare(descs[j].Name, descs[index].Name) == 0) return true;
  return false;
}

bool HasDuplicateNumber(const std::vector<TFieldDesc>& descs, size_t index) {
  for (size_t j = 0; j < descs.size(); ++j)
    if (j != index && descs[j].FieldNumber == descs[index].FieldNumber) return true;
  return false;
}

// The record offset that follows a field: computed fields take no room.
uint32_t NextOffset(uint32_t offset, const TFieldDesc& d) {
  return d.Computed ? offset : offset + d.PhysicalSize + 1u;
}

// Records after the descriptors, counted in `recordSize`; a file shorter than its descriptors
// holds none.
int64_t TrailingBytes(int64_t fileSize, uint64_t end) {
  return fileSize > static_cast<int64_t>(end) ? fileSize - static_cast<int64_t>(end) : 0;
}

// ---- records past the header's count ----
//
// A file can hold records beyond the count its header gives: written by a commit that ended
// before its header write, or bytes appended by damage. A repair counts them in only when they
// hold up as records this engine writes: in use (status 0), a RecordID above 0, every present
// value valid for its type, and, where the table keeps hashes, the RecordHash of its fields.

// A data file's records as stored (decrypted), read in runs of about a megabyte.
class TStoredRecords {
 public:
  TStoredRecords(TDataFile& file, uint64_t firstRecordOffset, uint32_t recordSize, bool encrypted)
      : FFile(file), FFirstRecordOffset(firstRecordOffset), FRecordSize(recordSize), FEncrypted(encrypted) {}

  template <typename Visit>
  void ForEach(int32_t first, int32_t last, Visit visit) {
    const int32_t run = std::max<int32_t>(1, int32_t((1u << 20) / FRecordSize));
    for (int32_t from = first; from <= last; from += run) {
      const int32_t count = std::min(run, last - from + 1);
      FImage.resize(size_t(count) * FRecordSize);
      ReadFileArea(FFile, FFirstRecordOffset + uint64_t(from - 1) * FRecordSize, FImage);
      for (int32_t i = 0; i < count; ++i) {
        const std::span<uint8_t> record(FImage.data() + size_t(i) * FRecordSize, FRecordSize);
        if (FEncrypted) FFile.Owner().DecryptBuffer(record);
        visit(from + i, std::span<const uint8_t>(record));
      }
    }
  }

 private:
  TDataFile& FFile;
  uint64_t FFirstRecordOffset;
  uint32_t FRecordSize;
  bool FEncrypted;
  std::vector<uint8_t> FImage;
};

bool SameStoredHash(std::span<const uint8_t> record, const TMD5Digest& hash) {
  return std::equal(hash.begin(), hash.end(), record.begin() + record_offset::RecordHash);
}

// How many of the last records within the count decide whether the table keeps hashes.
constexpr int32_t HashSampleSize = 16;

class TRecordCheck {
 public:
  explicit TRecordCheck(const std::vector<TFieldDesc>& layout)
      : FLayout(layout), FSlotsOnly(std::any_of(layout.begin(), layout.end(), [](const TFieldDesc& d) {
          return d.FieldType == ftBlob;
        })) {}

  bool HashMatches(std::span<const uint8_t> record) {
    return SameStoredHash(record, RecordHashOf(FLayout, record, record.size(), FSlotsOnly, FScratch));
  }

  bool HoldsUp(std::span<const uint8_t> record, bool checkHash) {
    if (record[record_offset::Status] != 0 || GetLE<int32_t>(record, record_offset::RecordID) <= 0)
      return false;
    for (const TFieldDesc& d : FLayout) {
      if (d.Computed || record[d.RecordOffset] == 0) continue;
      if (!IsValidStoredValue(d, record.subspan(d.RecordOffset + 1u))) return false;
    }
    return !checkHash || HashMatches(record);
  }

 private:
  const std::vector<TFieldDesc>& FLayout;
  bool FSlotsOnly;
  std::vector<uint8_t> FScratch;
};

// The records past the count (counted + 1 .. records) that would be live but do not hold up.
// The table keeps hashes unless the last records in use within the count all carry one that
// does not match (a copy that kept another table's hashes); with none to look at, it does.
std::vector<int32_t> RecordsThatDoNotHoldUp(TStoredRecords& stored, const std::vector<TFieldDesc>& layout,
                                            int32_t counted, int32_t records) {
  TRecordCheck check(layout);
  bool sampled = false, matched = false;
  stored.ForEach(std::max(1, counted - HashSampleSize + 1), counted,
                 [&](int32_t, std::span<const uint8_t> record) {
                   if (record[record_offset::Status] != 0) return;
                   sampled = true;
                   matched = matched || check.HashMatches(record);
                 });
  const bool keepsHashes = !sampled || matched;
  std::vector<int32_t> failing;
  stored.ForEach(counted + 1, records, [&](int32_t n, std::span<const uint8_t> record) {
    if (record[record_offset::Status] == RecordStatusDeleted) return;  // already out of the live records
    if (!check.HoldsUp(record, keepsHashes)) failing.push_back(n);
  });
  return failing;
}

// The descriptors at the offsets the checks require (a verify leaves its copies as read).
std::vector<TFieldDesc> RunningLayout(std::vector<TFieldDesc> descs) {
  uint32_t offset = FirstFieldOffset;
  for (TFieldDesc& d : descs) {
    if (!d.Computed) d.RecordOffset = static_cast<uint16_t>(offset);
    offset = NextOffset(offset, d);
  }
  return descs;
}

}  // namespace

void TDataFile::VerifyHeader() {
  if (FHeader.LocaleID != 0 && !DataOwner().IsInstalledLocale(FHeader.LocaleID))
    Raise(DEZIVA_CANNOTLOADLDDRV);
  const uint64_t end = DataFirstRecordOffset(FHeader.FieldCount);
  uint32_t offset = FirstFieldOffset;
  for (size_t i = 0; i < FDescs.size(); ++i) {
    TFieldDesc& d = FDescs[i];
    SetFieldPhysicalSize(d);
    SetFieldPhysicalDecimals(d);
    const bool nameOk = !d.Name.empty() && IsIdentStartChar(static_cast<unsigned char>(d.Name[0])) &&
                        d.Name.size() <= FieldNameLength;
    const bool sizeOk = IsSizedFieldType(d.FieldType) ? d.Size <= DeclaredSizeLimit(d) : d.Size == 0;
    const bool textsOk = IsValidFieldValueText(d.MinValue, d.FieldType) &&
                         IsValidFieldValueText(d.MaxValue, d.FieldType) &&
                         IsValidFieldValueText(d.DefaultValue, d.FieldType);
    if (!nameOk || HasDuplicateNumber(FDescs, i) || HasDuplicateName(FDescs, i) || d.FieldType == ftNull ||
        !sizeOk || !textsOk || (d.Decimals != 0 && d.FieldType != ftBcd) ||
        (!d.Computed && d.RecordOffset != offset) || d.FieldNumber != static_cast<int32_t>(i + 1))
      RaiseHeaderCorrupt();
    offset = NextOffset(offset, d);
  }
  const uint32_t recordSize = RoundUpTo8(offset);
  if (recordSize != FHeader.RecordSize) RaiseHeaderCorrupt();
  const int64_t trailing = TrailingBytes(GetSize(), end);
  if (trailing % recordSize != 0) RaiseHeaderCorrupt();
  const int64_t records = trailing / recordSize;
  if (records != static_cast<int64_t>(FHeader.NextPhysicalRecord) - 1) RaiseHeaderCorrupt();
  if (FHeader.FreeRecordHead < 0 || FHeader.FreeRecordHead > records) RaiseHeaderCorrupt();
  FStructureSound = StructureSound();
}

bool TDataFile::VerifyAndRepair(ILogSink& log, bool verifyOnly) {
  bool sound = true;
  // One finding: its line with the mode's ending; repairs only when it can be fixed.
  auto report = [&](const std::string& text, bool fixable) {
    sound = false;
    if (verifyOnly)
      log.LogMessage(text + " in table header");
    else
      log.LogMessage(text +
                     (fixable ? " in table header, error fixed" : " in table header, error cannot be fixed"));
    return !verifyOnly && fixable;
  };
  auto reportAsShown = [&](const std::string& text) {
    sound = false;
    log.LogMessage(verifyOnly ? text : text + ", error fixed");
    return !verifyOnly;
  };

  // Verify-only changes nothing: the checks run on copies, which a repair then keeps.
  std::vector<TFieldDesc> descs = FDescs;
  TDataHeader header = FHeader;
  const uint64_t end = DataFirstRecordOffset(header.FieldCount);
  uint32_t offset = FirstFieldOffset;
  for (size_t i = 0; i < descs.size(); ++i) {
    TFieldDesc& d = descs[i];
    const int32_t position = static_cast<int32_t>(i + 1);
    SetFieldPhysicalSize(d);
    SetFieldPhysicalDecimals(d);
    if (d.Name.empty()) {
      if (report("Invalid field name (blank) for field # " + std::to_string(d.FieldNumber), true))
        d.Name = "Repaired_Fld" + std::to_string(d.FieldNumber);
    }
    if (!d.Name.empty() && !IsIdentStartChar(static_cast<unsigned char>(d.Name[0]))) {
      if (report("Invalid field name (first character) for field " + d.Name, true))
        d.Name = ("_" + d.Name.substr(0, FieldNameLength)).substr(0, FieldNameLength);
    }
    if (d.Name.size() > FieldNameLength) {
      if (report("Invalid field name (too long) for field " + d.Name, true)) d.Name.resize(FieldNameLength);
    }
    if (HasDuplicateName(descs, i)) {
      if (report("Invalid field name (duplicate) for field " + d.Name, true))
        d.Name =
            (std::to_string(d.FieldNumber) + d.Name.substr(0, FieldNameLength)).substr(0, FieldNameLength);
    }
    if (d.FieldType == ftNull) report("Invalid field data type (Unknown) for field " + d.Name, false);
    if (IsSizedFieldType(d.FieldType)) {
      const uint16_t limit = DeclaredSizeLimit(d);
      if (d.Size > limit || d.Size == 0) {
        const bool fixable = d.Size != 0;
        sound = false;
        const std::string line =
            "Invalid field length for field " + d.Name + " in table header (" + std::to_string(d.Size) + ")";
        log.LogMessage(verifyOnly ? line : line + (fixable ? ", error fixed" : ", error cannot be fixed"));
        if (!verifyOnly && fixable) {
          d.Size = limit;
          SetFieldPhysicalSize(d);
        }
      }
    } else if (d.Size != 0) {
      if (report("Invalid field length for field " + d.Name, true)) {
        d.Size = 0;
        SetFieldPhysicalSize(d);
      }
    }
    if (!IsValidFieldValueText(d.DefaultValue, d.FieldType) &&
        report("Invalid default value for field " + d.Name, true))
      d.DefaultValue.clear();
    if (!IsValidFieldValueText(d.MinValue, d.FieldType) &&
        report("Invalid minimum value for field " + d.Name, true))
      d.MinValue.clear();
    if (!IsValidFieldValueText(d.MaxValue, d.FieldType) &&
        report("Invalid maximum value for field " + d.Name, true))
      d.MaxValue.clear();
    if (d.Decimals != 0 && d.FieldType != ftBcd &&
        report("Invalid field decimals for field " + d.Name, true)) {
      d.Decimals = 0;
      SetFieldPhysicalDecimals(d);
    }
    if (!d.Computed && d.RecordOffset != offset && report("Invalid field offset for field " + d.Name, true))
      d.RecordOffset = static_cast<uint16_t>(offset);
    offset = NextOffset(offset, d);
    if (d.FieldNumber != position && report("Invalid field number for field " + d.Name, true))
      d.FieldNumber = position;
  }

  const uint32_t recordSize = RoundUpTo8(offset);
  if (recordSize != header.RecordSize && reportAsShown("Invalid physical record length in table header"))
    header.RecordSize = static_cast<uint16_t>(std::min<uint32_t>(recordSize, MaxRecordSize));

  // Records are counted in the computed size: the stored one may be 0 or wrong in verify mode.
  int64_t fileSize = GetSize();
  const int64_t remainder = TrailingBytes(fileSize, end) % recordSize;
  if (remainder != 0 && reportAsShown("Physical records not aligned on even record size boundaries")) {
    {
      TAccessGuard guard(*this);
      if (Seek(2, -remainder) != fileSize - remainder) Raise(DEZIVA_WRITEERR);
      Write({});
    }
    if (Owner().ForceBufferFlush()) Flush();
    fileSize -= remainder;
  }
  const int64_t records = TrailingBytes(fileSize, end) / recordSize;
  const int64_t counted = std::clamp<int64_t>(int64_t{header.NextPhysicalRecord} - 1, 0, records);
  std::vector<int32_t> leftOut;
  if (records > counted && recordSize <= MaxRecordSize) {
    TStoredRecords stored(*this, end, recordSize, header.Encrypted);
    leftOut = RecordsThatDoNotHoldUp(stored, RunningLayout(descs), int32_t(counted), int32_t(records));
  }
  if (records + 1 != header.NextPhysicalRecord && reportAsShown("Physical record count not correct"))
    header.NextPhysicalRecord = static_cast<int32_t>(records + 1);
  if (!leftOut.empty()) {
    sound = false;
    const std::string line =
        "Invalid physical records past the record count (" + std::to_string(leftOut.size()) + ")";
    log.LogMessage(verifyOnly ? line : line + ", error fixed but physical records deleted");
  }
  if ((header.FreeRecordHead < 0 || header.FreeRecordHead > records) &&
      reportAsShown("Invalid next free record pointer"))
    header.FreeRecordHead = 0;
  const auto blobs = static_cast<uint16_t>(
      std::count_if(descs.begin(), descs.end(), [](const TFieldDesc& d) { return d.FieldType == ftBlob; }));
  if (blobs != header.BlobFieldCount && reportAsShown("Invalid BLOB field count in table header"))
    header.BlobFieldCount = blobs;

  if (!verifyOnly) {
    header.Version = DataFileVersion;
    header.FreeRecordHead = 0;  // the record pass rebuilds the chain
    FDescs = std::move(descs);
    NoteDefinitionsChanged();
    FHeader = header;
    MarkHeaderChanged();
    FDescriptorsChanged = true;
    FStructureSound = StructureSound();
    // Left out of the live records: marked deleted, for the record pass to chain.
    for (const int32_t n : leftOut) {
      TRecord* record = nullptr;
      if (!GetRecord(nullptr, n, false, 0, record)) RaiseBuffersCorrupt();
      record->SetStatus(RecordStatusDeleted);
      record->SetNextFree(0);
      ReleaseBuffer(record);
    }
  }
  return sound;
}

}  // namespace deziva
