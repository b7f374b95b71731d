#pragma once
// The data layer's services over a catalogue of their own, without the data module and its
// scripted shell: the catalogue connected to the test's folder, its runner, the change notices
// (each report kept in Reports) and the context the services are made from.

#include <memory>
#include <vector>

#include "data/change_notices.h"
#include "data/data_catalogue.h"
#include "data/services/service_context.h"
#include "data/sql_runner.h"
#include "tests/data/data_module_fixture.h"

namespace tvtest {

class TBareServicesTest : public TDataModuleTest {
 protected:
  // REQUIRES: the test's folder holds a database.
  tvdata::TServiceContext& OpenBare() {
    Catalogue = std::make_unique<tvdata::TDataCatalogue>(*dezivadb::DefaultSession(), User);
    Catalogue->Database().SetDirectory(Dir.Path());
    Catalogue->Database().Open();
    Sql = std::make_unique<tvdata::TSqlRunner>(Catalogue->Database(), Catalogue->sqlTemp());
    Notices.SetSink([this](const tvdata::TChangeNotices::TTables& tables) { Reports.push_back(tables); });
    Context = std::make_unique<tvdata::TServiceContext>(
        tvdata::TServiceContext{*Catalogue, *Sql, Clock, User, Notices});
    return *Context;
  }

  tvdata::TChangeNotices Notices;
  std::vector<tvdata::TChangeNotices::TTables> Reports;
  std::unique_ptr<tvdata::TDataCatalogue> Catalogue;
  std::unique_ptr<tvdata::TSqlRunner> Sql;
  std::unique_ptr<tvdata::TServiceContext> Context;
};

}  // namespace tvtest
