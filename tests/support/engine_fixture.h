#pragma once
// A bare engine core for storage tests: a TDataEngine with its locales loaded, started without the
// component layer, and a temporary folder for its files. The engine is shut down and freed when the
// test ends.

#include <gtest/gtest.h>

#include "engine/storage/engine.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

// The engine started with the given settings (defaults otherwise); stopped and freed by its owner.
class TStartedEngine {
 public:
  explicit TStartedEngine(const deziva::TEngineSettings& settings = {});
  ~TStartedEngine();
  TStartedEngine(const TStartedEngine&) = delete;
  TStartedEngine& operator=(const TStartedEngine&) = delete;

  deziva::TDataEngine& Engine() { return FEngine; }

 private:
  deziva::TDataEngine FEngine;
};

class TEngineTest : public testing::Test {
 protected:
  deziva::TDataEngine& Engine() { return FStarted.Engine(); }
  TTempDir Dir;

 private:
  TStartedEngine FStarted;
};

}  // namespace tvtest
