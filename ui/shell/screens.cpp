/*
 * Makes the screens lazily and keeps track of them for the whole program. A fixed table holds
 * their names and a second table of slots holds the makers and the living forms, both indexed by
 * the numeric value of TScreenId. The named accessors go through Screen, which returns the slot's
 * form or makes one. A maker has to be set before the first call for its screen, since a living
 * form is not replaced.
 */
#include "ui/shell/screens.h"

#include <QPointer>

#include "ui/screens/income_screen.h"

namespace tvui {

namespace {

// Rows stand in the order of TScreenId: Income has the value 4 and so finds FormIncome in row 4. A
// new id needs its row at the same position and a larger ScreenCount.
constexpr std::array<TScreenDesign, ScreenCount> Designs = {{
    {"FormProperty", "Properties", "TabSheetProperty"},
    {"FormTenant", "Tenants", "TabSheetTenant"},
    {"FormInspection", "Inspections", "TabSheetInspection"},
    {"FormExpense", "Expenses", "TabSheetExpense"},
    {"FormIncome", "Income", "TabSheetIncome"},
    {"FormPlanner", "Planner", "TabSheetPlanner"},
    {"FormRecycle", "Recycle Bin", "TabSheetRecycle"},
    {"FormContact", "Contacts", "TabSheetContacts"},
    {"FormAccount", "Bank Accounts", "TabSheetAccounts"},
}};

// QPointer turns null by itself when the form is deleted, so Screen then finds the slot empty and
// makes a new form instead of returning a dangling reference.
struct TScreenSlot {
  TScreenMaker Maker;
  QPointer<TFormBaseEmbedded> Screen;
};

size_t IndexOf(TScreenId id);

// The screens that exist so far; the others stay empty until theirs is built.
std::array<TScreenSlot, ScreenCount> ProgramSlots() {
  std::array<TScreenSlot, ScreenCount> made;
  made[IndexOf(TScreenId::Income)].Maker = MakeIncomeScreen;
  return made;
}

std::array<TScreenSlot, ScreenCount>& Slots() {
  static std::array<TScreenSlot, ScreenCount> made = ProgramSlots();
  return made;
}

size_t IndexOf(TScreenId id) {
  return static_cast<size_t>(id);
}

}  // namespace

const TScreenDesign& ScreenDesign(TScreenId id) {
  return Designs[IndexOf(id)];
}

void SetScreenMaker(TScreenId id, TScreenMaker maker) {
  Slots()[IndexOf(id)].Maker = std::move(maker);
}

bool HasScreenMaker(TScreenId id) {
  return static_cast<bool>(Slots()[IndexOf(id)].Maker);
}

TFormBaseEmbedded& Screen(TScreenId id) {
  TScreenSlot& slot = Slots()[IndexOf(id)];
  if (!slot.Screen) {
    TFormBaseEmbedded* made = slot.Maker ? slot.Maker() : nullptr;
    // A slot without a maker and a maker that answers nullptr both end here.
    if (!made) {
      const TScreenDesign& design = ScreenDesign(id);
      // Owned by its page once the main window places it.
      made = new TFormBaseEmbedded(QString::fromLatin1(design.FormName), QString::fromLatin1(design.Caption));
    }
    slot.Screen = made;
  }
  return *slot.Screen;
}

TFormBaseEmbedded& PropertyScreen() {
  return Screen(TScreenId::Property);
}
TFormBaseEmbedded& TenantScreen() {
  return Screen(TScreenId::Tenant);
}
TFormBaseEmbedded& InspectionsForm() {
  return Screen(TScreenId::Inspection);
}
TFormBaseEmbedded& ExpensesForm() {
  return Screen(TScreenId::Expense);
}
TFormBaseEmbedded& IncomeScreen() {
  return Screen(TScreenId::Income);
}
TFormBaseEmbedded& PlannerForm() {
  return Screen(TScreenId::Planner);
}
TFormBaseEmbedded& RecycleBinForm() {
  return Screen(TScreenId::Recycle);
}
TFormBaseEmbedded& ContactsForm() {
  return Screen(TScreenId::Contacts);
}
TFormBaseEmbedded& BankAccountsForm() {
  return Screen(TScreenId::Accounts);
}

}  // namespace tvui
