// TDataModuleData: the components of the catalogue, made from its tables.

#include <set>

#include "data/data_module.h"
#include "data/lookup_cache.h"
#include "data/user_settings.h"

namespace tvdata {

namespace {

// The custom fields of a dataset in Tag order after the dataset's base (101 .. 107 for property).
constexpr const char* CustomFieldNames[] = {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                                            "CustomNumber2", "CustomNumber3", "CustomDate1"};

// The datasets that lookup fields read: they keep their rows by key (data/lookup_cache.h).
bool IsLookupList(const std::string& name) {
  // Built on the first call by scanning the whole catalogue; later calls only search the finished
  // set. Fields that name no lookup dataset add nothing.
  static const std::set<std::string> lists = [] {
    std::set<std::string> names;
    for (const TDataSetSpec& spec : DataSetCatalogue())
      for (const TFieldSpec& field : spec.Fields)
        if (!field.LookupDataSet.empty()) names.insert(field.LookupDataSet);
    return names;
  }();
  return lists.contains(name);
}

}  // namespace

// The order matters: datasets come first because the sources find them by name, and the sources
// before the master links that use them. Bind receives the filled lists, and the typed Catalogue()
// accessors are used only after it.
void TDataModuleData::BuildCatalogue() {
  for (const TDataSetSpec& spec : DataSetCatalogue()) BuildDataSet(spec);
  for (const TDataSourceSpec& spec : DataSourceCatalogue()) {
    auto* source = tvds::OwnedBy<tvds::TDataSource>(this);
    source->SetName(spec.Name);
    source->SetDataSet(DataSet(spec.DataSet));
    FDataSources.push_back(source);
  }
  // Needs a second pass over the datasets, as no source exists while the first pass builds them.
  // The name is resolved with QueryByName, so an entry with a master source has to be a query.
  for (const TDataSetSpec& spec : DataSetCatalogue())
    if (!spec.MasterSource.empty()) QueryByName(spec.Name).SetDataSource(DataSource(spec.MasterSource));
  for (const TActionSpec& spec : ActionCatalogue()) FActions.push_back(std::make_unique<TDataAction>(spec));
  FCatalogue.Bind(*FDbPrimary, FDataSetList, FDataSources, &FActions);
  FSqlTemp = &Catalogue().sqlTemp();
  FSql = std::make_unique<TSqlRunner>(*FDbPrimary, *FSqlTemp);
  WireNewRecords();
  Catalogue().sqlFilter_ForIncome_().BeforeOpen = [this](tvds::TDataSet& dataSet) {
    sqlFilter_ForIncome_BeforeOpen(dataSet);
  };
  // The income tenant chooser is read afresh after it closes.
  Catalogue().sqlIncomeTenantList_().AfterClose = [](tvds::TDataSet& dataSet) { dataSet.SetTag(0); };
}

// Makes one table or query from its entry, applies the settings both kinds share through the base
// pointer, and appends it to the list that is later bound. Nothing is opened here.
void TDataModuleData::BuildDataSet(const TDataSetSpec& spec) {
  dezivadb::TDEZIVADBDataSet* dataSet = nullptr;
  if (spec.Kind == TCatalogueKind::Table) {
    // Both branches meet in the plain table pointer, so the code below treats a caching table like
    // any other.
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
    // Runs after the SQL is set. A declared parameter that the query does not have is skipped.
    for (const TParamSpec& param : spec.Params)
      if (dezivadb::TDEZIVAParam* found = query->Params().FindParam(param.Name)) found->SetDataType(param.Type);
    dataSet = query;
  }
  dataSet->SetSessionName(FServices.Session.SessionName());
  dataSet->SetDatabaseName(FDbPrimary->DatabaseName());
  if (!spec.Filter.empty()) {
    dataSet->SetFilterText(spec.Filter);
    dataSet->SetFiltered(true);
  }
  // Fields are made just before opening, when the columns can be read. Datasets with neither
  // declared nor custom fields get no handler and keep the framework's own fields.
  if (!spec.Fields.empty() || spec.CustomFieldBase > 0)
    dataSet->BeforeOpen = [this](tvds::TDataSet& opening) {
      // The cast holds because this handler is attached only to datasets built in this method.
      EnsurePersistentFields(static_cast<dezivadb::TDEZIVADBDataSet&>(opening));
    };
  FDataSetList.push_back(dataSet);
}

// The framework makes fields from the definitions only for a dataset that has none; a dataset
// with calculated, lookup or custom fields therefore declares every field it shows: the columns
// of its result, then its own fields.
void TDataModuleData::EnsurePersistentFields(dezivadb::TDEZIVADBDataSet& dataSet) {
  // Fields left from an earlier opening are kept, so reopening does not add them twice.
  if (dataSet.Fields().Count() > 0) return;
  const TDataSetSpec* spec = FindDataSetSpec(dataSet.Name());
  if (!spec) return;
  dataSet.InitFieldDefs();
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i) {
    tvds::TFieldDef* def = dataSet.FieldDefs().Items(i);
    // A column of unknown type gets no field.
    if (def->DataType() != tvds::TFieldType::ftUnknown) def->CreateField(&dataSet);
  }
  // Comes after the result columns, because the custom fields are found among them, and before
  // PrepareField, which reads the tags set here.
  AddDeclaredFields(dataSet, *spec);
  for (tvds::TField* field : dataSet.Fields().List()) PrepareField(*field);
}

