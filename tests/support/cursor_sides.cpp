/*
 * Picks at construction whether cursors open on the loopback server's own database or on one
 * reached through a logged-in client session; afterwards FDatabase and FClient carry that choice,
 * so callers need not ask which side they are on.
 */
#include "tests/support/cursor_sides.h"

#include "engine/storage/directory.h"

namespace tvtest {

using namespace deziva;

TCursorSides::TCursorSides(TCursorSide side, TLoopbackOptions options)
    : FSide(side), FServer(std::make_unique<TLoopbackServer>(std::move(options))) {
  if (!IsRemote()) {
    FDatabase = &Files().Database();
    return;
  }
  FClient = FServer->NewClient();
  FClient->Remote().Connect();
  FClient->Remote().Login();
  FDatabase = &FClient->OpenDirectory("DB", "", false, false, false);
}

TCursorSides::~TCursorSides() {
  // The client closes its directories and logs out while the server still runs to answer it.
  if (FClient) {
    FClient->CloseAllDirectories();
    FClient->Remote().Logout();
  }
  FClient.reset();
}

TDataSession& TCursorSides::Session() {
  return FClient ? *FClient : Files().Session();
}

std::unique_ptr<TDataCursor> TCursorSides::OpenCursor(const std::string& name, bool exclusive) {
  return Files().OpenCursor(name, exclusive, FDatabase);
}

}  // namespace tvtest
