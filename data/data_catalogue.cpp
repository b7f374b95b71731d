// TDataCatalogue: the components by name and by accessor, and the datasets that read a table.

#include "data/data_catalogue.h"

#include <cctype>
#include <set>
#include <stdexcept>

#include "data/catalogue.h"
#include "data/currency_settings.h"
#include "data/lookup_cache.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/os/code_page.h"

namespace tvdata {

namespace {

// The custom fields of a dataset in Tag order after the dataset's base (101 .. 107 for property).
constexpr const char* CustomFieldNames[] = {"CustomString1", "CustomString2", "CustomString3",
                                            "CustomNumber1", "CustomNumber2", "CustomNumber3",
                                            "CustomDate1"};

// The datasets that lookup fields read: they keep their rows by key (data/lookup_cache.h).
bool IsLookupList(const std::string& name) {
  // Collected once, on the first call, from the lookup fields of the whole catalogue; later calls
  // only search the set.
  static const std::set<std::string> lists = [] {
    std::set<std::string> names;
    for (const TDataSetSpec& spec : DataSetCatalogue())
      for (const TFieldSpec& field : spec.Fields)
        if (!field.LookupDataSet.empty()) names.insert(field.LookupDataSet);
    return names;
  }();
  return lists.contains(name);
}

// The words of an SQL text (letters, digits and underscores), lower case.
std::vector<std::string> SqlWords(const std::string& sql) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word: without it "select * from tblUnit" would lose "tblunit",
  // since a word is stored only when a separator follows.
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

std::string ReplaceNoCase(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  // The body moves i itself, past a whole match or by one character. The text sought must not be
  // empty: it would match everywhere and i would never advance.
  for (size_t i = 0; i < text.size();) {
    bool match = i + from.size() <= text.size();
    for (size_t k = 0; match && k < from.size(); ++k)
      match = tvos::CP1252Upper(static_cast<uint8_t>(text[i + k])) ==
              tvos::CP1252Upper(static_cast<uint8_t>(from[k]));
    if (match) {
      // The replacement goes straight to the result and is not searched again.
      result += to;
      i += from.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

}  // namespace

// The order matters: each step finds the components of earlier ones by name. Datasets come first,
// then the data sources that point at them, then the master links that point at the sources, and
// the typed handles once every dataset exists.
TDataCatalogue::TDataCatalogue(dezivadb::TDEZIVASession& session, TUserSettings& settings,
                               tvds::TComponent* host)
    : tvds::TComponent(nullptr), FSettings(settings), FHost(host) {
  FDatabase = tvds::OwnedBy<dezivadb::TDEZIVADatabase>(this);
  FDatabase->SetName("DbPrimary");
  FDatabase->SetSessionName(session.SessionName());
  FDatabase->SetDatabaseName("DbPrimary");
  for (const TDataSetSpec& spec : DataSetCatalogue()) BuildDataSet(session, spec);
  for (const TDataSourceSpec& spec : DataSourceCatalogue()) {
    auto* source = tvds::OwnedBy<tvds::TDataSource>(this);
    source->SetName(spec.Name);
    source->SetDataSet(DataSet(spec.DataSet));
    FDataSources.push_back(source);
  }
  // A second pass over the datasets, because a master link needs a data source and that source
  // needs its own dataset. QueryByName throws when a dataset with a master is not a query.
  for (const TDataSetSpec& spec : DataSetCatalogue())
    if (!spec.MasterSource.empty()) QueryByName(spec.Name).SetDataSource(DataSource(spec.MasterSource));
  for (const TActionSpec& spec : ActionCatalogue()) FActions.push_back(std::make_unique<TDataAction>(spec));
  BindHandles();
  for (const TNewRecordWiring& wiring : NewRecordWiring())
    for (const std::string& name : wiring.DataSets)
      DataSet(name)->OnNewRecord = [this, handler = wiring.Handler](tvds::TDataSet& dataSet) {
        const auto found = FNewRecordHandlers.find(handler);
        if (found != FNewRecordHandlers.end() && found->second) found->second(dataSet);
      };
}

// Called here while the catalogue's members still exist; they go after this body and before the
// base class's destructor runs.
TDataCatalogue::~TDataCatalogue() {
  MarkDestroying();
}

// Looks at the direct owner only: a component owned by one of the catalogue's components gives
// nullptr.
TDataCatalogue* TDataCatalogue::OwnerOf(const tvds::TComponent& component) {
  return dynamic_cast<TDataCatalogue*>(component.Owner());
}

void TDataCatalogue::BindHandles() {
// Expanded once for each name in the catalogue lists. The typed accessors dereference these
// pointers without a check, so a missing name, or one of the other kind, has to stop the
// construction here.
#define TV_BIND_QUERY(name) \
  F_##name = Query(#name);  \
  if (!F_##name) throw std::logic_error("The catalogue has no query " #name);
#define TV_BIND_TABLE(name) \
  F_##name = Table(#name);  \
  if (!F_##name) throw std::logic_error("The catalogue has no table " #name);
  TV_CATALOGUE_QUERIES(TV_BIND_QUERY)
  TV_CATALOGUE_TABLES(TV_BIND_TABLE)
#undef TV_BIND_QUERY
#undef TV_BIND_TABLE
}

void TDataCatalogue::BuildDataSet(dezivadb::TDEZIVASession& session, const TDataSetSpec& spec) {
  dezivadb::TDEZIVADBDataSet* dataSet = nullptr;
  if (spec.Kind == TCatalogueKind::Table) {
    // The cached variant converts to a plain table pointer, so the rest of the setup is the same
    // for both; the query branch works likewise.
    auto* table = IsLookupList(spec.Name) ? tvds::OwnedBy<TLookupCached<dezivadb::TDEZIVATable>>(this)
                                          : tvds::OwnedBy<dezivadb::TDEZIVATable>(this);
    table->SetName(spec.Name);
    table->SetTableName(spec.TableName);
    if (!spec.IndexName.empty()) table->SetIndexName(spec.IndexName);
    dataSet = table;
  } else {
    auto* query = IsLookupList(spec.Name) ? tvds::OwnedBy<TLookupCached<dezivadb::TDEZIVAQuery>>(this)
                                          : tvds::OwnedBy<dezivadb::TDEZIVAQuery>(this);
    query->SetName(spec.Name);
    query->SetSQL(spec.Sql);
    query->SetRequestLive(spec.RequestLive);
    // Parameters are typed after the SQL text is set, and a declared one that the query does not
    // have is passed over.
    for (const TParamSpec& param : spec.Params)
      if (dezivadb::TDEZIVAParam* found = query->Params().FindParam(param.Name))
        found->SetDataType(param.Type);
    dataSet = query;
  }
  dataSet->SetSessionName(session.SessionName());
  dataSet->SetDatabaseName(FDatabase->DatabaseName());
  if (!spec.Filter.empty()) {
    dataSet->SetFilterText(spec.Filter);
    dataSet->SetFiltered(true);
  }
  // Datasets without declared or custom fields get no handler and leave their fields to the
  // framework. The cast in the handler holds because the event is set on the very dataset built
  // here.
  if (!spec.Fields.empty() || spec.CustomFieldBase > 0)
    dataSet->BeforeOpen = [this](tvds::TDataSet& opening) {
      EnsurePersistentFields(static_cast<dezivadb::TDEZIVADBDataSet&>(opening));
    };
  FDataSets.push_back(dataSet);
}

// The framework makes fields from the definitions only for a dataset that has none; a dataset
// with calculated, lookup or custom fields therefore declares every field it shows: the columns
// of its result, then its own fields.
void TDataCatalogue::EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet) {
  // Existing fields end the work, so a second open or an explicit call adds no duplicates.
  if (dataSet.Fields().Count() > 0) return;
  const TDataSetSpec* spec = FindDataSetSpec(dataSet.Name());
  if (!spec) return;
  // The result's columns are made first, because AddDeclaredFields then searches them for the
  // custom fields. PrepareField comes last, as it reads the tags set there.
  dataSet.InitFieldDefs();
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = dataSet.FieldDefs().Items(i);
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&dataSet);
  }
  AddDeclaredFields(dataSet, *spec);
  for (tvds::TField* field : dataSet.Fields().List()) PrepareField(*field);
}

void TDataCatalogue::AddDeclaredFields(dezivadb::TDEZIVADBDataSet& dataSet, const TDataSetSpec& spec) {
  for (const TFieldSpec& declared : spec.Fields) {
    const bool lookup = declared.Kind == tvds::TFieldKind::fkLookup && !declared.LookupDataSet.empty();
    tvds::TField* field = tvds::CreateFieldOfType(&dataSet, declared.Type, declared.Size);
    field->SetFieldName(declared.Name);
    // A lookup without a list (the all-time totals) stays empty, as a calculated field nobody fills.
    field->SetFieldKind(lookup ? tvds::TFieldKind::fkLookup : tvds::TFieldKind::fkCalculated);
    if (lookup) {
      field->SetLookupDataSet(DataSet(declared.LookupDataSet));
      field->SetKeyFields(declared.KeyFields);
      field->SetLookupKeyFields(declared.LookupKeyFields);
      field->SetLookupResultField(declared.LookupResultField);
    }
    // The field joins the dataset only when its name, kind and lookup links are complete.
    field->SetDataSet(&dataSet);
  }
  if (spec.CustomFieldBase <= 0) return;
  // The position in CustomFieldNames fixes the tag: with a base of 100, CustomString1 gets 101 and
  // CustomDate1 gets 107. A column missing from the result is skipped without shifting the others.
  // The tag is the key to the user settings, so reordering the names would swap captions and
  // visibility.
  for (int k = 0; k < 7; ++k)
    if (tvds::TField* field = dataSet.FindField(CustomFieldNames[k])) {
      field->SetTag(spec.CustomFieldBase + 1 + k);
      // The first three names are the string fields; only they get the line-break conversion.
      if (spec.CustomStringText && k < 3) {
        field->OnGetText = &CustomStringGetText;
        field->OnSetText = &CustomStringSetText;
      }
    }
}

// Custom-field captions and visibility, and the currency format where the module sets one.
void TDataCatalogue::PrepareField(tvds::TField& field) {
  const int tag = static_cast<int>(field.Tag());
  // Only custom fields are given a positive tag here; others keep their own caption and
  // visibility.
  if (tag > 0) {
    field.SetVisible(FSettings.GetShowCustomField(tag));
    field.SetDisplayLabel(FSettings.GetCustomFieldName(tag));
  }
  // This one field takes the currency format whether or not ApplyCurrencyFormats has run; other
  // currency fields wait for that call. The field must already belong to its dataset, whose name
  // is read here.
  const bool incomeAmount = field.DataSet()->Name() == "tblIncome_" && field.FieldName() == "Amount";
  if (incomeAmount || (FCurrencyFormatsApplied && field.DataType() == tvds::TFieldType::ftCurrency))
    field.SetDisplayFormat(CurrencyDisplayFormat(CurrencySettings()));
}

// Replaces an earlier body of the same name; an empty function switches the handler off, as the
// wiring tests for it.
void TDataCatalogue::SetNewRecordHandler(const std::string& handler,
                                         std::function<void(tvds::TDataSet&)> body) {
  FNewRecordHandlers[handler] = std::move(body);
}

// The loop reaches only fields that exist now; the flag makes PrepareField do the same for
// datasets first opened later. After a change of CurrencySettings() it must be called again, since
// each field holds a finished format text.
void TDataCatalogue::ApplyCurrencyFormats() {
  FCurrencyFormatsApplied = true;
  const std::string format = CurrencyDisplayFormat(CurrencySettings());
  for (tvds::TDataSet* dataSet : FDataSets)
    for (tvds::TField* field : dataSet->Fields().List())
      if (field->DataType() == tvds::TFieldType::ftCurrency) field->SetDisplayFormat(format);
}

// Renews the fields already made; those made later read the settings in PrepareField.
void TDataCatalogue::ApplyCustomFieldSettings() {
  for (tvds::TDataSet* dataSet : FDataSets)
    for (tvds::TField* field : dataSet->Fields().List()) {
      const int tag = static_cast<int>(field->Tag());
      if (tag <= 0) continue;
      field->SetVisible(FSettings.GetShowCustomField(tag));
      field->SetDisplayLabel(FSettings.GetCustomFieldName(tag));
    }
}

// The stored line break "a\r\nb" shows as "a/nb" on one line, and CustomStringSetText turns it
// back. As the search ignores case, a typed "/N" becomes a line break too.
void TDataCatalogue::CustomStringGetText(tvds::TField& field, std::string& text, bool) {
  text = ReplaceNoCase(field.AsString(), "\r\n", "/n");
}

void TDataCatalogue::CustomStringSetText(tvds::TField& field, const std::string& text) {
  field.SetAsString(ReplaceNoCase(text, "/n", "\r\n"));
}

dezivadb::TDEZIVADBDataSet* TDataCatalogue::DataSet(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVADBDataSet*>(FindComponent(name));
}

dezivadb::TDEZIVAQuery* TDataCatalogue::Query(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVAQuery*>(FindComponent(name));
}

dezivadb::TDEZIVATable* TDataCatalogue::Table(const std::string& name) const {
  return dynamic_cast<dezivadb::TDEZIVATable*>(FindComponent(name));
}

tvds::TDataSource* TDataCatalogue::DataSource(const std::string& name) const {
  return dynamic_cast<tvds::TDataSource*>(FindComponent(name));
}

// The name must match exactly, case included.
TDataAction* TDataCatalogue::Action(const std::string& name) const {
  for (const auto& action : FActions)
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

// The index covers every dataset, open or closed, so a caller that wants only open ones must
// filter. It is built once and stays valid because datasets are added only during construction.
// The answer is a copy.
std::vector<dezivadb::TDEZIVADBDataSet*> TDataCatalogue::DataSetsReading(const std::string& table) const {
  if (FReaders.empty()) {
    for (dezivadb::TDEZIVADBDataSet* dataSet : FDataSets) {
      const TDataSetSpec* spec = FindDataSetSpec(dataSet->Name());
      if (!spec) continue;
      std::vector<std::string> read;
      if (spec->Kind == TCatalogueKind::Table) {
        read.push_back(AsciiLower(spec->TableName));
      } else {
        // All words of the SQL go in, keywords and column names included; a lookup by table name
        // picks out the ones that matter.
        read = SqlWords(spec->Sql);
      }
      for (const std::string& word : read) {
        std::vector<dezivadb::TDEZIVADBDataSet*>& readers = FReaders[word];
        // One dataset's words are handled together, so comparing with the last entry is enough to
        // list it once, even when its SQL names the table twice.
        if (readers.empty() || readers.back() != dataSet) readers.push_back(dataSet);
      }
    }
  }
  const auto found = FReaders.find(AsciiLower(table));
  return found == FReaders.end() ? std::vector<dezivadb::TDEZIVADBDataSet*>{} : found->second;
}

}  // namespace tvdata
