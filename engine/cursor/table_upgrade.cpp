// Upgrade of a table written by an older engine (table versions 0 to 5) to the current version.
//
// Old layouts (integers little-endian; the data header is in old_header.h):
//   data file    127-byte header, F descriptors (265 bytes for versions 0-2, 768 for 3-5), records
//   descriptor   0 u16 number, 2 name (length + 30), 33 description (length + 50), 84 type,
//                85 sub-type, 86 size, 87 decimals, 87/89 scale, 88/90 u16 null-byte offset,
//                90/92 required, 93 character case (versions 4-5), three texts (length + 50) at
//                92/143/194 or 94/145/196: minimum, maximum, default
//   record       0 status, 1-4 free link, 5-8 RecordID, fields at their offsets (an auto-increment
//                field holds its 4 bytes with no null flag)
//   index file   header area of 2,560 (versions 0-2) or 4,096 bytes: 13 secondary count, from 14
//                the definitions (slot 0 first) of 76 or 120 bytes; 3,978 no primary index of its
//                own; version 5 3,891 full-text field count, 3,908 its 16 u16 field numbers,
//                3,950 u32 first page of the full-text parameter chain (0 = none)
//   index pages  4,096 bytes, page n at n x 4,096, with the current page header; the parameter
//                pages hold the current parameter items (text_params.h), linked at byte 7
//   definition   0 name (length + 30), 31 key size (u8 / u16), descending 32/33, case-insensitive
//                33/34, unique 34/35, compression -/36, field count 35/37, 16 u16 fields 36/54
//   BLOB file    512-byte header (9 free head, 13 next block), blocks of the old block size with
//                the current block header; below version 5 links and header values are byte
//                offsets: block = (offset - 512) / block size + 1
//
// Every value of the old files is checked before it sizes or places anything: a file that does
// not hold up raises 8961 (or 12036 for one that is no table at all) before anything is written.
//
// Crash safety: the new table is built complete (and repaired: indexes, counters, BLOB owners)
// under a temporary name in the table's folder first. Only then are the files swapped: the old
// index and BLOB files go to ".iup"/".bup", the old data file to ".dup", the new index and BLOB
// files come in and the new data file last. A failure puts the originals back; a swap cut off by
// a crash is undone by the next upgrade (RecoverInterruptedUpgrade), so the table is always the
// old one or the new one.
//
// Old encrypted tables are refused (12035, before anything is written): the start bytes of the
// old format's scrambler are not known, so their contents cannot be read back.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/old_header.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_file_moves.h"
#include "engine/cursor/table_repair.h"
#include "engine/cursor/text_params.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/numeric.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/text_format.h"
#include "platform/os/locale_format.h"

