#pragma once
// TEngineSession: an engine session as the engine core owns it, made by
// TDEZIVAEngine::CreateSession and held by a session component. Internal to the component layer:
// the components' own headers name it by declaration only. Not thread-safe.

#include "engine/storage/engine.h"
#include "engine/storage/session.h"

namespace dezivadb {

class TEngineSession : public deziva::TEngineSessionBase {
 public:
  explicit TEngineSession(const deziva::TSessionEnvironment& environment) : Session(environment) {}
  deziva::TDataSession Session;
};

}  // namespace dezivadb
