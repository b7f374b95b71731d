#pragma once
// A writer of tables in the layouts of older engines (table versions 0 to 5), for the upgrade
// tests: the 127-byte data header, the 265- or 768-byte field descriptors, records with fields at
// packed old offsets (an auto-increment field without a null flag), the index header area with
// its definitions, the full-text parameter chain of version 5, and a BLOB file whose links are
// byte offsets below version 5. Index trees are not written: the upgrade rebuilds every tree.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/old_header.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/field_types.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

struct TOldField {
  uint16_t Number = 0;
  std::string Name;
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;  // decimal fields
  std::string Min, Max, Default;
};

struct TOldIndex {
  std::string Name;
  std::vector<uint16_t> Fields;  // old field numbers; none for slot 0: no primary index
  bool Unique = false;
};

// A record's values by field: the stored value bytes (a BLOB: its contents), none for null.
struct TOldRecord {
  uint8_t Status = 0;
  int32_t Link = 0;
  int32_t RecordID = 0;
  std::vector<std::optional<std::vector<uint8_t>>> Values;
};

struct TOldTable {
  uint8_t Version = 5;
  std::vector<TOldField> Fields;
  std::vector<TOldIndex> Indexes;    // slot 0 (primary) first; empty: no index file
  std::vector<uint16_t> TextFields;  // version 5 only
  // Version 5: a parameter chain of these stop words and character sets (none when unset), its
  // pages written in the file from the last to the first.
  std::optional<std::vector<std::string>> StopWords;
  std::vector<uint8_t> SpaceChars = std::vector<uint8_t>(32, 0), IncludeChars = std::vector<uint8_t>(32, 0);
  std::vector<TOldRecord> Records;
  uint32_t BlockSize = 512;
  uint32_t LocaleID = 0;
  int32_t NextRecordID = 0;
  int32_t FreeHead = 0;
  bool Encrypted = false;
  std::string Description = "old table";
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The value size of a field in the old record (after its null flag).
inline uint32_t OldValueSize(const TOldTable& t, const TOldField& f) {
  if (f.Type == deziva::ftBlob) return t.Version <= 3 ? 4 : 8;
  if (f.Type == deziva::ftBcd && t.Version <= 4) return 8;
  deziva::TFieldDesc desc;
  desc.FieldType = f.Type;
  desc.SubType = f.SubType;
  desc.Size = f.Size;
  deziva::SetFieldPhysicalSize(desc);
  return desc.PhysicalSize;
}

inline bool IsAutoInc(const TOldField& f) {
  return f.Type == deziva::ftInteger && f.SubType == deziva::fstAutoInc;
}

// Writes <folder>/<name>.dat, .idx (with indexes) and .blb (with BLOB fields).
inline void WriteOldTable(const std::string& folder, const std::string& name, const TOldTable& t) {
  // Little-endian stores, bounds checked here (the old layouts are little-endian throughout).
  const auto PutAt = [](std::vector<uint8_t>& bytes, size_t at, auto value) {
    if (at + sizeof value > bytes.size()) throw std::out_of_range("old table writer");
    for (size_t i = 0; i < sizeof value; ++i) bytes[at + i] = uint8_t(uint64_t(value) >> (8 * i));
  };
  namespace off = deziva::old_data_header_offset;
  const size_t descSize = t.Version <= 2 ? 265 : 768;
  std::vector<uint32_t> offsets;
  uint32_t offset = 9;
  int blobFields = 0;
  for (const TOldField& f : t.Fields) {
    offsets.push_back(offset);
    offset += (IsAutoInc(f) ? 0 : 1) + OldValueSize(t, f);
    if (f.Type == deziva::ftBlob) ++blobFields;
  }
  const uint32_t recordSize = offset;
  std::vector<uint8_t> data(
      deziva::OldDataHeaderSize + t.Fields.size() * descSize + t.Records.size() * recordSize, 0);
  const auto shortString = [](std::vector<uint8_t>& bytes, size_t at, const std::string& text) {
    bytes[at] = uint8_t(text.size());
    std::memcpy(bytes.data() + at + 1, text.data(), text.size());
  };
  PutAt(data, off::BlobBlockSize, t.BlockSize);
  data[off::Version] = t.Version;
  PutAt(data, off::FreeRecordHead, t.FreeHead);
  PutAt(data, off::NextPhysicalRecord, int32_t(t.Records.size() + 1));
  PutAt(data, off::NextRecordID, t.NextRecordID);
  PutAt(data, off::RecordSize, uint16_t(recordSize));
  PutAt(data, off::FieldCount, uint16_t(t.Fields.size()));
  PutAt(data, off::BlobFieldCount, uint16_t(blobFields));
  shortString(data, off::Description, t.Description);
  data[off::Encrypted] = t.Encrypted ? 1 : 0;
  PutAt(data, off::LocaleLow, uint16_t(t.LocaleID & 0xFFFF));
  PutAt(data, off::LocaleHigh, uint16_t(t.LocaleID >> 16));
  for (size_t i = 0; i < t.Fields.size(); ++i) {
    const TOldField& f = t.Fields[i];
    const size_t d = deziva::OldDataHeaderSize + i * descSize;
    const bool large = descSize == 768;
    PutAt(data, d, f.Number);
    shortString(data, d + 2, f.Name);
    data[d + 84] = f.Type;
    data[d + 85] = f.SubType;
    data[d + 86] = f.Size;
    data[d + 87] = f.Scale;  // decimals (and the scale of the small form)
    data[d + (large ? 89 : 87)] = f.Scale;
    PutAt(data, d + (large ? 90 : 88), uint16_t(offsets[i]));
    const size_t texts = d + (large ? 94 : 92);
    shortString(data, texts, f.Min);
    shortString(data, texts + 51, f.Max);
    shortString(data, texts + 102, f.Default);
  }

  // BLOB blocks in record order, each value a chain of its own.
  std::vector<uint8_t> blob(512, 0);
  uint32_t blocks = 0;
  const uint32_t area = t.BlockSize - 18;
  const auto link = [&](uint32_t number) {
    return t.Version >= 5 ? number : 512 + (number - 1) * t.BlockSize;
  };
  const size_t records = deziva::OldDataHeaderSize + t.Fields.size() * descSize;
  for (size_t r = 0; r < t.Records.size(); ++r) {
    const TOldRecord& record = t.Records[r];
    const size_t base = records + r * recordSize;
    data[base] = record.Status;
    PutAt(data, base + 1, record.Link);
    PutAt(data, base + 5, record.RecordID);
    int blobIndex = 0;
    for (size_t i = 0; i < t.Fields.size(); ++i) {
      const TOldField& f = t.Fields[i];
      if (f.Type == deziva::ftBlob) ++blobIndex;
      if (i >= record.Values.size() || !record.Values[i]) continue;
      const std::vector<uint8_t>& value = *record.Values[i];
      const size_t at = base + offsets[i];
      if (IsAutoInc(f)) {
        std::memcpy(data.data() + at, value.data(), 4);
        continue;
      }
      data[at] = 1;
      if (f.Type != deziva::ftBlob) {
        std::memcpy(data.data() + at + 1, value.data(), std::min<size_t>(value.size(), OldValueSize(t, f)));
        continue;
      }
      const uint32_t id = uint32_t(1000 + r * 10 + size_t(blobIndex));
      const uint32_t first = blocks + 1;
      for (size_t done = 0; done < value.size(); done += area) {
        ++blocks;
        blob.resize(512 + size_t(blocks) * t.BlockSize, 0);
        const size_t b = 512 + size_t(blocks - 1) * t.BlockSize;
        const uint32_t used = uint32_t(std::min<size_t>(area, value.size() - done));
        if (blocks != first) PutAt(blob, b, link(blocks - 1));
        if (done + used < value.size()) PutAt(blob, b + 4, link(blocks + 1));
        PutAt(blob, b + 8, uint16_t(used));
        PutAt(blob, b + 10, id);
        if (blocks == first) PutAt(blob, b + 14, uint32_t(value.size()));
        std::memcpy(blob.data() + b + 18, value.data() + done, used);
      }
      PutAt(data, at + 1, value.empty() ? 0 : link(first));
      if (t.Version >= 4) PutAt(data, at + 5, id);
    }
  }
  PutAt(blob, 13, link(blocks + 1));
  WriteFileBytes(folder + "/" + name + ".dat", data);
  if (blobFields > 0) WriteFileBytes(folder + "/" + name + ".blb", blob);

  if (t.Indexes.empty()) return;
  const bool large = t.Version >= 3;
  std::vector<uint8_t> index(large ? 4096 : 2560, 0);
  index[13] = uint8_t(t.Indexes.size() - 1);
  const size_t defSize = large ? 120 : 76;
  for (size_t slot = 0; slot < t.Indexes.size(); ++slot) {
    const TOldIndex& x = t.Indexes[slot];
    const size_t d = 14 + slot * defSize;
    shortString(index, d, x.Name);
    index[d + (large ? 35 : 34)] = x.Unique ? 1 : 0;
    index[d + (large ? 37 : 35)] = uint8_t(x.Fields.size());
    for (size_t k = 0; k < x.Fields.size(); ++k) PutAt(index, d + (large ? 54 : 36) + k * 2, x.Fields[k]);
  }
  if (large && t.Indexes[0].Fields.empty()) index[3978] = 1;
  if (t.Version == 5) {
    index[3891] = uint8_t(t.TextFields.size());
    for (size_t k = 0; k < t.TextFields.size(); ++k) PutAt(index, 3908 + k * 2, t.TextFields[k]);
  }
  if (t.Version == 5 && t.StopWords) {
    // Items (u32 length + bytes) never span pages; one that does not fit starts the next page,
    // its length also written where at least 4 bytes are left.
    constexpr size_t PageSize = 4096, Header = 13;
    std::vector<std::vector<uint8_t>> pages(1, std::vector<uint8_t>(PageSize, 0));
    size_t at = Header;
    const auto item = [&](const std::vector<uint8_t>& bytes, bool bare) {
      const size_t size = bytes.size() + (bare ? 0 : 4);
      if (PageSize - at < size) {
        if (!bare && PageSize - at >= 4) PutAt(pages.back(), at, uint32_t(bytes.size()));
        pages.emplace_back(PageSize, 0);
        at = Header;
      }
      if (!bare) {
        PutAt(pages.back(), at, uint32_t(bytes.size()));
        at += 4;
      }
      std::copy(bytes.begin(), bytes.end(), pages.back().begin() + std::ptrdiff_t(at));
      at += bytes.size();
    };
    std::vector<uint8_t> count(4, 0);
    PutAt(count, 0, uint32_t(t.StopWords->size()));
    item(count, true);
    for (const std::string& word : *t.StopWords) item(Bytes(word), false);
    item(t.SpaceChars, false);
    item(t.IncludeChars, false);
    // Chain page k (0-based) is file page count - k.
    const size_t n = pages.size();
    for (size_t k = 0; k < n; ++k) {
      pages[k][0] = 4;
      PutAt(pages[k], 7, uint32_t(k + 1 < n ? n - k - 1 : 0));
    }
    PutAt(index, 3950, uint32_t(n));
    for (size_t page = 1; page <= n; ++page) {
      const std::vector<uint8_t>& image = pages[n - page];
      index.insert(index.end(), image.begin(), image.end());
    }
  }
  WriteFileBytes(folder + "/" + name + ".idx", index);
}

}  // namespace tvtest
