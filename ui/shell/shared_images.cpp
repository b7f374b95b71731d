/*
 * Draws the program's icons, prepares its fonts and style sheet and puts them into effect for the
 * lifetime of one module object. The constructor fills the image lists from constant tables, so a
 * picture's position in a table is its index in the list, then adjusts the fonts, sets the style
 * sheet and installs the icon hook. Action icons take another path: the name is looked up in a
 * table of full names, then in one of name parts, and the icon is drawn anew for each call. The
 * destructor takes back the hook and the style sheet.
 */
#include "ui/shell/shared_images.h"

#include <QApplication>
#include <stdexcept>
#include <utility>

#include "platform/widgets/application.h"
#include "ui/action_binding.h"
#include "ui/shell/pictograms.h"

namespace tvui {

namespace {

// Set near the end of the constructor and cleared by the destructor, so Instance still answers
// nullptr while the module is being built. It does not own the object.
TDataModuleShared* GInstance = nullptr;

using P = TPicture;
using B = TBadge;

struct TImageDef {
  TPicture Picture;
  TBadge Badge;
};

// ImageList24Actions (and ImageList16Normal). The forms name 11..16, 23, 43, 44, 49, 51, 52 and
// 54..56; the rest serve the screens' toolbars.
const TImageDef KActionImages[TDataModuleShared::KActionImageCount] = {
    {P::Property, B::Add},       // 0
    {P::Property, B::Edit},      // 1
    {P::Property, B::Delete},    // 2
    {P::Tenant, B::Add},         // 3
    {P::Tenant, B::Edit},        // 4
    {P::Tenant, B::Delete},      // 5
    {P::Notes, B::None},         // 6
    {P::Email, B::None},         // 7
    {P::Report, B::None},        // 8
    {P::Calculator, B::None},    // 9
    {P::Recurring, B::None},     // 10
    {P::Expense, B::Add},        // 11 recurring expense: add
    {P::Expense, B::Delete},     // 12 recurring expense: delete
    {P::Expense, B::Edit},       // 13 recurring expense: edit
    {P::Income, B::Edit},        // 14 recurring income: edit
    {P::Income, B::Add},         // 15 recurring income: add
    {P::Income, B::Delete},      // 16 recurring income: delete
    {P::Inspection, B::Add},     // 17
    {P::Inspection, B::Edit},    // 18
    {P::Inspection, B::Delete},  // 19
    {P::Contact, B::Add},        // 20
    {P::Contact, B::Edit},       // 21
    {P::Contact, B::Delete},     // 22
    {P::Print, B::None},         // 23 print (the planner)
    {P::Photo, B::Add},          // 24
    {P::Photo, B::Edit},         // 25
    {P::Photo, B::Delete},       // 26
    {P::Log, B::Add},            // 27
    {P::Log, B::Delete},         // 28
    {P::RecycleBin, B::Delete},  // 29
    {P::Restore, B::None},       // 30
    {P::Invoice, B::None},       // 31
    {P::Receipt, B::None},       // 32
    {P::Paid, B::None},          // 33
    {P::LateFee, B::Add},        // 34
    {P::Cheque, B::None},        // 35
    {P::Bank, B::Add},           // 36
    {P::Bank, B::Edit},          // 37
    {P::Bank, B::Delete},        // 38
    {P::Options, B::None},       // 39
    {P::Filter, B::None},        // 40
    {P::Refresh, B::None},       // 41
    {P::ProRata, B::None},       // 42
    {P::SelectNone, B::None},    // 43 clear the selection
    {P::SelectAll, B::None},     // 44 select all
    {P::Assets, B::None},        // 45
    {P::Dimensions, B::None},    // 46
    {P::Owner, B::None},         // 47
    {P::Active, B::None},        // 48
    {P::RentRate, B::Edit},      // 49 rent rate: edit
    {P::RentRate, B::None},      // 50
    {P::RentRate, B::Add},       // 51 rent rate: add
    {P::RentRate, B::Delete},    // 52 rent rate: delete
    {P::Planner, B::None},       // 53
    {P::Event, B::Edit},         // 54 planner event: edit
    {P::Event, B::Add},          // 55 planner event: add
    {P::Event, B::Delete},       // 56 planner event: delete
};

// Entries follow TMenuImage one for one: KMenuRecentItems is 8 and takes the second P::Open. A
// value inserted into the enum needs its picture at the same place here; with one entry too few
// the array still compiles, its last element filled with zero values.
const TImageDef KMenuImages[TDataModuleShared::KMenuImageCount] = {
    {P::NewFile, B::None},   {P::Open, B::None},       {P::Server, B::None},  {P::Backup, B::None},
    {P::Restore, B::None},   {P::Repair, B::None},     {P::Lock, B::None},    {P::Unlock, B::None},
    {P::Open, B::None},      {P::Exit, B::None},       {P::Property, B::Add}, {P::Tenant, B::Add},
    {P::Inspection, B::Add}, {P::Income, B::Add},      {P::Expense, B::Add},  {P::Event, B::Add},
    {P::Contact, B::None},   {P::RecycleBin, B::None}, {P::Owner, B::None},   {P::Recurring, B::None},
    {P::Recurring, B::None}, {P::Report, B::None},     {P::Report, B::Edit},  {P::Calculator, B::None},
    {P::Options, B::None},   {P::Log, B::None},        {P::Help, B::None},    {P::Welcome, B::None},
    {P::About, B::None},     {P::Bank, B::None},
};

// By event type: 0 the user's own, 1 rent due, 2 unpaid rent, 3 rent review, 4 inspection due,
// 5 tenancy end.
const TPicture KEventImages[TDataModuleShared::KEventTypeCount] = {
    P::Event, P::RentDue, P::RentUnpaid, P::RentReview, P::InspectionDue, P::TenancyEnd};

// By bitmap-button kind number minus 1.
const TPicture KButtonImages[TDataModuleShared::KButtonGlyphCount] = {
    P::Ok, P::Cancel, P::Help, P::Yes, P::No, P::Close, P::Abort, P::Retry, P::Ignore, P::All};

// Draws the picture once for each size instead of scaling one pixmap; QIcon then picks the pixmap
// that suits the size asked for.
QIcon IconOf(TPicture picture, TBadge badge, std::initializer_list<int> sizes) {
  QIcon icon;
  for (int size : sizes) icon.addPixmap(DrawPicture(picture, badge, size));
  return icon;
}

// True when the part occurs anywhere in the name, with upper and lower case told apart.
bool Has(const std::string& name, const char* part) {
  return name.find(part) != std::string::npos;
}

// The actions whose names say nothing of their picture: the reports module's (each a report), the
// main window's, and a few of the data module's.
struct TNamedImage {
  const char* Name;
  TPicture Picture;
  TBadge Badge;
};
// Compared with the whole name and looked up before the word table, so an entry here overrides
// what the words would give. "ActionIncome" gets the report picture from here; by its words it
// would get the income one.
const TNamedImage KNamedImages[] = {
    {"ActionReportTenantList", P::Report, B::None},
    {"ActionReportCurrentTenants", P::Report, B::None},
    {"ActionRentOutstanding", P::Report, B::None},
    {"ActionInspection", P::Report, B::None},
    {"ActionBlankInspection", P::Report, B::None},
    {"ActionInspectionWithoutPhotos", P::Report, B::None},
    {"ActionTenantPaymentsAll", P::Report, B::None},
    {"ActionPropertyExpenses", P::Report, B::None},
    {"ActionExpensesReport", P::Report, B::None},
    {"ActionIncomeExpense", P::Report, B::None},
    {"ActionPropertyIncomeExpense", P::Report, B::None},
    {"ActionPropertyIncome", P::Report, B::None},
    {"ActionIncome", P::Report, B::None},
    {"ActionPropertyAssetList", P::Report, B::None},
    {"ActionReportPropertyList", P::Report, B::None},
    {"ActionTenantDetailsAll", P::Report, B::None},
    {"ActionInvoicesDue", P::Report, B::None},
    {"ActionMonthlyInvoice", P::Report, B::None},
    {"ActionAllContacts", P::Report, B::None},
    {"ActionSelectedContact", P::Report, B::None},
    {"ActionAllReports", P::Report, B::None},
    {"ActionShowAllReports", P::Report, B::None},
    {"ActionEditReport", P::Report, B::Edit},
    {"ActionReportDummy", P::Report, B::None},
    {"ActionDetails", P::Report, B::None},
    {"EditCut1", P::Cut, B::None},
    {"EditCopy1", P::Copy, B::None},
    {"EditPaste1", P::Paste, B::None},
    {"FileExit1", P::Exit, B::None},
    {"HelpContents1", P::Help, B::None},
    {"ActionHelpAbout", P::About, B::None},
    {"ActionShowWelcomeScreen", P::Welcome, B::None},
    {"ActionOptions", P::Options, B::None},
    {"ActionViewAccounts", P::Bank, B::None},
    {"ActionViewPlanner", P::Planner, B::None},
    {"ActionBankAccountOptions", P::Options, B::None},
    {"ActionRecycleRestore", P::Restore, B::None},
    {"ActionRecycleDelete", P::RecycleBin, B::Delete},
    {"ActionRecycleSelectAll", P::SelectAll, B::None},
    {"ActionRecycleSelectNone", P::SelectNone, B::None},
    {"ActionTenantActive", P::Active, B::None},
    {"ActionCreateDatabase", P::NewFile, B::None},
    {"ActionOpenDatabase", P::Open, B::None},
    {"ActionOpenServerDatabase", P::Server, B::None},
    {"ActionBackupDatabase", P::Backup, B::None},
    {"ActionRestoreDatabase", P::Restore, B::None},
    {"ActionRepairDatabase", P::Repair, B::None},
    {"ActionPasswordProtect", P::Lock, B::None},
    {"ActionRemovePassword", P::Unlock, B::None},
};

// The rest by the words of their names, the first that matches; the entities take the badge of
// the name's verb.
struct TWordImage {
  const char* Word;
  TPicture Picture;
  // False keeps the picture plain even when the name holds a verb such as "Edit".
  bool TakesBadge;
};
// Order decides, because a name can contain several of these words. "ActionAddRecurringExpense"
// stops at "Recurring" and does not reach "Expen", so the special words must stay above the
// general entities at the end. The cut word "Propert" matches both "Property" and "Properties".
const TWordImage KWordImages[] = {
    {"Notes", P::Notes, false},
    {"Email", P::Email, false},
    {"Recurring", P::Recurring, true},
    {"LateFee", P::LateFee, true},
    {"BadCheque", P::Cheque, false},
    {"PayIncomeDue", P::Paid, false},
    {"CalculateRents", P::Calculator, false},
    {"RentRates", P::RentRate, false},
    {"ProRata", P::ProRata, false},
    {"Assets", P::Assets, false},
    {"Dimensions", P::Dimensions, false},
    {"Print", P::Print, false},
    {"Photo", P::Photo, true},
    {"Logs", P::Log, true},
    {"Recycle", P::RecycleBin, false},
    {"Invoice", P::Invoice, false},
    {"Receipt", P::Receipt, false},
    {"BankAccount", P::Bank, true},
    {"Planner", P::Event, true},
    {"Owners", P::Owner, false},
    {"Inspection", P::Inspection, true},
    {"Contact", P::Contact, true},
    {"Expen", P::Expense, true},
    {"Income", P::Income, true},
    {"Tenant", P::Tenant, true},
    {"Propert", P::Property, true},
};

// The tests run in a fixed order, so a name that holds both "Delete" and "Add" gets the delete
// badge.
TBadge BadgeOf(const std::string& name) {
  if (Has(name, "Delete")) return B::Delete;
  if (Has(name, "Add")) return B::Add;
  if (Has(name, "Edit")) return B::Edit;
  return B::None;
}

// Answers false and leaves picture and badge untouched when neither table knows the name, so a
// caller may read them only after true. "ActionEditTenant" has no full-name entry, matches the
// word "Tenant" and gives P::Tenant with B::Edit.
bool PictureOf(const std::string& name, TPicture& picture, TBadge& badge) {
  for (const TNamedImage& named : KNamedImages)
    if (name == named.Name) {
      picture = named.Picture;
      badge = named.Badge;
      return true;
    }
  for (const TWordImage& word : KWordImages)
    if (Has(name, word.Word)) {
      picture = word.Picture;
      badge = word.TakesBadge ? BadgeOf(name) : B::None;
      return true;
    }
  return false;
}

}  // namespace

TDataModuleShared::TDataModuleShared(QObject* parent) : QObject(parent) {
  // Thrown before anything shared is changed. The destructor does not run for an object whose
  // constructor throws, so the first module keeps its hook, style sheet and instance pointer.
  if (GInstance) throw std::logic_error("TDataModuleShared is made once");
  setObjectName("DataModuleShared");
  MenuFont.setFamily(KGridFont);
  MenuFont.setPixelSize(KGridFontPixels);
  ToolbarFont = MenuFont;
  // The font family has to be set here, because DataModuleCreate dereferences it for this style
  // and for the alternate-row one.
  cxStyleTotalColumn = {.Bold = true, .FontFamily = QString(KGridFont), .FontPixelSize = KGridFontPixels};
  cxStyleAlternateRow = {.Color = QColor::fromRgb(KMoneyGreen),
                         .FontFamily = QString(KGridFont),
                         .FontPixelSize = KGridFontPixels};
  cxStyleNormalRow = {.FontFamily = QString(KGridFont), .FontPixelSize = KGridFontPixels};
  FillImageLists();
  // Needs the fonts and styles set above, since it adjusts them in place and builds the style
  // sheet from the result.
  DataModuleCreate();
  // From here on Instance finds the module. An exception in an earlier step leaves the pointer
  // null, so a later attempt to make the module is not refused.
  GInstance = this;
  // The hook captures no module pointer: ActionImage is static and reads only the constant tables.
  TActionBinder::SetIconHook([](const std::string& name) { return ActionImage(name); });
}

TDataModuleShared::~TDataModuleShared() {
  TActionBinder::SetIconHook(nullptr);
  // The earlier sheet comes back only if ours is still the one in effect; a sheet set by other
  // code in the meantime is left alone. qApp is null when the application object has already gone.
  if (qApp && qApp->styleSheet() == FStyleSheet) qApp->setStyleSheet(FPreviousStyleSheet);
  GInstance = nullptr;
}

TDataModuleShared* TDataModuleShared::Instance() {
  return GInstance;
}

// The order matters: MakeStyleSheet writes family and pixel size into plain text, so a font
// adjusted after it would not reach the menus and toolbars.
void TDataModuleShared::DataModuleCreate() {
  tvwidgets::ApplyUiFont(MenuFont);
  tvwidgets::ApplyUiFont(ToolbarFont);
  for (tvwidgets::TGridStyle* style : {&cxStyleAlternateRow, &cxStyleTotalColumn}) {
    QFont font(*style->FontFamily);
    tvwidgets::ApplyUiFont(font);
    // Only the family is taken back from the adjusted font; the style keeps its pixel size of
    // KGridFontPixels.
    style->FontFamily = font.family();
  }
  FStyleSheet = MakeStyleSheet(MenuFont, ToolbarFont);
  if (qApp) {
    // Has to be read before ours is set, or the destructor would have nothing earlier to put back.
    FPreviousStyleSheet = qApp->styleSheet();
    qApp->setStyleSheet(FStyleSheet);
  }
}

// Action pictures go into both lists in the same pass, so an index means the same picture at
// either size: 23 is P::Print in ImageList24Actions and in ImageList16Normal. Adding to one list
// alone would shift the two against each other.
void TDataModuleShared::FillImageLists() {
  for (const TImageDef& def : KActionImages) {
    ImageList24Actions.Add(IconOf(def.Picture, def.Badge, {24}));
    ImageList16Normal.Add(IconOf(def.Picture, def.Badge, {16}));
  }
  for (const TImageDef& def : KMenuImages) ImageList24Normal.Add(IconOf(def.Picture, def.Badge, {24}));
  // The position is the event type, so type 2 finds P::RentUnpaid in both alarm lists.
  for (TPicture picture : KEventImages) {
    ImageList24Alarms.Add(IconOf(picture, B::None, {24}));
    ImageList16Alarms.Add(IconOf(picture, B::None, {16}));
  }
  // Kind numbers start at 1 and positions at 0: kind 3 finds P::Help at index 2.
  for (TPicture picture : KButtonImages) imgXILButtons.Add(IconOf(picture, B::None, {16}));
}

// Works without a module, as it uses no member. Each call draws four pixmaps and keeps none of
// them, so a caller that needs the icon often should hold on to it.
QIcon TDataModuleShared::ActionImage(const std::string& actionName) {
  // Both stay without a value until PictureOf answers true, which is why the early return comes
  // before their use.
  TPicture picture;
  TBadge badge;
  if (!PictureOf(actionName, picture, badge)) return {};
  // The larger sizes serve the navigation bar's big buttons.
  return IconOf(picture, badge, {24, 16, 32, 48});
}

// Puts the menu font in place of %1 and the toolbar font in place of %2. Tahoma at 12 pixels
// becomes font-family: "Tahoma"; font-size: 12px; in the sheet. Both fonts must be sized in
// pixels, because pixelSize answers -1 for a font sized in points. The two snippets go into one
// arg call, which replaces in a single pass, so a percent sign in a family name is not taken for a
// place marker.
QString TDataModuleShared::MakeStyleSheet(const QFont& menuFont, const QFont& toolbarFont) {
  auto font = [](const QFont& f) {
    return QString("font-family: \"%1\"; font-size: %2px;").arg(f.family()).arg(f.pixelSize());
  };
  // Flat and light: white menus with a pale blue selection, toolbars on a soft grey.
  return QString(
             "QMenuBar { %1 background: #f4f6f8; border-bottom: 1px solid #d5dae0; }"
             "QMenuBar::item { padding: 4px 10px; background: transparent; }"
             "QMenuBar::item:selected { background: #dce8f6; border: 1px solid #9bbbe0; }"
             "QMenu { %1 background: #ffffff; border: 1px solid #b8c2cc; padding: 2px; }"
             "QMenu::item { padding: 4px 24px 4px 8px; border: 1px solid transparent; }"
             "QMenu::item:selected { background: #dce8f6; border: 1px solid #9bbbe0; color: #000000; }"
             "QMenu::item:disabled { color: #9aa0a6; }"
             "QMenu::separator { height: 1px; background: #e0e4e8; margin: 3px 6px; }"
             "QToolBar { %2 background: #f4f6f8; border: none; spacing: 2px; padding: 1px; }"
             "QToolBar QToolButton { %2 border: 1px solid transparent; border-radius: 2px; padding: 2px; }"
             "QToolBar QToolButton:hover { background: #dce8f6; border: 1px solid #9bbbe0; }"
             "QToolBar QToolButton:pressed, QToolBar QToolButton:checked { background: #c4d8f0; "
             "border: 1px solid #7fa6d6; }")
      .arg(font(menuFont), font(toolbarFont));
}

}  // namespace tvui
