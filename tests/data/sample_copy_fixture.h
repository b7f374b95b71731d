#pragma once
// A data module over a copy of the sample database that the test program's build makes once.

#include "tests/data/data_module_fixture.h"

namespace tvtest {

class TSampleCopyTest : public TDataModuleTest {
 protected:
  // The sample's files (made as on the fixture's first day, whatever the clock says now) into the
  // test's folder, then the module over them.
  tvdata::TDataModuleData& OpenSampleCopy() {
    const tvds::TDateTime now = Clock.Now();
    Clock.SetToday(2026, 12, 17);
    MakeSampleDatabase();
    Clock.SetNow(now);
    return OpenModule();
  }
};

}  // namespace tvtest
