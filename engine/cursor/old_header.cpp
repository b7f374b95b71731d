/*
 * Turns the 127 header bytes of an older table into the current header structure plus the stored
 * password. The numbers are copied field by field from fixed offsets, while the two text fields
 * pass through OldText, which unscrambles them when needed. The encrypted flag therefore has to be
 * decoded before either text.
 */
#include "engine/cursor/old_header.h"

#include <algorithm>

#include "engine/storage/byte_order.h"
#include "engine/storage/keys.h"

namespace deziva {

namespace {

// A text field of the old header, unscrambled when the table is encrypted.
std::string OldText(std::span<const uint8_t> bytes, size_t offset, size_t maxLength, bool encrypted) {
  // One buffer serves both text fields, so it is sized for the longer one. Working on a copy
  // matters because the scrambler changes its bytes in place and the input is read-only.
  std::array<uint8_t, 1 + OldDescriptionLength> field{};
  static_assert(OldDescriptionLength >= OldPasswordLength);
  const std::span<uint8_t> text = std::span<uint8_t>(field).first(1 + maxLength);
  std::copy_n(bytes.begin() + ptrdiff_t(offset), text.size(), text.begin());
  if (encrypted) ScrambleOldHeaderText(text);
  return GetShortString(text, 0, maxLength);
}

}  // namespace

void ScrambleOldHeaderText(std::span<uint8_t> field) {
  XorScrambleBuffer(field.data(), uint32_t(field.size()), OldHeaderTextScrambleLow,
                    OldHeaderTextScrambleHigh);
}

TOldDataHeader DecodeOldDataHeader(std::span<const uint8_t, OldDataHeaderSize> bytes,
                                   const std::array<uint8_t, DigestSize>& engineSignatureDigest) {
  namespace off = old_data_header_offset;
  const std::span<const uint8_t> b = bytes;
  TOldDataHeader old;
  TDataHeader& h = old.Header;
  h.ChangeCount = GetLE<uint32_t>(b, off::ChangeCount);
  h.Version = b[off::Version];
  h.Signature = engineSignatureDigest;
  h.FreeRecordHead = GetLE<int32_t>(b, off::FreeRecordHead);
  h.NextPhysicalRecord = GetLE<int32_t>(b, off::NextPhysicalRecord);
  // One old counter served both.
  h.LastRecordID = GetLE<int32_t>(b, off::NextRecordID);
  // Both values start from the same stored number: an old counter of 40 gives LastRecordID 40 and
  // NextAutoInc 40.
  h.NextAutoInc = h.LastRecordID;
  h.RecordCount = 0;
  h.RecordSize = GetLE<uint16_t>(b, off::RecordSize);
  h.FieldCount = GetLE<uint16_t>(b, off::FieldCount);
  h.BlobFieldCount = GetLE<uint16_t>(b, off::BlobFieldCount);
  h.BlobBlockSize = GetLE<int32_t>(b, off::BlobBlockSize);
  h.LastBlobID = GetLE<int32_t>(b, off::NextBlobID);
  h.IndexPageSize = OldIndexPageSize;
  h.LastUpdate = GetLE<double>(b, off::LastUpdate);
  h.Encrypted = b[off::Encrypted] != 0;
  h.Description = OldText(b, off::Description, OldDescriptionLength, h.Encrypted);
  // The shift binds tighter than the OR, so the high word lands in the upper 16 bits: low 0x0409
  // and high 0x0001 give 0x00010409.
  h.LocaleID = uint32_t(GetLE<uint16_t>(b, off::LocaleLow)) | uint32_t(GetLE<uint16_t>(b, off::LocaleHigh))
                                                                  << 16;
  h.UserMajorVersion = GetLE<uint16_t>(b, off::UserMajorVersion);
  h.UserMinorVersion = GetLE<uint16_t>(b, off::UserMinorVersion);
  if (h.Encrypted) old.Password = OldText(b, off::Password, OldPasswordLength, true);
  return old;
}

}  // namespace deziva
