#pragma once
// The default keys of the component layer: the key text of remote connections and the two
// passwords of an in-process database server. They are settings, not constants in the components:
// the application sets them (from its configuration) before it creates sessions, and every new
// session or engine default takes them from here. Their values are never logged or shown.
//
// The initial values are the database servers' published default, so that a server left at its
// factory setting can still be reached; a deployment that cares sets its own key on both sides.
//
// Not thread-safe: set them at start-up, before sessions are created.

#include <string>

namespace dezivadb {

struct TDEZIVAKeySettings {
  // Each key starts as the servers' published default (engine_component.cpp).
  TDEZIVAKeySettings();
  std::string RemoteEncryptionPassword;
  std::string ServerEncryptionPassword;
  std::string ServerConfigPassword;
};

// The process's default keys (initially the values above); assign to change them.
TDEZIVAKeySettings& DefaultKeySettings();

}  // namespace dezivadb
