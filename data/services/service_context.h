#pragma once
// What a service of the data layer works with: the catalogue's components, the scratch
// statements, "now", the user's settings and the change notices it sends after a write. A
// service never sees the shell: where a user must be asked, the flow above it asks and hands the
// answer down. Everything here outlives the services made over it.

#include "data/change_notices.h"
#include "data/clock.h"
#include "data/data_catalogue.h"
#include "data/sql_runner.h"
#include "data/user_settings.h"

namespace tvdata {

struct TServiceContext {
  TDataCatalogue& Catalogue;
  TSqlRunner& Sql;
  const TClock& Clock;
  TUserSettings& Settings;
  TChangeNotices& Notices;
};

}  // namespace tvdata
