#pragma once
// TEngineFiles: the engine's own file services for the sessions made on one core: the registry of
// shared open files and the table files opened through it. The component layer builds its
// sessions' environments here, so that neither the registry nor the table files show above it.
//
// Owns the registry; the core must outlive it, and it must outlive the sessions made with its
// environment. Thread-safe as the registry is.

#include <memory>

#include "engine/storage/session.h"

namespace deziva {

class TDataEngine;
class TEngineFileRegistry;

class TEngineFiles {
 public:
  explicit TEngineFiles(TDataEngine& core);
  ~TEngineFiles();
  TEngineFiles(const TEngineFiles&) = delete;
  TEngineFiles& operator=(const TEngineFiles&) = delete;

  // The environment of a new session. REQUIRES: the core has started.
  TSessionEnvironment SessionEnvironment() const;

 private:
  TDataEngine& FCore;
  std::unique_ptr<TEngineFileRegistry> FRegistry;
};

}  // namespace deziva
