#pragma once
// TDataCatalogue: the data module's components as the rest of the data layer reaches them: the
// primary database, every dataset (by typed accessor or, for names that come from outside such as
// report templates and record-view descriptions, by name), the data sources and the actions.
//
// It makes and owns the components of the catalogue's tables (data/catalogue.h) on the session it
// is given: the database "DbPrimary" (never connected by the catalogue), the datasets with their
// declared fields, the data sources with their masters, the actions, and the new-record handlers'
// wiring. A typed accessor names a dataset of catalogue_names.h, so a misspelt one fails to
// compile; the catalogue checks on creation that each exists (std::logic_error). The session and
// the settings outlive it; the host is the object the components serve (the data module), told to
// whoever holds only a component.
//
// Which open datasets read a table (DataSetsReading) comes from the catalogue's own SQL texts and
// table names: the change notices refresh those after a write. GUI thread only; not copyable (a component).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/catalogue_names.h"
#include "data/data_action.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"
#include "platform/dataset/component.h"
#include "platform/dataset/data_link.h"

namespace tvdata {

class TUserSettings;

class TDataCatalogue : public tvds::TComponent {
 public:
  TDataCatalogue(dezivadb::TDEZIVASession& session, TUserSettings& settings,
                 tvds::TComponent* host = nullptr);
  ~TDataCatalogue() override;

  tvds::TComponent* Host() const { return FHost; }
  // The catalogue that owns the component, or nullptr.
  static TDataCatalogue* OwnerOf(const tvds::TComponent& component);

  dezivadb::TDEZIVADatabase& Database() const { return *FDatabase; }
  // Every dataset, in catalogue order (sqlTemp first).
  const std::vector<dezivadb::TDEZIVADBDataSet*>& DataSets() const { return FDataSets; }
  const std::vector<tvds::TDataSource*>& DataSources() const { return FDataSources; }
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const { return FActions; }

  // A dataset with calculated, lookup or custom fields gets its persistent fields (the columns of
  // its result, then the declared ones) before its first open; its BeforeOpen does this, and a
  // handler that later replaces that event calls it first.
  void EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet);
  // The body of a new-record handler of the wiring (NewRecordWiring); none does nothing.
  void SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body);
  // Every currency field, and those made later, shows the program's currency format.
  void ApplyCurrencyFormats();
  // The custom fields' captions and visibility from the settings.
  void ApplyCustomFieldSettings();
  // The "/n" line-break texts of the custom string fields.
  static void CustomStringGetText(tvds::TField& field, std::string& text, bool displayText);
  static void CustomStringSetText(tvds::TField& field, const std::string& text);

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

#define TV_QUERY_HANDLE(name)            \
  dezivadb::TDEZIVAQuery& name() const { \
    return *F_##name;                    \
  }
#define TV_TABLE_HANDLE(name)            \
  dezivadb::TDEZIVATable& name() const { \
    return *F_##name;                    \
  }
  TV_CATALOGUE_QUERIES(TV_QUERY_HANDLE)
  TV_CATALOGUE_TABLES(TV_TABLE_HANDLE)
#undef TV_QUERY_HANDLE
#undef TV_TABLE_HANDLE

 private:
  void BuildDataSet(dezivadb::TDEZIVASession& session, const TDataSetSpec& spec);
  void AddDeclaredFields(dezivadb::TDEZIVADBDataSet& dataSet, const TDataSetSpec& spec);
  void PrepareField(tvds::TField& field);
  void BindHandles();

  TUserSettings& FSettings;
  tvds::TComponent* FHost;
  dezivadb::TDEZIVADatabase* FDatabase = nullptr;  // owned as a component
  std::vector<dezivadb::TDEZIVADBDataSet*> FDataSets;
  std::vector<tvds::TDataSource*> FDataSources;
  std::vector<std::unique_ptr<TDataAction>> FActions;
  std::map<std::string, std::function<void(tvds::TDataSet&)>> FNewRecordHandlers;
  // ApplyCurrencyFormats set the currency fields' format: fields made later take it too.
  bool FCurrencyFormatsApplied = false;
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
