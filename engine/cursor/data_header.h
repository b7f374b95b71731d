#pragma once
// The data header of a table read while no cursor has the table open: the 512 bytes at the start
// of its data file (layout in data_file.h) and the text of the session password that opens an
// encrypted table. Delete and rename read it first, so that an encrypted table cannot be removed
// without its password; the header getters of a closed cursor read it too.
//
// The data file is opened read-only (a header read needs no write access, and must work on
// read-only media) and closed on every path; the 512 bytes are read under the file's access lock.
//
// A table of an older version (0 to 5) has a 127-byte header (old_header.h): it is presented in the
// current layout, and its password, which the old format stores itself, must be one the session
// holds.
//
// Stateless, for the session's thread. Raises 11010 missing file and the file layer's errors,
// 9217 a file shorter than its header, 12036 a version of 7 or more or a signature that is neither
// the engine's nor the default one, 10498 an encrypted table none of whose session passwords fits
// while the password handler declines, adds nothing, or has been asked MaxPasswordRequests times.

#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_access.h"

namespace deziva {

class TDataSession;

inline constexpr int MaxPasswordRequests = 16;

struct TClosedDataHeader {
  std::array<uint8_t, DataHeaderSize> Bytes{};
  // Empty unless the table is encrypted; cut to the caller's maximum length.
  std::string Password;
};

struct TClosedHeaderSource {
  ISharedFileRegistry* Files = nullptr;
  std::string DataFileName;
  bool InMemory = false;
  std::array<uint8_t, 16> EngineSignatureDigest{};
};

TClosedDataHeader ReadClosedDataHeader(const TClosedHeaderSource& source, TDataSession& session,
                                       size_t maxPasswordLength, const TErrorNames& names);

}  // namespace deziva
