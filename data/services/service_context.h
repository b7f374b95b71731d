#pragma once
// What a service of the data layer works with: the catalogue's components, the scratch
// statements, "now", the user's settings and the change notices it sends after a write. A
// service never sees the shell: where a user must be asked, the flow above it asks and hands the
// answer down. Everything here outlives the services made over it.
//
// The catalogue, the statements and the components are held and passed by reference only, so
// they are declared here and a service's .cpp includes the headers of what it uses: the
// components' headers are the heaviest of the layer.

#include "data/change_notices.h"
#include "data/clock.h"

namespace tvds {
class TDataSet;
class TDataSource;
class TField;
class TStringList;
class TVariant;
}  // namespace tvds

namespace dezivadb {
class TDEZIVAQuery;
}  // namespace dezivadb

namespace tvdata {

class TDataAction;
class TDataCatalogue;
class TSqlRunner;
class TUserSettings;

struct TServiceContext {
  TDataCatalogue& Catalogue;
  TSqlRunner& Sql;
  const TClock& Clock;
  TUserSettings& Settings;
  TChangeNotices& Notices;
};

}  // namespace tvdata
