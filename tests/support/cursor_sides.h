#pragma once
// One database reached from either side: locally, or through the loopback server by a remote
// session logged in to it. Tables are created on the server's engine (TCursorDatabase); cursors
// open on the chosen side, so that one test body runs against both and must give the same results.
//
// Use as the base of a parameterised fixture:
//   class MyTest : public tvtest::TCursorSidesTest {};
//   INSTANTIATE_TEST_SUITE_P(Sides, MyTest, tvtest::BothSides, tvtest::SideName);
//
// Destruction order: cursors opened here (kept by the test) before the client session before the
// server and its engine; a test keeps its cursors in members declared after nothing of this class.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/storage/session.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/loopback_server.h"

namespace tvtest {

enum class TCursorSide { Local, Remote };

class TCursorSides {
 public:
  explicit TCursorSides(TCursorSide side, TLoopbackOptions options = {});
  ~TCursorSides();
  TCursorSides(const TCursorSides&) = delete;
  TCursorSides& operator=(const TCursorSides&) = delete;

  bool IsRemote() const { return FSide == TCursorSide::Remote; }
  TLoopbackServer& Server() { return *FServer; }
  // The database the server answers from (and a local cursor opens on).
  TCursorDatabase& Files() { return FServer->Local(); }
  // The database the test's cursors open on.
  deziva::TDataDirectory& Database() { return *FDatabase; }
  deziva::TDataSession& Session();

  void CreateTable(const std::string& name, const TTableSpec& spec) { Files().CreateTable(name, spec); }
  std::unique_ptr<deziva::TDataCursor> OpenCursor(const std::string& name, bool exclusive = false);

 private:
  TCursorSide FSide;
  std::unique_ptr<TLoopbackServer> FServer;
  std::unique_ptr<deziva::TDataSession> FClient;
  deziva::TDataDirectory* FDatabase = nullptr;
};

class TCursorSidesTest : public testing::TestWithParam<TCursorSide> {
 protected:
  TCursorSides Sides{GetParam()};
};

inline const auto BothSides = testing::Values(TCursorSide::Local, TCursorSide::Remote);
inline std::string SideName(const testing::TestParamInfo<TCursorSide>& info) {
  return info.param == TCursorSide::Local ? "Local" : "Remote";
}

}  // namespace tvtest