namespace deziva {

namespace {

constexpr size_t OldSmallDescSize = 265;
constexpr size_t OldLargeDescSize = 768;
constexpr size_t OldSmallIndexHeader = 2560;
constexpr size_t OldLargeIndexHeader = 4096;
constexpr size_t OldSmallIndexDef = 76;
constexpr size_t OldLargeIndexDef = 120;
constexpr size_t OldIndexDefsStart = 14;
constexpr size_t OldIndexCount = 13;
constexpr size_t OldNoPrimary = 3978;
constexpr size_t OldTextFieldCount = 3891;
constexpr size_t OldTextFields = 3908;
constexpr size_t OldTextParamRoot = 3950;
constexpr size_t OldPageSize = 4096;
constexpr int OldKeyFields = 16;
constexpr size_t OldBlobHeaderSize = 512;
constexpr size_t OldBlobFreeHead = 9;
constexpr size_t OldBlobNextBlock = 13;

std::string ShortString(std::span<const uint8_t> bytes, size_t offset, size_t maxLength) {
  const size_t length = std::min<size_t>(bytes[offset], maxLength);
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

bool SameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The whole file (nothing when it does not exist).
bool ReadWholeFile(ISharedFileRegistry& registry, const std::string& name, bool memory,
                   std::vector<uint8_t>& bytes) {
  if (!registry.FileExists(name, memory)) return false;
  TEngineFile file(registry);
  file.SetName(name);
  file.SetInMemory(memory);
  file.SetExclusive(true);
  file.SetReadOnly(true);
  file.Open();
  try {
    bytes.assign(size_t(std::max<int64_t>(file.GetSize(), 0)), 0);
    file.ReadAt(0, bytes);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  return true;
}

// An old text as the current engine writes it (versions below 5 kept the locale's forms).
// The full-text parameters of a version-5 index file: its chain of parameter pages, read in chain
// order with the items of the current form. False for a chain that leaves the file, loops, holds
// a page of another kind or items that do not fit.
bool ReadOldTextParams(const std::vector<uint8_t>& index, uint32_t root, TTextIndexParams& params) {
  const uint64_t pageCount = index.size() / OldPageSize - 1;
  std::vector<std::span<const uint8_t>> pages;
  for (uint32_t page = root; page != 0;) {
    if (page > pageCount || pages.size() >= pageCount) return false;
    const std::span<const uint8_t> image(index.data() + uint64_t(page) * OldPageSize, OldPageSize);
    if (image[page_layout::Kind] != page_layout::KindFullText) return false;
    pages.push_back(image.subspan(page_layout::HeaderSize));
    page = GetLE<uint32_t>(image, page_layout::NextPage);
  }
  if (pages.empty()) return false;
  const size_t payload = pages.front().size();
  size_t page = 0, at = 0;
  const auto fits = [&](size_t size) { return payload - at >= size; };
  const auto nextPage = [&] {
    at = 0;
    return ++page < pages.size();
  };
  const auto u32 = [&] { return GetLE<uint32_t>(pages[page], at); };
  // An item: u32 length and bytes; when they do not fit, the item starts the next page.
  const auto item = [&](std::span<const uint8_t>& bytes) {
    if (!fits(4) && !nextPage()) return false;
    uint32_t length = u32();
    if (length > payload - 4) return false;
    if (!fits(4 + size_t(length))) {
      if (!nextPage()) return false;
      length = u32();
      if (length > payload - 4) return false;
    }
    bytes = pages[page].subspan(at + 4, length);
    at += 4 + size_t(length);
    return true;
  };
  if (!fits(4) && !nextPage()) return false;
  const int32_t count = int32_t(u32());
  at += 4;
  if (count < 0) return false;
  TTextIndexParams loaded;
  std::span<const uint8_t> bytes;
  for (int32_t i = 0; i < count; ++i) {
    if (!item(bytes)) return false;
    loaded.StopWords.emplace_back(bytes.begin(), bytes.end());
  }
  for (TCharSet* set : {&loaded.SpaceChars, &loaded.IncludeChars}) {
    if (!item(bytes) || bytes.size() > set->size()) return false;
    std::copy(bytes.begin(), bytes.end(), set->begin());
  }
  params = std::move(loaded);
  return true;
}

std::string ConvertOldText(const std::string& text, uint8_t type, const tvos::TLocaleFormatSettings& locale) {
  if (text.empty()) return text;
  std::string upperDate = locale.ShortDateFormat;
  std::transform(upperDate.begin(), upperDate.end(), upperDate.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  std::string upperTime = locale.LongTimeFormat;
  std::transform(upperTime.begin(), upperTime.end(), upperTime.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  const auto asDate = [&](std::string& out) {
    try {
      out = EngineDateToStr(ParseDateWithFormat(text, upperDate));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const auto asTime = [&](std::string& out) {
    try {
      out = EngineTimeToStr(true, ParseTimeWithFormat(text, upperTime));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  std::string converted;
  switch (type) {
    case ftDate:
      if (SameText(text, "DATE")) return "CURRENT_DATE";
      return asDate(converted) ? converted : text;
    case ftTime:
      if (SameText(text, "TIME")) return "CURRENT_TIME";
      return asTime(converted) ? converted : text;
    case ftTimeStamp:
      if (SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (SameText(text, "DATE")) return "CURRENT_DATE";
      if (SameText(text, "TIME")) return "CURRENT_TIME";
      try {
        return EngineDateTimeToStr(true, ParseDateTimeWithFormats(text, upperDate, upperTime));
      } catch (const std::exception&) {
      }
      if (asDate(converted) || asTime(converted)) return converted;
      return text;
    case ftFloat: {
      double value = 0;
      return TryTextToFloat(text, locale.DecimalSeparator, value) ? EngineFloatToStr(value) : text;
    }
    case ftBcd: {
      int64_t value = 0;
      return TryTextToCurrency(text, locale.DecimalSeparator, value) ? EngineCurrToStr(value) : text;
    }
    default:
      return text;
  }
}

// One old field: its current descriptor and where its value lay in the old record.
struct TOldField {
  TFieldDesc Desc;
  uint16_t OldNumber = 0;
  uint32_t OldOffset = 0;
  uint32_t OldValueSize = 0;
  uint8_t Scale = 0;
  bool AutoInc = false;
};

// An old block link or header chain value as a block number (0 stays 0); 0 for one that names
// no block of the old file, which the repair then reports.
uint32_t OldBlockNumber(uint8_t version, uint32_t value, uint32_t blockSize, uint32_t blocks) {
  if (value == 0) return 0;
  if (version >= 5) return value <= blocks ? value : 0;
  if (value < OldBlobHeaderSize || (value - OldBlobHeaderSize) % blockSize != 0) return 0;
  const uint64_t number = (uint64_t(value) - OldBlobHeaderSize) / blockSize + 1;
  return number <= blocks ? uint32_t(number) : 0;
}

}  // namespace

// The table's files and their upgrade names, by kind (data, index, BLOB).
struct TDataCursor::TUpgradeNames {
  std::string Live[3];
  std::string Old[3];
};

TDataCursor::TUpgradeNames TDataCursor::UpgradeNames() const {
  const TSessionEnvironment& env = Session().Environment();
  const TDataTable files(Directory(), FTableName, FTableName, false, false, false);
  const std::string bare = Directory().DirectoryPath() + FTableName;
  return {{files.DataFileName(), files.IndexFileName(), files.BlobFileName()},
          {bare + env.TableDataUpgradeExtension, bare + env.TableIndexUpgradeExtension,
           bare + env.TableBlobUpgradeExtension}};
}

bool TDataCursor::RecoverInterruptedUpgrade() {
  CheckClosed();
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = Directory().IsMemory();
  const TErrorNames names = ErrorNames();
  const TUpgradeNames files = UpgradeNames();
  const bool dataGone =
      !registry.FileExists(files.Live[0], memory) && registry.FileExists(files.Old[0], memory);
  bool dataOld = false;
  if (!dataGone && (registry.FileExists(files.Old[1], memory) || registry.FileExists(files.Old[2], memory))) {
    std::vector<uint8_t> data;
    dataOld = ReadWholeFile(registry, files.Live[0], memory, data) &&
              data.size() > data_header_offset::Version &&
              IsOldTableVersion(data[data_header_offset::Version]);
  }
  if (!dataGone && !dataOld) return false;
  // The old files go out index, BLOB, data and the new ones come in after all three: with the data
  // file gone every file still in place is the new table's; with the old data file still there
  // nothing new came in yet.
  for (int kind : {1, 2}) {
    if (registry.FileExists(files.Old[kind], memory)) {
      DeleteTableFile(registry, files.Live[kind], memory, names);
      MoveTableFile(registry, files.Old[kind], files.Live[kind], memory, names);
    } else if (dataGone) {
      DeleteTableFile(registry, files.Live[kind], memory, names);
    }
  }
  if (dataGone) MoveTableFile(registry, files.Old[0], files.Live[0], memory, names);
  return true;
}

void TDataCursor::UpgradeTable(bool steppedProgressWanted, bool logWanted) {
  CommitBeforeMaintenance();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  if (FRemote) {
    FRemote->UpgradeTable(steppedProgressWanted, logWanted);
    ClearCallbacks();
    return;
  }
  RecoverInterruptedUpgrade();
  ISharedFileRegistry& registry = Session().Files();
  const bool memory = Directory().IsMemory();
  const TErrorNames names = ErrorNames();
  const TUpgradeNames files = UpgradeNames();
  const std::string name = GetOriginalTableName();
  const std::string version = TDataEngine::TableVersionText(DataFileVersion);
  const auto corrupt = [&] { RaiseEngineError(DEZIVA_HEADERCORRUPT, names); };

  // ---- the old data file, checked ----
  std::vector<uint8_t> data;
  if (!ReadWholeFile(registry, files.Live[0], memory, data)) RaiseEngineError(DEZIVA_OSENOENT, names);
  if (data.size() <= data_header_offset::Version) RaiseEngineError(DEZIVA_BADSIGNATURE, names);
  const uint8_t oldVersion = data[data_header_offset::Version];
  if (oldVersion == DataFileVersion) {
    LogMessage(name + " is already at the highest table version of " + version + ", upgrade aborted");
    return;
  }
  if (oldVersion > DataFileVersion) {
    LogMessage(name +
               " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  if (data.size() < OldDataHeaderSize) corrupt();
  const TOldDataHeader old =
      DecodeOldDataHeader(std::span<const uint8_t, OldDataHeaderSize>(data.data(), OldDataHeaderSize),
                          MD5String(DefaultEngineSignature));
  const TDataHeader& oh = old.Header;
  if (oh.Encrypted) RaiseEngineError(DEZIVA_OLDVERSION, names);
  LogMessage("Upgrade of table " + name + " to version " + version + " started at " + MaintenanceLogTime());

  const size_t descSize = oldVersion <= 2 ? OldSmallDescSize : OldLargeDescSize;
  const uint32_t fieldCount = oh.FieldCount;
  const uint32_t oldRecordSize = oh.RecordSize;
  if (fieldCount < 1 || fieldCount > MaxFieldCount || oldRecordSize < 9) corrupt();
  const uint64_t recordsStart = OldDataHeaderSize + uint64_t(fieldCount) * descSize;
  if (oh.NextPhysicalRecord < 1) corrupt();
  const uint64_t recordCount = uint64_t(oh.NextPhysicalRecord) - 1;
  if (recordsStart + recordCount * oldRecordSize > data.size()) corrupt();
  if (oh.FreeRecordHead < 0 || uint64_t(oh.FreeRecordHead) > recordCount) corrupt();

  const tvos::TLocaleFormatSettings locale = tvos::LocaleFormatSettings(oh.LocaleID);
  std::vector<TOldField> fields;
  int blobFields = 0;
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const std::span<const uint8_t> d(data.data() + recordsStart - (fieldCount - i) * descSize, descSize);
    const bool large = descSize == OldLargeDescSize;
    TOldField field;
    TFieldDesc& f = field.Desc;
    field.OldNumber = GetLE<uint16_t>(d, 0);
    f.FieldNumber = int32_t(i + 1);
    f.Name = ShortString(d, 2, 30);
    f.Description = ShortString(d, 33, 50);
    f.FieldType = d[84];
    f.SubType = d[85];
    f.Size = d[86];
    f.Decimals = d[87];
    field.Scale = d[large ? 89 : 87];
    field.OldOffset = GetLE<uint16_t>(d, large ? 90 : 88);
    f.Required = d[large ? 92 : 90] != 0;
    f.CharCase = oldVersion >= 4 ? d[93] : CharCaseUnchanged;
    const size_t texts = large ? 94 : 92;
    f.MinValue = ShortString(d, texts, 50);
    f.MaxValue = ShortString(d, texts + 51, 50);
    f.DefaultValue = ShortString(d, texts + 102, 50);
    f.Compression = 0;
    if (f.FieldType == ftBlob && f.SubType != 0 && f.SubType != fstMemo && f.SubType != fstGraphic)
      f.SubType = 0;
    if (oldVersion < 5) {
      f.MinValue = ConvertOldText(f.MinValue, f.FieldType, locale);
      f.MaxValue = ConvertOldText(f.MaxValue, f.FieldType, locale);
      f.DefaultValue = ConvertOldText(f.DefaultValue, f.FieldType, locale);
    }
    if (SameText(f.Name, "RecordID") || SameText(f.Name, "RecordHash")) {
      const std::string renamed = ("_" + f.Name).substr(0, FieldNameLength);
      LogMessage("Field name '" + f.Name + "' is a reserved field name and has been changed to '" + renamed +
                 "'");
      f.Name = renamed;
    }
    SetFieldPhysicalSize(f);
    SetFieldPhysicalDecimals(f);
    field.AutoInc = f.FieldType == ftInteger && f.SubType == fstAutoInc;
    field.OldValueSize = f.PhysicalSize;
    if (f.FieldType == ftBlob) {
      ++blobFields;
      field.OldValueSize = oldVersion <= 3 ? 4 : 8;
    }
    if (f.FieldType == ftBcd && oldVersion <= 4) field.OldValueSize = 8;
    // The old value must lie inside the old record, behind the fixed part.
    const uint64_t end = uint64_t(field.OldOffset) + (field.AutoInc ? 0 : 1) + field.OldValueSize;
    if (field.OldOffset < 9 || end > oldRecordSize) corrupt();
    fields.push_back(field);
    DoSteppedProgress("Upgrading field definitions for " + name, int32_t((i + 1) * 100 / fieldCount));
  }
  if (blobFields != oh.BlobFieldCount) corrupt();
  if (blobFields > 0 && (oh.BlobBlockSize <= int32_t(BlockHeaderSize) || oh.BlobBlockSize > 65536)) corrupt();

  // ---- the old index definitions, checked ----
  TTableCreateRequest request;
  TTableDefinition& definition = request.Definition;
  for (const TOldField& field : fields) definition.Fields.push_back(field.Desc);
  definition.LocaleID = oh.LocaleID;
  definition.IndexPageSize = uint32_t(OldIndexPageSize);
  definition.BlobBlockSize = blobFields > 0 ? uint32_t(oh.BlobBlockSize + 7) / 8 * 8 : 512;
  request.UserMajorVersion = oh.UserMajorVersion;
  request.UserMinorVersion = oh.UserMinorVersion;
  request.Description = oh.Description;
  request.Overwrite = true;
  const auto position = [&](uint16_t number) -> uint16_t {
    if (number == RecordIDKeyField || number == RecordHashKeyField) return number;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].OldNumber == number) return uint16_t(i + 1);
    corrupt();
    return 0;
  };
  std::vector<uint8_t> index;
  const bool hasIndex = ReadWholeFile(registry, files.Live[1], memory, index);
  if (hasIndex) {
    const size_t area = oldVersion <= 2 ? OldSmallIndexHeader : OldLargeIndexHeader;
    const size_t defSize = oldVersion <= 2 ? OldSmallIndexDef : OldLargeIndexDef;
    if (index.size() < area) corrupt();
    const int secondary = index[OldIndexCount];
    if (secondary > MaxSecondaryIndexes ||
        OldIndexDefsStart + size_t(secondary + 1) * defSize > OldTextFieldCount)
      corrupt();
    const bool large = defSize == OldLargeIndexDef;
    for (int slot = 0; slot <= secondary; ++slot) {
      const std::span<const uint8_t> d(index.data() + OldIndexDefsStart + size_t(slot) * defSize, defSize);
      const uint8_t keyFields = d[large ? 37 : 35];
      if (keyFields > OldKeyFields) corrupt();
      TIndexDescriptor desc;
      desc.SetName(ShortString(d, 0, 30));
      const uint8_t descending = d[large ? 33 : 32];
      desc.SetFlag(index_desc_offset::Descending, descending);
      desc.SetFlag(index_desc_offset::CaseInsensitive, d[large ? 34 : 33]);
      desc.SetFlag(index_desc_offset::Unique, d[large ? 35 : 34]);
      desc.SetFlag(index_desc_offset::Compression, large ? d[36] : uint8_t(0));
      for (int k = 0; k < keyFields; ++k) {
        desc.SetFieldNumber(k, position(GetLE<uint16_t>(d, (large ? 54 : 36) + size_t(k) * 2)));
        desc.SetFlag(index_desc_offset::FieldDescending + size_t(k), descending);
      }
      const bool noPrimary = slot == 0 && (keyFields == 0 || (large && index[OldNoPrimary] != 0));
      if (slot == 0 && noPrimary) continue;  // the built-in RecordID primary index
      definition.Indexes[size_t(slot)] = desc;
    }
    definition.SecondaryCount = secondary;
    if (oldVersion == 5) {
      const uint8_t textFields = index[OldTextFieldCount];
      if (textFields > OldKeyFields) corrupt();
      TIndexDescriptor text = FullTextIndexDesc();
      for (int k = 0; k < textFields; ++k)
        text.SetFieldNumber(k, position(GetLE<uint16_t>(index, OldTextFields + size_t(k) * 2)));
      definition.Indexes[FullTextIndexSlot] = text;
      // The table keeps its stop words and character sets.
      if (const uint32_t root = GetLE<uint32_t>(index, OldTextParamRoot); root != 0) {
        if (!ReadOldTextParams(index, root, request.TextParams)) corrupt();
        request.HasTextParams = true;
      }
    }
  }

  // ---- the old BLOB file, checked ----
  std::vector<uint8_t> blob;
  uint32_t blockCount = 0;
  const uint32_t oldBlockSize = uint32_t(std::max(oh.BlobBlockSize, 0));
  if (blobFields > 0) {
    if (!ReadWholeFile(registry, files.Live[2], memory, blob) || blob.size() < OldBlobHeaderSize) corrupt();
    const uint32_t next = GetLE<uint32_t>(blob, OldBlobNextBlock);
    const uint64_t available = (blob.size() - OldBlobHeaderSize) / oldBlockSize;
    if (oldVersion >= 5) {
      if (next < 1 || next - 1 > available) corrupt();
      blockCount = next - 1;
    } else {
      if (next < OldBlobHeaderSize || (next - OldBlobHeaderSize) % oldBlockSize != 0 ||
          (next - OldBlobHeaderSize) / oldBlockSize > available)
        corrupt();
      blockCount = (next - OldBlobHeaderSize) / oldBlockSize;
    }
  }

  // ---- the new table, complete under a temporary name ----
  const std::string tempName = Directory().GetTempTableName();
  TDataCursor temp(Directory());
  temp.SetTableName(tempName);
  temp.SetOriginalTableName(name);
  temp.Exclusive = true;
  const auto dropTemp = [&] {
    try {
      temp.Close();
      temp.DeleteTable();
    } catch (const EDEZIVAEngineError&) {
      // A temporary table left behind holds nothing of the table's own files.
    }
  };
  try {
    temp.CreateTable(request);
    LogMessage("Field definitions of " + name + " upgraded to latest table version " + version);
    temp.KeepRecordIDs = true;
    temp.NoTriggers = true;
    temp.Open();
    TDataFile& newData = temp.DataFile();
    std::vector<TFieldDesc> newFields;
    for (int32_t i = 1; i <= newData.GetFieldCount(); ++i) newFields.push_back(*newData.GetFieldDesc(i));
    const size_t newRecordSize = newData.Header().RecordSize;
    std::vector<uint8_t> record(newRecordSize);
    std::vector<uint8_t> scratch;
    for (uint64_t n = 1; n <= recordCount; ++n) {
      const uint8_t* source = data.data() + recordsStart + (n - 1) * oldRecordSize;
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), source, record_offset::Fields - DigestSize);
      int blobIndex = 0;
      for (size_t i = 0; i < fields.size(); ++i) {
        const TOldField& field = fields[i];
        const TFieldDesc& to = newFields[i];
        uint8_t* target = record.data() + to.RecordOffset;
        const uint8_t* from = source + field.OldOffset;
        if (field.AutoInc) {
          target[0] = 1;
          std::memcpy(target + 1, from, 4);
          continue;
        }
        target[0] = from[0];
        if (to.FieldType == ftBlob) {
          ++blobIndex;
          uint32_t value = GetLE<uint32_t>(std::span<const uint8_t>(from + 1, 4), 0);
          uint32_t id = oldVersion <= 3 ? uint32_t((n - 1) * uint64_t(blobFields) + uint64_t(blobIndex))
                                        : GetLE<uint32_t>(std::span<const uint8_t>(from + 5, 4), 0);
          if (oldVersion < 5) value = OldBlockNumber(oldVersion, value, oldBlockSize, blockCount);
          PutLE<uint32_t>(std::span<uint8_t>(target + 1, 4), 0, value);
          PutLE<uint32_t>(std::span<uint8_t>(target + 5, 4), 0, id);
        } else if (to.FieldType == ftBcd && oldVersion <= 4) {
          const int64_t legacy = GetLE<int64_t>(std::span<const uint8_t>(from + 1, 8), 0);
          WriteBcdValue(std::span<uint8_t>(target + 1, BcdRecordSize), LegacyDecimalToCurrency(legacy),
                        uint8_t(std::min<int>(field.Scale, 4)));
        } else {
          std::memcpy(target + 1, from + 1, std::min<size_t>(field.OldValueSize, to.PhysicalSize));
        }
      }
      const TMD5Digest hash = RecordHashOf(newFields, record, newRecordSize, blobFields > 0, scratch);
      std::memcpy(record.data() + record_offset::RecordHash, hash.data(), hash.size());
      int32_t number = 0;
      TRecord* slot = temp.AllocRecordSlot(number);
      slot->LoadFrom(record);
      temp.ReleaseRecord(slot);
      if (uint64_t(number) != n) RaiseEngineError(DEZIVA_FILECORRUPT, names);
      DoSteppedProgress("Upgrading records for " + name, int32_t(n * 100 / recordCount));
    }
    newData.SetFreeRecordHead(oh.FreeRecordHead);
    newData.SetNextRecordID(oh.LastRecordID);
    newData.SetNextAutoInc(oh.LastRecordID);
    const int64_t blobIds =
        oldVersion >= 4 ? int64_t(oh.LastBlobID) : int64_t(blobFields) * int64_t(recordCount);
    newData.SetLastBlobID(int32_t(std::clamp<int64_t>(blobIds, 0, INT32_MAX)));
    LogMessage(std::to_string(recordCount) + " records of " + name + " upgraded to latest table version " +
               version);
    if (hasIndex) LogMessage("Index definitions of " + name + " upgraded to latest table version " + version);

    if (blobFields > 0) {
      TBlobFile& newBlob = temp.BlobFile();
      LogMessage("BLOB header of " + name + " upgraded to latest table version " + version);
      const uint32_t dataArea = uint32_t(temp.BlobBlockDataSize());
      for (uint32_t k = 1; k <= blockCount; ++k) {
        const std::span<const uint8_t> b(blob.data() + OldBlobHeaderSize + uint64_t(k - 1) * oldBlockSize,
                                         oldBlockSize);
        TBlock* block = newBlob.AllocBlobBlock();
        const bool placed = block->GetNumber() == int32_t(k);
        const uint32_t used =
            std::min<uint32_t>(GetLE<uint16_t>(b, block_offset::UsedSize),
                               std::min<uint32_t>(oldBlockSize - BlockHeaderSize, dataArea));
        block->SetPriorBlock(OldBlockNumber(oldVersion, GetLE<uint32_t>(b, block_offset::PriorBlock),
                                            oldBlockSize, blockCount));
        block->SetNextBlock(OldBlockNumber(oldVersion, GetLE<uint32_t>(b, block_offset::NextBlock),
                                           oldBlockSize, blockCount));
        block->SetBlobID(GetLE<uint32_t>(b, block_offset::BlobID));
        block->SetBlobSize(GetLE<uint32_t>(b, block_offset::BlobSize));
        block->WriteData(0, used, b.data() + BlockHeaderSize);
        block->Unpin();
        if (!placed) RaiseEngineError(DEZIVA_MEMOCORRUPT, names);
        DoSteppedProgress("Upgrading BLOB blocks for " + name, int32_t(uint64_t(k) * 100 / blockCount));
      }
      newBlob.SetFreeBlockHead(
          OldBlockNumber(oldVersion, GetLE<uint32_t>(blob, OldBlobFreeHead), oldBlockSize, blockCount));
      LogMessage(std::to_string(blockCount) + " BLOB blocks of " + name +
                 " upgraded to latest table version " + version);
    }
    temp.FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    temp.FlushOSBuffers();
    temp.Close();
    // The indexes, the record count and the BLOB owners come from a repair of the new table.
    temp.SetLogCallback(FLog);
    temp.SetSteppedProgressCallback(FStepProgress);
    temp.RepairTable(false, true, steppedProgressWanted, logWanted, true);
  } catch (...) {
    dropTemp();
    throw;
  }

  // ---- the swap ----
  const TUpgradeNames fresh = temp.UpgradeNames();
  int moved = 0;  // steps done, for the undo
  const int outOrder[3] = {1, 2, 0};
  try {
    for (const std::string& older : files.Old) DeleteTableFile(registry, older, memory, names);
    for (; moved < 3; ++moved)
      MoveTableFile(registry, files.Live[outOrder[moved]], files.Old[outOrder[moved]], memory, names);
    for (; moved < 6; ++moved)
      MoveTableFile(registry, fresh.Live[outOrder[moved - 3]], files.Live[outOrder[moved - 3]], memory,
                    names);
  } catch (...) {
    // Back the way it came: the new files to the temporary table, the originals to their names.
    try {
      for (int step = moved - 1; step >= 0; --step) {
        const int kind = outOrder[step % 3];
        if (step >= 3)
          MoveTableFile(registry, files.Live[kind], fresh.Live[kind], memory, names);
        else
          MoveTableFile(registry, files.Old[kind], files.Live[kind], memory, names);
      }
    } catch (const EDEZIVAEngineError&) {
      // The next upgrade puts back what is still out of place (RecoverInterruptedUpgrade).
    }
    dropTemp();
    throw;
  }
  LogMessage("Upgrade of table " + name + " to version " + version + " completed at " + MaintenanceLogTime());
  ClearCallbacks();
}

}  // namespace deziva
