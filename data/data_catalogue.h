#pragma once
// TDataCatalogue: the data module's components as the rest of the data layer reaches them: the
// primary database, every dataset (by typed accessor or, for names that come from outside such as
// report templates and record-view descriptions, by name), the data sources and the actions.
//
// It owns nothing: the components belong to their owner (the data module), which registers them
// here once it has made them (Bind) and outlives the catalogue. A typed accessor names a dataset
// of catalogue_names.h, so a misspelt one fails to compile; Bind checks that each exists.
//
// Which open datasets read a table (DataSetsReading) comes from the catalogue's own SQL texts and
// table names: the change notices refresh those after a write. GUI thread only; not copyable.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/catalogue_names.h"
#include "data/data_action.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/component.h"
#include "platform/dataset/data_link.h"

namespace tvdata {

class TDataCatalogue {
 public:
  explicit TDataCatalogue(tvds::TComponent& owner) : FOwner(owner) {}
  TDataCatalogue(const TDataCatalogue&) = delete;
  TDataCatalogue& operator=(const TDataCatalogue&) = delete;

  // REQUIRES: the owner holds every dataset of catalogue_names.h (std::logic_error otherwise).
  void Bind(dezivadb::TDEZIVADatabase& database, std::vector<dezivadb::TDEZIVADBDataSet*> dataSets,
            std::vector<tvds::TDataSource*> dataSources, std::vector<std::unique_ptr<TDataAction>>* actions);

  dezivadb::TDEZIVADatabase& Database() const { return *FDatabase; }
  // Every dataset, in catalogue order (sqlTemp first).
  const std::vector<dezivadb::TDEZIVADBDataSet*>& DataSets() const { return FDataSets; }
  const std::vector<tvds::TDataSource*>& DataSources() const { return FDataSources; }
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const { return *FActions; }

  // By name: nullptr when the catalogue has none of that name and kind.
  dezivadb::TDEZIVADBDataSet* DataSet(const std::string& name) const;
  dezivadb::TDEZIVAQuery* Query(const std::string& name) const;
  dezivadb::TDEZIVATable* Table(const std::string& name) const;
  tvds::TDataSource* DataSource(const std::string& name) const;
  TDataAction* Action(const std::string& name) const;
  // REQUIRES: the name is in the catalogue (std::out_of_range otherwise).
  dezivadb::TDEZIVAQuery& QueryByName(const std::string& name) const;
  dezivadb::TDEZIVATable& TableByName(const std::string& name) const;

  // The datasets whose SQL reads the table, or that are the table (names compared without
  // regard to case), in catalogue order.
  std::vector<dezivadb::TDEZIVADBDataSet*> DataSetsReading(const std::string& table) const;

#define TV_QUERY_HANDLE(name) \
  dezivadb::TDEZIVAQuery& name() const { return *F_##name; }
#define TV_TABLE_HANDLE(name) \
  dezivadb::TDEZIVATable& name() const { return *F_##name; }
  TV_CATALOGUE_QUERIES(TV_QUERY_HANDLE)
  TV_CATALOGUE_TABLES(TV_TABLE_HANDLE)
#undef TV_QUERY_HANDLE
#undef TV_TABLE_HANDLE

 private:
  tvds::TComponent& FOwner;
  dezivadb::TDEZIVADatabase* FDatabase = nullptr;
  std::vector<dezivadb::TDEZIVADBDataSet*> FDataSets;
  std::vector<tvds::TDataSource*> FDataSources;
  std::vector<std::unique_ptr<TDataAction>>* FActions = nullptr;
  // Lower-case table name -> the datasets reading it, made on first use.
  mutable std::map<std::string, std::vector<dezivadb::TDEZIVADBDataSet*>> FReaders;
#define TV_QUERY_MEMBER(name) dezivadb::TDEZIVAQuery* F_##name = nullptr;
#define TV_TABLE_MEMBER(name) dezivadb::TDEZIVATable* F_##name = nullptr;
  TV_CATALOGUE_QUERIES(TV_QUERY_MEMBER)
  TV_CATALOGUE_TABLES(TV_TABLE_MEMBER)
#undef TV_QUERY_MEMBER
#undef TV_TABLE_MEMBER
};

}  // namespace tvdata
