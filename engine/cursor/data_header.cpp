#include "engine/cursor/data_header.h"

#include <span>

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

}  // namespace

TClosedDataHeader ReadClosedDataHeader(const TClosedHeaderSource& source, TDataSession& session,
                                       size_t maxPasswordLength, const TErrorNames& names) {
  TClosedDataHeader result;
  {
    THeaderFile file(*source.Files, names);
    file.SetName(source.DataFileName);
    file.SetInMemory(source.InMemory);
    file.SetReadOnly(true);
    file.Open();
    ReadFileArea(file, 0, result.Bytes);
    const std::span<const uint8_t> bytes = result.Bytes;
    CheckTableFileSignature(file, source.EngineSignatureDigest, bytes[data_header_offset::Version],
                            bytes.subspan(data_header_offset::Signature, DigestSize));
  }
  if (result.Bytes[data_header_offset::Encrypted] == 0) return result;

  const std::span<const uint8_t, DigestSize> check(result.Bytes.data() + data_header_offset::PasswordCheck,
                                                   DigestSize);
  for (int request = 0;; ++request) {
    if (const TDataPassword* password = session.FindPasswordByDigest(check)) {
      result.Password = password->Text().substr(0, maxPasswordLength);
      return result;
    }
    // A handler that keeps asking without adding a password, or keeps adding wrong ones, would
    // be asked forever.
    const uint32_t generation = session.PasswordGeneration();
    if (request >= MaxPasswordRequests || !session.RequestPassword() ||
        session.PasswordGeneration() == generation)
      RaiseEngineError(DEZIVA_NOTSUFFTABLERIGHTS, names);
  }
}

}  // namespace deziva
