#include "tests/support/engine_fixture.h"

namespace tvtest {

TStartedEngine::TStartedEngine(const deziva::TEngineSettings& settings) {
  FEngine.SetSettings(settings);
  FEngine.LoadLocales();
  FEngine.Startup("");
}

TStartedEngine::~TStartedEngine() {
  // A test must close what it opened; the engine's destructor frees the files either way.
  try {
    if (FEngine.Active()) FEngine.Shutdown();
  } catch (const deziva::EDEZIVAEngineError& e) {
    ADD_FAILURE() << "engine left with open files: " << e.what();
  }
}

}  // namespace tvtest
