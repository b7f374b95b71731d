/*
 * Lists contacts in a banded grid with photos and logs of the focused one in a child grid below.
 * The constructor declares the bands, fills toolbar and menus, binds the data, turns on the child
 * tabs and finishes with the base's creation step, which restores saved layouts over that design.
 * Filtering, current-record tracking and the linking of photos and logs come from the base. On
 * activation the contact query, which other screens can narrow, is released from any such link.
 */
#include "ui/screens/contact_screen.h"

#include "data/data_module.h"
#include "dbaccess/query.h"
#include "platform/dataset/dataset.h"
#include "ui/shell/main_window.h"

namespace tvui {

using tvwidgets::TGridColumn;

TFormContact::TFormContact(TGridScreenServices services, QWidget* parent)
    : TFormBaseGrid(std::move(services), "TFormContact", "FormContact", "Contacts", parent) {
  MakeColumns();
  MakeToolbarAndMenus();
  tvMaster->SetDataSource(Data().DataSource("dscChildContact"));
  DBLookupFilter->SetLookup(Data().Query("sqlFilterPropertyTenantCategory_"), "DisplayName", "DisplayName");
  // The focused contact's photos and logs under it, the tabs on top.
  GridChild->setVisible(true);
  lvPhotos->SetVisible(true);
  lvLogs->SetVisible(true);
  // Nothing is laid out yet at this point, so the value is mainly remembered as the designed
  // height. A stored height that differs replaces it during FormCreate.
  SetChildGridHeight(300);
  FormCreate();
}

TFormContact::~TFormContact() {
  // Run here, while this class's overrides can still be reached by virtual calls.
  DestroyQuietly();
}

void TFormContact::MakeColumns() {
  tvMaster->SetFooterVisible(false);
  tvMaster->SetGroupByBoxVisible(true);
  // The third value of a column is its visibility. Hidden columns such as the ids are still part
  // of the view, so their values can be read from its rows.
  AddBands({
      {"tvMasterBandBelongsTo",
       "Belongs to",
       true,
       {{"Property", "Property", true},
        {"Tenant", "Tenant", true},
        {"Category", "Category", true},
        {"ContactId", "Contact Id", false},
        {"TenantId", "Tenant Id", false},
        {"PropertyId", "Property Id", false},
        {"Active", "Active", false}}},
      {"tvMasterBandContact",
       "Contact",
       true,
       {{"LastName", "Last Name", true},
        {"FirstName", "First Name", true},
        {"Title", "Title", true},
        {"Company", "Company", true},
        {"DOB", "Date of Birth", true},
        {"Notes", "Notes", true},
        {"IndexName", "Index Name", false},
        {"IsDeleted", "Deleted", false}}},
      {"tvMasterBandPhones",
       "Phones",
       true,
       {{"MobilePhone", "Mobile Phone", true},
        {"HomePhone", "Home Phone", true},
        {"WorkPhone", "Work Phone", true}}},
      {"tvMasterBandAddresses",
       "Addresses",
       true,
       {{"ContactAddress", "Address", true}, {"Email", "Email", true}}},
      {"tvMasterBandCustom", "Custom", false, CustomColumns()},
  });
  tvwidgets::TGridColumnProperties check;
  check.Kind = tvwidgets::TGridEditorKind::CheckBox;
  // ColumnByField is dereferenced unchecked here and below, so each field named must also stand in
  // the bands above. Removing a column there means removing it here too.
  tvMaster->ColumnByField("Active")->SetProperties(check);
  // Last name comes before first name in the list so that it is the leading sort key and first
  // names order the contacts within it.
  for (const char* field : {"LastName", "FirstName"})
    tvMaster->ColumnByField(field)->SetDesignSortOrder(tvwidgets::TGridSortOrder::Ascending);
  // Room for the texts the sample's rows and the captions carry.
  for (const auto& [field, width] : {std::pair<const char*, int>{"Property", 180},
                                     {"Tenant", 160},
                                     {"Company", 130},
                                     {"DOB", 120},
                                     {"MobilePhone", 130},
                                     {"HomePhone", 130},
                                     {"WorkPhone", 130},
                                     {"ContactAddress", 180},
                                     {"Email", 180}})
    tvMaster->ColumnByField(field)->SetWidth(width);
}

void TFormContact::MakeToolbarAndMenus() {
  // A "-" makes a separator. The last one divides the actions from the "Add" submenu, which is
  // appended right after and so must be created after this call.
  AddMenuActions(*PopupMenuGrid, {"ActionContactAdd", "ActionContactEdit", "ActionContactDelete", "-",
                                  "ActionContactEmail", "ActionContactNotes", "-"});
  MenuAdd = &PopupMenuGrid->AddSubmenu("MenuAdd", "Add");
  AddMenuActions(*MenuAdd, {"ActionPhotoAdd", "ActionLogsAddDialog"});

  AddReportItems({{"ActionAllContacts", "Contacts"}, {"ActionSelectedContact", "Selected Contact"}});

  // Returns null when the action isn't found, which lets the photo button below skip attaching its
  // menu. MenuPhotos already exists, as the base made it in its constructor.
  auto button = [this](const char* name) -> tvwidgets::TToolBarButton* {
    QAction* action = FindAction(name);
    return action ? &ToolBarMain->AddButton(*action, name) : nullptr;
  };
  button("ActionContactAdd");
  button("ActionContactEdit");
  button("ActionContactDelete");
  ToolBarMain->AddSeparator("ToolBarMainSeparator1");
  button("ActionContactEmail");
  button("ActionContactNotes");
  ToolBarMain->AddSeparator("ToolBarMainSeparator2");
  if (tvwidgets::TToolBarButton* photo = button("ActionPhotoAdd"))
    photo->SetDropDownMenu(MenuPhotos, tvwidgets::TToolBarButton::TMenuKind::DropDown);
  button("ActionLogsAddDialog");
  ToolBarMain->AddSeparator("ToolBarMainSeparator3");
  PlaceReportsButtonLast();
}

// ---------------------------------------------------------------- activation and editing

void TFormContact::ActivateScreen() {
  // The base links photos and logs but touches the contact link only where a contacts tab exists.
  // This screen makes none, so the call below settles what the query shows.
  TFormBaseGrid::ActivateScreen();
  // Every contact, whatever property or tenant screen linked the query last.
  Data().LinkChildContacts(nullptr);
}

void TFormContact::RestoreLayouts() {
  TFormBaseGrid::RestoreLayouts();
  // Hidden after the restore, because the restored toolbar state could bring it back.
  ToolBarSecondary->setVisible(false);
}

void TFormContact::EditMasterRecord() {
  // Reached by a double click or Enter in the grid. With the query closed there is no contact to
  // edit, and the call does nothing.
  if (Data().QueryByName("sqlChildContact_").Active()) Data().EditContact();
}

// ---------------------------------------------------------------- the program's screen

TFormBaseEmbedded* MakeContactScreen(tvdata::TDataModuleData& data, tvdata::TDataModuleReports* reports,
                                     TFormMain& window) {
  // The reports module may be null; the base then offers no report names in its menu. The screen
  // has no parent yet and belongs to the caller.
  return new TFormContact({data, reports, MainWindowActions(window)});
}

}  // namespace tvui
