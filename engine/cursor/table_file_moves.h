#pragma once
// Renaming and deleting one table file through the file registry, as maintenance swaps files.

#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/file_access.h"

namespace deziva {

// Renames one table file; a missing source is skipped. A failed rename raises DEZIVA_OSEACCES.
inline void MoveTableFile(ISharedFileRegistry& registry, const std::string& from, const std::string& to,
                          bool memory, const TErrorNames& names) {
  if (!registry.FileExists(from, memory)) return;
  if (registry.RenameFile(from, to, memory) < 0) RaiseEngineError(DEZIVA_OSEACCES, names);
}

// Deletes one table file; a missing one is skipped. A failed delete raises DEZIVA_OSEACCES.
inline void DeleteTableFile(ISharedFileRegistry& registry, const std::string& name, bool memory,
                            const TErrorNames& names) {
  if (!registry.FileExists(name, memory)) return;
  if (registry.DeleteFile(name, memory) < 0) RaiseEngineError(DEZIVA_OSEACCES, names);
}

}  // namespace deziva
