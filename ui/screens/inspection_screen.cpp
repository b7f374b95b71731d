#include "ui/screens/inspection_screen.h"

#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "ui/shell/main_window_links.h"

namespace tvui {

namespace {

constexpr int HelpContext = 7;

}  // namespace

TFormInspection::TFormInspection(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(std::move(services), "TFormInspection", "FormInspection", "Inspections", parent) {
  if (MainWindowLinks().SetHelpContext) MainWindowLinks().SetHelpContext(this, HelpContext);
  MakeColumns();
  MakeToolbarAndMenus();
  tvMaster->SetDataSource(Data().DataSource("DataSourceInspection"));
  DBLookupFilter->SetLookup(Data().Query("sqlFilterProperty_"), "DisplayName", "DisplayName");
  FormCreate();
}

TFormInspection::~TFormInspection() {
  DestroyQuietly();
}

void TFormInspection::MakeColumns() {
  tvMaster->SetFooterVisible(false);
  tvMaster->SetBandHeaderVisible(false);
  AddBands({
      {"tvMasterBandInspection",
       "Inspection",
       true,
       {{"Property", "Property"},
        {"Tenant", "Tenant"},
        {"InspectionDate", "Inspection Date"},
        {"InspectedBy", "Inspected By"},
        {"Condition", "Condition"},
        {"Unit", "Unit", false}}},
      {"tvMasterBandCustom", "Custom", false, CustomColumns()},
  });
  // Room for the texts the sample's rows and the captions carry.
  for (const auto& [field, width] : {std::pair<const char*, int>{"Property", 150},
                                     {"Tenant", 290},
                                     {"InspectionDate", 135},
                                     {"InspectedBy", 130},
                                     {"Condition", 465}})
    tvMaster->ColumnByField(field)->SetWidth(width);
}

void TFormInspection::MakeToolbarAndMenus() {
  AddMenuActions(*PopupMenuGrid, {"ActionInspectionAdd", "ActionInspectionEdit", "ActionInspectionDelete"});

  AddReportItems({{"ActionInspection", nullptr},
                  {"ActionInspectionWithoutPhotos", nullptr},
                  {"ActionBlankInspection", nullptr}});

  for (const char* name : {"ActionInspectionAdd", "ActionInspectionEdit", "ActionInspectionDelete"})
    if (QAction* action = FindAction(name)) ToolBarMain->AddButton(*action, name);
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  PlaceReportsButtonLast();
}

// ---------------------------------------------------------------- activation and editing

void TFormInspection::ActivateScreen() {
  TFormBaseGrid::ActivateScreen();
  // The lists behind the Property and Tenant columns, then the inspections and the filter list.
  for (const char* list : {"sqlPropertyList_", "sqlIncomeTenantList_"})
    if (tvds::TDataSet* lookup = Data().Query(list); lookup && !lookup->Active()) lookup->Open();
  // "Add inspection" is enabled by the properties there are, which no other screen may have read
  // yet when the program starts on this page.
  for (const char* table : {"tblProperty_", "tblInspection_"})
    if (tvds::TDataSet& dataSet = Data().TableByName(table); !dataSet.Active()) dataSet.Open();
  if (tvds::TDataSet* filter = Data().Query("sqlFilterProperty_"); filter && !filter->Active())
    filter->Open();
}

void TFormInspection::RestoreLayouts() {
  TFormBaseGrid::RestoreLayouts();
  ToolBarSecondary->setVisible(false);
}

void TFormInspection::EditMasterRecord() {
  TFormBaseGrid::EditMasterRecord();
  // Enabled by the rows there are now, not as the last idle update left it.
  if (tvdata::TDataAction* edit = Data().Action("ActionInspectionEdit")) {
    edit->Update();
    edit->Execute();
  }
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeInspectionScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                        TFormMain& window) {
  return new TFormInspection({data, reports, MainWindowActions(window)});
}

}  // namespace tvui
