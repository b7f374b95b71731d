// Checks of the index file header and descriptors: the structural bounds of every open, the
// header check of an open with verification, and the verify-and-repair run.

#include <algorithm>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/keys.h"
#include "engine/storage/names.h"
#include "engine/storage/table_file_header.h"
#include "platform/os/code_page.h"
#include "platform/os/collation.h"

namespace deziva {

namespace off = index_desc_offset;

namespace {

// A string field or a memo BLOB qualifies; a BLOB of another subtype does not. Both VerifyHeader
// and VerifyAndRepair use this test, so a field number that a repair keeps in the full-text index
// also passes the header check.
bool IsFullTextField(const TFieldDesc& field) {
  return field.FieldType == ftString || (field.FieldType == ftBlob && field.SubType == fstMemo);
}

// The full-text index has one fixed definition: name, key size, full compression and no counts
// must all agree. VerifyAndRepair writes exactly these four values when this fails, so the two
// must be changed together.
bool IsDefinedFullText(const TIndexDescriptor& desc) {
  return tvos::CompareShortText(desc.GetName(), FullTextIndexName) == 0 &&
         desc.GetKeySize() == FullTextKeySize && desc.GetCompression() == icFull && desc.GetNoCounts();
}

}  // namespace

// Pages are sized and unpacked from these values, so they are bounded on every open.
void TIndexFile::CheckStructure() const {
  // Lets at least three bare keys fit in the data area. With 4096-byte pages that is (4096 - 13) /
  // 3 = 1361 bytes, or MaxIndexKeySize if that is lower.
  const uint32_t keyBound = std::min<uint32_t>(MaxIndexKeySize, (FPageSize - page_layout::HeaderSize) / 3);
  for (int slot = 0; slot < IndexSlotCount; ++slot) {
    // Slot 0 is the primary index and slots 1 to GetIndexCount() are the others, so the count
    // itself is still a used slot. Slots above it are skipped, except the full-text slot, which is
    // checked whatever the count is.
    if (slot > GetIndexCount() && slot != FullTextIndexSlot) continue;
    const TIndexDescriptor& desc = FDescs[size_t(slot)];
    // The stored key size of a non-unique index includes the 4-byte RecordID at the key's end, so
    // its limit is four bytes higher.
    const uint32_t bound = keyBound + (desc.GetUnique() ? 0 : 4);
    if (desc.GetKeySize() > bound || desc.GetFieldCount() > MaxIndexFields ||
        desc.GetCompression() > icFull || !IsValidPage(GetRootPage(slot)) ||
        !IsValidPage(GetDataRootPage(slot)))
      RaiseHeaderCorrupt();
  }
}

// Raises at the first check that fails and changes nothing. Unlike CheckStructure it also tests
// names, field numbers and the key size computed from the fields.
void TIndexFile::VerifyHeader() {
  const std::span<const TFieldDesc> fields = FFields;
  auto check = [this](bool ok) {
    if (!ok) RaiseHeaderCorrupt();
  };
  check(IsValidPage(HeaderU32(index_header_offset::FreePageHead)));
  const uint32_t keyBound = std::min<uint32_t>(MaxIndexKeySize, (FPageSize - page_layout::HeaderSize) / 3);
  for (int slot = 0; slot <= GetIndexCount(); ++slot) {
    const TIndexDescriptor& desc = FDescs[size_t(slot)];
    const std::string name = desc.GetName();
    if (slot == 0) {
      check(name.empty() && desc.GetUnique() && desc.GetFieldNumber(0) != 0);
    } else {
      // The length is tested before the first character is looked at, and the cast keeps a
      // character above 127 from being passed as a negative number.
      check(!name.empty() && IsIdentStartChar(static_cast<unsigned char>(name[0])) &&
            name.size() <= IndexNameLength);
      for (int other = 1; other <= GetIndexCount(); ++other)
        check(other == slot || !SameIndexName(FDescs[size_t(other)].GetName(), name));
    }
    check(desc.GetFieldCount() >= 1 && desc.GetFieldCount() <= MaxIndexFields);
    const TKeySizeResult key = ComputeIndexKeySize(desc, fields);
    // The loop below indexes fields by number - 1 with no bound of its own, so it relies on this
    // check having refused unknown field numbers first.
    check(key.BadField < 0);
    for (int i = 0; i < key.FieldsFound; ++i) {
      const uint16_t number = desc.GetFieldNumber(i);
      // RecordID and RecordHash keys have reserved numbers that are no positions in the field
      // list, so they must be ruled out before the list is indexed.
      check(number == RecordIDKeyField || number == RecordHashKeyField ||
            fields[number - 1].FieldType != ftBlob);
    }
    // This computed size leaves out the RecordID, so the bound applies without the extra 4 bytes
    // that CheckStructure allows for the stored size.
    check(key.KeySize >= 1 && key.KeySize <= keyBound);
    check(IsValidPage(GetRootPage(slot)) && IsValidPage(GetDataRootPage(slot)));
  }
  const TIndexDescriptor& text = FDescs[FullTextIndexSlot];
  check(text.GetFieldCount() <= MaxIndexFields && IsDefinedFullText(text));
  for (int i = 0; i < text.GetFieldCount(); ++i) {
    const uint16_t number = text.GetFieldNumber(i);
    // A full-text index may have no fields at all, but a number within its field count must name
    // an existing text field. The range tests come first because number - 1 is the index.
    check(number >= 1 && number <= fields.size() && IsFullTextField(fields[number - 1]));
  }
  check(IsValidPage(GetRootPage(FullTextIndexSlot)) && IsValidPage(GetDataRootPage(FullTextIndexSlot)));
}

// Each slot is worked through in a fixed order: name, field numbers, key size, field count, root
// pages. Later steps are computed from the copy as the earlier ones left it. The result is true
// only when nothing was found, so a run that repaired everything still returns false.
bool TIndexFile::VerifyAndRepair(ILogSink& log, bool verifyOnly) {
  const std::span<const TFieldDesc> fields = FFields;
  bool ok = true;
  // One finding: the short line when verifying, the line with its suffix when repairing. Fixes are
  // made on a working copy in both modes, so that verifying reports exactly what repairing does.
  auto finding = [&](const std::string& line, const std::string& suffix) {
    ok = false;
    log.LogMessage(verifyOnly ? line : line + suffix);
    // The result is constant, so the fix under each "if (finding(...))" runs in both modes.
    return true;
  };
  const std::string fixed = ", error fixed";
  const uint32_t keyBound = std::min<uint32_t>(MaxIndexKeySize, (FPageSize - page_layout::HeaderSize) / 3);

  // Root and free-head findings change nothing: the index rebuild that follows a repair resets them.
  if (!IsValidPage(HeaderU32(index_header_offset::FreePageHead)))
    finding("Invalid free index page pointer", fixed);

  std::vector<int> slots;
  for (int slot = 0; slot <= GetIndexCount(); ++slot) slots.push_back(slot);
  slots.push_back(FullTextIndexSlot);
  for (int slot : slots) {
    TIndexDescriptor desc = FDescs[size_t(slot)];
    const bool fullText = slot == FullTextIndexSlot;
    if (slot == 0) {
      if (!desc.GetName().empty() || !desc.GetUnique() || desc.GetFieldNumber(0) == 0) {
        if (finding("Invalid primary index definition", fixed)) {
          // Without a first field there is nothing to build a key from, so the whole descriptor is
          // replaced. Otherwise the fields stay and only name and uniqueness are set right.
          if (desc.GetFieldNumber(0) == 0) desc = BuiltInPrimaryIndexDesc();
          desc.SetName("");
          desc.SetFlag(off::Unique, 1);
        }
      }
    } else if (!fullText) {
      const std::string name = desc.GetName();
      const std::string trimmed = TrimText(name);
      // The prefix makes a valid start: "1st" becomes "_1st", and an empty name becomes "_".
      if (trimmed.empty() || !IsIdentStartChar(tvos::CP1252Upper(static_cast<uint8_t>(trimmed[0]))))
        if (finding("Invalid index name for index " + name, fixed)) desc.SetName("_" + name);
      // Runs after the prefix step, because the added "_" can push a name that was exactly at the
      // limit one character over it.
      if (TrimText(desc.GetName()).size() > IndexNameLength) {
        const std::string current = desc.GetName();
        if (finding("Invalid index name (too long) for index " + current, fixed))
          desc.SetName(TrimText(current).substr(0, IndexNameLength));
      }
      // Only later slots are compared, so the earlier of two equal names is the one renamed: with
      // "ByName" in slots 1 and 3, slot 1 becomes "_ByName".
      for (int later = slot + 1; later <= GetIndexCount(); ++later) {
        if (!SameIndexName(FDescs[size_t(later)].GetName(), desc.GetName())) continue;
        const std::string current = desc.GetName();
        if (finding("Duplicate index name for index " + current, fixed)) desc.SetName("_" + current);
        break;
      }
    } else if (!IsDefinedFullText(desc)) {
      if (finding("Invalid index definition for index " + desc.GetName(), fixed)) {
        desc.SetName(FullTextIndexName);
        desc.SetKeySize(FullTextKeySize);
        desc.SetFlag(off::Compression, icFull);
        desc.SetFlag(off::NoCounts, 1);
      }
    }

    const std::string name = desc.GetName();
    // Field numbers: a 0 before further numbers, or a number naming no field of the table, goes.
    for (int i = 0; i < MaxIndexFields;) {
      const uint16_t number = desc.GetFieldNumber(i);
      bool bad;
      if (number == 0) {
        bad = false;
        // A zero ends the list only if nothing but zeros follows. In 3, 0, 5 the zero is bad, and
        // removing it gives 3, 5.
        for (int j = i + 1; j < MaxIndexFields && !bad; ++j) bad = desc.GetFieldNumber(j) != 0;
      } else if (fullText) {
        bad = number > fields.size() || !IsFullTextField(fields[number - 1]);
      } else {
        // A BLOB key field is refused at open with verification too, so it goes like an unknown one.
        bad = number != RecordIDKeyField && number != RecordHashKeyField &&
              (number > fields.size() || fields[number - 1].FieldType == ftBlob);
      }
      if (!bad) {
        if (number == 0) break;
        ++i;
        continue;
      }
      if (finding("Invalid field number " + std::to_string(number) + " in index " + name,
                  ", error fixed and field removed from index")) {
        // Closes the gap and leaves i where it is, so the number that moves into this position is
        // tested next.
        for (int j = i; j + 1 < MaxIndexFields; ++j) desc.SetFieldNumber(j, desc.GetFieldNumber(j + 1));
        desc.SetFieldNumber(MaxIndexFields - 1, 0);
      }
    }

    const TKeySizeResult key = ComputeIndexKeySize(desc, fields);
    bool removed = false;
    if (!fullText) {
      // A size of 0 is what remains when no usable field is left. Such an index cannot be mended,
      // so it is only marked here; deleting it now would disturb the slot numbers this loop still
      // walks.
      if (key.KeySize < 1 || key.KeySize > keyBound) {
        removed = true;
        if (finding("Invalid key size of " + std::to_string(key.KeySize) + " for index " + name,
                    ", error fixed and index removed"))
          desc.SetFlag(off::RemoveMark, 1);
      } else {
        // A computed key of 20 bytes is stored as 20 for a unique index and as 24 for a non-unique
        // one.
        const uint32_t stored = key.KeySize + (desc.GetUnique() ? 0 : 4);
        if (desc.GetKeySize() != stored)
          if (finding("Invalid key size of " + std::to_string(desc.GetKeySize()) + " for index " + name,
                      fixed))
            desc.SetKeySize(uint16_t(stored));
      }
    }
    if (!removed) {
      if (desc.GetFieldCount() != key.FieldsFound)
        if (finding(
                "Invalid key field count of " + std::to_string(desc.GetFieldCount()) + " for index " + name,
                fixed))
          desc.SetFlag(off::FieldCount, uint8_t(key.FieldsFound));
      if (!IsValidPage(GetRootPage(slot))) finding("Invalid root page pointer for index " + name, fixed);
      if (!IsValidPage(GetDataRootPage(slot)))
        finding("Invalid data root page pointer for index " + name, fixed);
    }
    // Storing the copy does not alter later findings: the duplicate test reads only higher slots,
    // which are still as they were loaded.
    if (!verifyOnly) FDescs[size_t(slot)] = desc;
  }

  if (!verifyOnly) {
    // Goes from the highest slot down, so that a deletion that closes up the slots above it cannot
    // carry a marked slot past the loop. The mark is cleared first and does not stay in the
    // descriptor.
    for (int slot = GetIndexCount(); slot >= 0; --slot)
      if (FDescs[size_t(slot)].GetFlag(off::RemoveMark) != 0) {
        FDescs[size_t(slot)].SetFlag(off::RemoveMark, 0);
        DeleteIndexDesc(slot, true);
      }
    FHeader[index_header_offset::Version] = TableVersion;
    MarkHeaderChanged();
    MarkDescsChanged();
  }
  return ok;
}

}  // namespace deziva
