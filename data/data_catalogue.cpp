// TDataCatalogue: the components by name and by accessor, and the datasets that read a table.

#include "data/data_catalogue.h"

#include <cctype>
#include <stdexcept>

#include "data/catalogue.h"
#include "data/utilities.h"

namespace tvdata {

namespace {

// The words of an SQL text (letters, digits and underscores), lower case.
std::vector<std::string> SqlWords(const std::string& sql) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : sql + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

void TDataCatalogue::Bind(dezivadb::TDEZIVADatabase& database, std::vector<dezivadb::TDEZIVADBDataSet*> dataSets,
                          std::vector<tvds::TDataSource*> dataSources,
                          std::vector<std::unique_ptr<TDataAction>>* actions) {
  FDatabase = &database;
  FDataSets = std::move(dataSets);
  FDataSources = std::move(dataSources);
  FActions = actions;
  FReaders.clear();
#define TV_BIND_QUERY(name)                                                          \
  F_##name = Query(#name);                                                           \
  if (!F_##name) throw std::logic_error("The catalogue has no query " #name);
#define TV_BIND_TABLE(name)                                                          \
  F_##name = Table(#name);                                                           \
  if (!F_##name) throw std::logic_error("The catalogue has no table " #name);
  TV_CATALOGUE_QUERIES(TV_BIND_QUERY)
  TV_CATALOGUE_TABLES(TV_BIND_TABLE)
#undef TV_BIND_QUERY
#undef TV_BIND_TABLE
}

dezivadb::TDEZIVADBDataSet* TDataCatalogue::DataSet(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVADBDataSet*>(FOwner.FindComponent(name));
}

dezivadb::TDEZIVAQuery* TDataCatalogue::Query(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVAQuery*>(FOwner.FindComponent(name));
}

dezivadb::TDEZIVATable* TDataCatalogue::Table(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVATable*>(FOwner.FindComponent(name));
}

tvds::TDataSource* TDataCatalogue::DataSource(const std::string& name) const {
  return dynamic_cast<tvds::TDataSource*>(FOwner.FindComponent(name));
}

TDataAction* TDataCatalogue::Action(const std::string& name) const {
  if (!FActions) return nullptr;
  for (const auto& action : *FActions)
    if (action->Name() == name) return action.get();
  return nullptr;
}

dezivadb::TDEZIVAQuery& TDataCatalogue::QueryByName(const std::string& name) const {
  dezivadb::TDEZIVAQuery* query = Query(name);
  if (!query) throw std::out_of_range("No query " + name + " in the data module");
  return *query;
}

dezivadb::TDEZIVATable& TDataCatalogue::TableByName(const std::string& name) const {
  dezivadb::TDEZIVATable* table = Table(name);
  if (!table) throw std::out_of_range("No table " + name + " in the data module");
  return *table;
}

std::vector<dezivadb::TDEZIVADBDataSet*> TDataCatalogue::DataSetsReading(const std::string& table) const {
  if (FReaders.empty()) {
    for (dezivadb::TDEZIVADBDataSet* dataSet : FDataSets) {
      const TDataSetSpec* spec = FindDataSetSpec(dataSet->Name());
      if (!spec) continue;
      std::vector<std::string> read;
      if (spec->Kind == TCatalogueKind::Table) {
        read.push_back(AsciiLower(spec->TableName));
      } else {
        read = SqlWords(spec->Sql);
      }
      for (const std::string& word : read) {
        std::vector<dezivadb::TDEZIVADBDataSet*>& readers = FReaders[word];
        if (readers.empty() || readers.back() != dataSet) readers.push_back(dataSet);
      }
    }
  }
  const auto found = FReaders.find(AsciiLower(table));
  return found == FReaders.end() ? std::vector<dezivadb::TDEZIVADBDataSet*>{} : found->second;
}

}  // namespace tvdata