void TDataModuleData::AddDeclaredFields(dezivadb::TDEZIVADBDataSet& dataSet, const TDataSetSpec& spec) {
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
    // Joins the dataset only once its name, kind and lookup settings are in place.
    field->SetDataSet(&dataSet);
  }
  if (spec.CustomFieldBase <= 0) return;
  for (int k = 0; k < 7; ++k)
    if (tvds::TField* field = dataSet.FindField(CustomFieldNames[k])) {
      // The tag is the base plus the position counted from one: with base 100, CustomString1 (k =
      // 0) gets 101 and CustomDate1 (k = 6) gets 107. The order of CustomFieldNames therefore
      // fixes which setting each field reads.
      field->SetTag(spec.CustomFieldBase + 1 + k);
      // The first three names are the string fields, so only k = 0 to 2 get the text handlers.
      if (spec.CustomStringText && k < 3) {
        field->OnGetText = &CustomStringGetText;
        field->OnSetText = &CustomStringSetText;
      }
    }
}

// Custom-field captions and visibility, and the currency format where the module sets one.
void TDataModuleData::PrepareField(tvds::TField& field) {
  const int tag = static_cast<int>(field.Tag());
  // Fields without a tag keep their own caption and visibility; a tag is the key into the user's
  // custom field settings.
  if (tag > 0) {
    field.SetVisible(FServices.Settings.GetShowCustomField(tag));
    field.SetDisplayLabel(FServices.Settings.GetCustomFieldName(tag));
  }
  // The amount of tblIncome_ takes the currency format regardless of FCurrencyFormatsApplied;
  // other fields need both that flag and the currency type.
  const bool incomeAmount = field.DataSet()->Name() == "tblIncome_" && field.FieldName() == "Amount";
  if (incomeAmount || (FCurrencyFormatsApplied && field.DataType() == tvds::TFieldType::ftCurrency))
    field.SetDisplayFormat(CurrencyDisplayFormat());
}

// Each dataset keeps only the handler's name and looks it up when a record is created. Handlers
// can therefore be registered after the catalogue is built, and a missing or empty one does
// nothing.
void TDataModuleData::WireNewRecords() {
  for (const TNewRecordWiring& wiring : NewRecordWiring())
    for (const std::string& name : wiring.DataSets)
      DataSet(name)->OnNewRecord = [this, handler = wiring.Handler](tvds::TDataSet& dataSet) {
        const auto found = FNewRecordHandlers.find(handler);
        if (found != FNewRecordHandlers.end() && found->second) found->second(dataSet);
      };
}

// Registering the same name again replaces the earlier body for every dataset wired to it.
void TDataModuleData::SetNewRecordHandler(const std::string& handler, std::function<void(tvds::TDataSet&)> body) {
  FNewRecordHandlers[handler] = std::move(body);
}

}  // namespace tvdata
