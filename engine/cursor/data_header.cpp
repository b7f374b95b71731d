#include "engine/cursor/data_header.h"

#include <span>

#include "engine/cursor/old_header.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/session.h"
#include "engine/storage/table_file_header.h"

namespace deziva {

namespace {

// The data file seen for its header only, raising with the cursor's names.
class THeaderFile : public TEngineFile {
 public:
  THeaderFile(ISharedFileRegistry& files, TErrorNames names) : TEngineFile(files), FNames(std::move(names)) {}
  TErrorNames ErrorNames() const override { return FNames; }
  std::string GetDisplayName() const override { return FNames.TableName; }

 private:
  TErrorNames FNames;
};

// Asks the session's password handler until `find` gives a session password; 10498 when the
// handler declines or adds none. A handler that keeps adding wrong passwords would be asked
// forever, so it is asked MaxPasswordRequests times at most.
template <typename TFind>
const TDataPassword& AwaitPassword(TDataSession& session, TFind find, const TErrorNames& names) {
  for (int request = 0;; ++request) {
    if (const TDataPassword* password = find()) return *password;
    const uint32_t generation = session.PasswordGeneration();
    if (request >= MaxPasswordRequests || !session.RequestPassword() ||
        session.PasswordGeneration() == generation)
      RaiseEngineError(DEZIVA_NOTSUFFTABLERIGHTS, names);
  }
}

}  // namespace

TClosedDataHeader ReadClosedDataHeader(const TClosedHeaderSource& source, TDataSession& session,
                                       size_t maxPasswordLength, const TErrorNames& names) {
  TClosedDataHeader result;
  std::string oldPassword;
  bool oldFormat = false;
  {
    THeaderFile file(*source.Files, names);
    file.SetName(source.DataFileName);
    file.SetInMemory(source.InMemory);
    file.SetReadOnly(true);
    file.Open();
    int64_t length = 0;
    {
      // An old table's file may be shorter than a current header.
      TAccessGuard guard(file);
      file.SeekTo(0, DEZIVA_READERR);
      length = file.Read(result.Bytes, true);
    }
    const std::span<const uint8_t> bytes = result.Bytes;
    const uint8_t version =
        length > int64_t(data_header_offset::Version) ? bytes[data_header_offset::Version] : 0;
    oldFormat = IsOldTableVersion(version) && length >= int64_t(OldDataHeaderSize);
    if (oldFormat) {
      const TOldDataHeader old =
          DecodeOldDataHeader(bytes.first<OldDataHeaderSize>(), source.EngineSignatureDigest);
      result.Bytes.fill(0);
      EncodeDataHeader(old.Header, result.Bytes);
      oldPassword = old.Password;
    } else {
      if (length != int64_t(DataHeaderSize)) file.Raise(DEZIVA_READERR);
      CheckTableFileSignature(file, source.EngineSignatureDigest, version,
                              bytes.subspan(data_header_offset::Signature, DigestSize));
    }
  }
  if (result.Bytes[data_header_offset::Encrypted] == 0) return result;

  const TDataPassword* found = nullptr;
  if (oldFormat) {
    // The old format keeps the password itself: the session must hold that text.
    found = &AwaitPassword(
        session, [&] { return session.FindPassword(oldPassword); }, names);
  } else {
    const std::span<const uint8_t, DigestSize> check(result.Bytes.data() + data_header_offset::PasswordCheck,
                                                     DigestSize);
    found = &AwaitPassword(
        session, [&] { return session.FindPasswordByDigest(check); }, names);
  }
  result.Password = found->Text().substr(0, maxPasswordLength);
  return result;
}

}  // namespace deziva
