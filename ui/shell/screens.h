#pragma once
// The nine list screens of the main window, each reached through its accessor, which makes it on
// first use; the main window places it in its page, which owns it from then on (a later call
// after the window has gone makes a new one).
//
// Until a screen's own form exists its accessor gives a TFormBaseEmbedded with the screen's form
// name and caption and an empty page. A screen that is built has its maker from the start (the
// income screen); SetScreenMaker replaces a maker, and tests put their own screens in that way.
//
// TListScreenOperations is what the list screens give the main window beyond the embedded base:
// their layouts saved at the close and the toolbar options taken up; the main window reaches the
// screens that implement it. GUI thread only.

#include <array>
#include <functional>

#include "ui/shell/form_base_embedded.h"

namespace tvui {

class TListScreenOperations {
 public:
  virtual ~TListScreenOperations() = default;
  virtual void SaveLayouts() = 0;
  virtual void ApplyToolbarOptions() = 0;
};

// In the order the main window embeds them.
enum class TScreenId { Property, Tenant, Inspection, Expense, Income, Planner, Recycle, Contacts, Accounts };
inline constexpr int ScreenCount = 9;

struct TScreenDesign {
  const char* FormName;  // the object name and settings section
  const char* Caption;
  const char* SheetName;
};
const TScreenDesign& ScreenDesign(TScreenId id);

// nullptr-returning or empty makers fall back to the empty screen.
using TScreenMaker = std::function<TFormBaseEmbedded*()>;
void SetScreenMaker(TScreenId id, TScreenMaker maker);
bool HasScreenMaker(TScreenId id);

TFormBaseEmbedded& Screen(TScreenId id);
TFormBaseEmbedded& PropertyScreen();
TFormBaseEmbedded& TenantScreen();
TFormBaseEmbedded& InspectionsForm();
TFormBaseEmbedded& ExpensesForm();
TFormBaseEmbedded& IncomeScreen();
TFormBaseEmbedded& PlannerForm();
TFormBaseEmbedded& RecycleBinForm();
TFormBaseEmbedded& ContactsForm();
TFormBaseEmbedded& BankAccountsForm();

}  // namespace tvui
