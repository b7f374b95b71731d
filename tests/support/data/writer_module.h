#pragma once
// TWriterModule: the data module of a writer process of a two-process test (a helper program under
// tests/data/helpers/), made from the test doubles (temporary settings, the fake clock on the
// tests' day, a manual scheduler, the scripted shell) with DbPrimary open on the given folder.
// WaitForStart writes "ready\n" to standard output and waits for one byte on standard input, so
// that both processes start their work together. Not copyable; one per process.

#include <string>

#include "data/data_module.h"
#include "data/delayed_calls.h"
#include "data/user_settings.h"
#include "dbaccess/engine_component.h"
#include "platform/ini/ini_file.h"
#include "tests/support/data/fake_clock.h"
#include "tests/support/data/manual_scheduler.h"
#include "tests/support/data/shell_stub.h"
#include "tests/support/data/temp_settings_folder.h"

namespace tvtest {

class TWriterModule {
 public:
  explicit TWriterModule(const std::string& folder);
  TWriterModule(const TWriterModule&) = delete;
  TWriterModule& operator=(const TWriterModule&) = delete;

  // Raises std::runtime_error when standard input ends before the byte.
  void WaitForStart();

 private:
  dezivadb::TComponentLayer FLayer;
  TTempSettingsFolder FSettings;
  tvini::TIniFile FIni{FSettings.Root() + "/tenvora.ini"};

 public:
  TFakeClock Clock;  // on the tests' day, set before anything reads it
  tvdata::TUserSettings User;

 private:
  TManualScheduler FScheduler;
  tvdata::TqrwSharedTimer FTimer{FScheduler};

 public:
  TScriptedShell Shell;
  tvdata::TDataModuleData Module;
};

}  // namespace tvtest
