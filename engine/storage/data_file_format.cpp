/*
 * Converts the 512-byte table header between its stored bytes and TDataHeader, one field at a time
 * at fixed offsets, because the packed layout puts integers at unaligned positions such as 25 and
 * 45. The two functions mirror each other and share no state, so a field added to one must be
 * added to the other at the same offset. Neither judges the values: range and consistency checks
 * are left to code such as VerifyHeader.
 */
#include <algorithm>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"

namespace deziva {

namespace o = data_header_offset;

void EncodeDataHeader(const TDataHeader& h, std::span<uint8_t, DataHeaderSize> bytes) {
  // Clearing first makes the result depend on the header alone, not on what the caller's buffer
  // held before.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  PutLE<uint32_t>(bytes, o::ChangeCount, h.ChangeCount);
  std::copy(h.Reserved1.begin(), h.Reserved1.end(), bytes.begin() + o::Reserved1);
  bytes[o::Version] = h.Version;
  std::copy(h.Signature.begin(), h.Signature.end(), bytes.begin() + o::Signature);
  PutLE<int32_t>(bytes, o::FreeRecordHead, h.FreeRecordHead);
  PutLE<int32_t>(bytes, o::NextPhysicalRecord, h.NextPhysicalRecord);
  PutLE<int32_t>(bytes, o::LastRecordID, h.LastRecordID);
  PutLE<int32_t>(bytes, o::NextAutoInc, h.NextAutoInc);
  PutLE<int32_t>(bytes, o::RecordCount, h.RecordCount);
  PutLE<uint16_t>(bytes, o::RecordSize, h.RecordSize);
  PutLE<uint16_t>(bytes, o::FieldCount, h.FieldCount);
  PutLE<uint16_t>(bytes, o::BlobFieldCount, h.BlobFieldCount);
  PutLE<int32_t>(bytes, o::BlobBlockSize, h.BlobBlockSize);
  PutLE<int32_t>(bytes, o::LastBlobID, h.LastBlobID);
  PutLE<int32_t>(bytes, o::IndexPageSize, h.IndexPageSize);
  // Stored without adjustment: GetLastUpdated adds 693,594.0, so a stored -648,594.0 reads as day
  // 45,000.
  PutLE<double>(bytes, o::LastUpdate, h.LastUpdate);
  // One length byte plus 100 characters fill 71 to 171, right up to the Encrypted flag at 172.
  PutShortString(bytes, o::Description, DataHeaderDescriptionLength, h.Description);
  bytes[o::Encrypted] = h.Encrypted ? 1 : 0;
  std::copy(h.PasswordCheck.begin(), h.PasswordCheck.end(), bytes.begin() + o::PasswordCheck);
  PutLE<uint32_t>(bytes, o::LocaleID, h.LocaleID);
  PutLE<uint16_t>(bytes, o::UserMajorVersion, h.UserMajorVersion);
  PutLE<uint16_t>(bytes, o::UserMinorVersion, h.UserMinorVersion);
  bytes[o::ChangeMark] = h.ChangeMark ? 1 : 0;
  std::copy(h.Reserved2.begin(), h.Reserved2.end(), bytes.begin() + o::Reserved2);
}

TDataHeader DecodeDataHeader(std::span<const uint8_t, DataHeaderSize> bytes) {
  TDataHeader h;
  h.ChangeCount = GetLE<uint32_t>(bytes, o::ChangeCount);
  std::copy_n(bytes.begin() + o::Reserved1, h.Reserved1.size(), h.Reserved1.begin());
  h.Version = bytes[o::Version];
  std::copy_n(bytes.begin() + o::Signature, DigestSize, h.Signature.begin());
  // Signed, so damaged bytes FF FF FF FF arrive as -1, which VerifyHeader rejects and
  // VerifyAndRepair resets to 0.
  h.FreeRecordHead = GetLE<int32_t>(bytes, o::FreeRecordHead);
  h.NextPhysicalRecord = GetLE<int32_t>(bytes, o::NextPhysicalRecord);
  h.LastRecordID = GetLE<int32_t>(bytes, o::LastRecordID);
  h.NextAutoInc = GetLE<int32_t>(bytes, o::NextAutoInc);
  h.RecordCount = GetLE<int32_t>(bytes, o::RecordCount);
  h.RecordSize = GetLE<uint16_t>(bytes, o::RecordSize);
  h.FieldCount = GetLE<uint16_t>(bytes, o::FieldCount);
  h.BlobFieldCount = GetLE<uint16_t>(bytes, o::BlobFieldCount);
  h.BlobBlockSize = GetLE<int32_t>(bytes, o::BlobBlockSize);
  h.LastBlobID = GetLE<int32_t>(bytes, o::LastBlobID);
  h.IndexPageSize = GetLE<int32_t>(bytes, o::IndexPageSize);
  h.LastUpdate = GetLE<double>(bytes, o::LastUpdate);
  h.Description = GetShortString(bytes, o::Description, DataHeaderDescriptionLength);
  // Any nonzero byte counts as true, and a rewrite stores it as 1, so a 7 here does not survive a
  // round trip.
  h.Encrypted = bytes[o::Encrypted] != 0;
  std::copy_n(bytes.begin() + o::PasswordCheck, DigestSize, h.PasswordCheck.begin());
  h.LocaleID = GetLE<uint32_t>(bytes, o::LocaleID);
  h.UserMajorVersion = GetLE<uint16_t>(bytes, o::UserMajorVersion);
  h.UserMinorVersion = GetLE<uint16_t>(bytes, o::UserMinorVersion);
  h.ChangeMark = bytes[o::ChangeMark] != 0;
  // Copies 314 bytes, from 198 to the header's end at 512.
  std::copy_n(bytes.begin() + o::Reserved2, h.Reserved2.size(), h.Reserved2.begin());
  return h;
}

}  // namespace deziva
