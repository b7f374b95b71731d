/*
 * Creates one shared-file registry for a core and puts that same registry, with the table files
 * built on it, into each session environment it returns.
 */
#include "engine/storage/engine_files.h"

#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/table_files.h"

namespace deziva {

TEngineFiles::TEngineFiles(TDataEngine& core) : FCore(core), FRegistry(std::make_unique<TEngineFileRegistry>(core)) {}

TEngineFiles::~TEngineFiles() = default;

TSessionEnvironment TEngineFiles::SessionEnvironment() const {
  return SessionEnvironmentOf(FCore, *FRegistry, EngineTableFiles(FCore, *FRegistry));
}

}  // namespace deziva
