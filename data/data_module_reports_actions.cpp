// TDataModuleReports: the functions report templates call and the report actions of the menus.

#include <cmath>

#include "data/data_module.h"
#include "data/data_module_reports.h"
#include "data/database_lifecycle.h"
#include "data/exceptions.h"
#include "data/report_prompts.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace {

using TValue = TReportScriptValue;

// A missing argument and a Null both read as "", so PadNonNull treats them like an empty text.
std::string TextArg(const std::vector<TValue>& args, size_t i) {
  if (i >= args.size()) return "";
  const TValue& v = args[i];
  switch (v.Kind) {
    case TValue::TKind::Null:
      return "";
    case TValue::TKind::Text:
      return v.Text;
    case TValue::TKind::Boolean:
      return v.Number != 0 ? "True" : "False";
    default: {
      // Whole numbers without decimals, as the report writes them.
      if (std::floor(v.Number) == v.Number && std::fabs(v.Number) < 1e15)
        return std::to_string(static_cast<int64_t>(v.Number));
      return std::to_string(v.Number);
    }
  }
}

// A missing argument and an empty text count as 0. Text that std::stod refuses, or whose value is
// out of range, raises an exception that quotes the text; the other kinds hand over their Number
// directly.
double NumberArg(const std::vector<TValue>& args, size_t i) {
  if (i >= args.size()) return 0;
  const TValue& v = args[i];
  if (v.Kind != TValue::TKind::Text) return v.Number;
  try {
    return v.Text.empty() ? 0 : std::stod(v.Text);
  } catch (const std::exception&) {
    throw ENonLoggedException("\"" + v.Text + "\" is not a number");
  }
}

// A report action: what it runs and which record it filters on.
struct TReportActionDef {
  const char* Name;
  const char* Caption;
  const char* Category;
  // Both the template name given to RunReport and the name under which ActionList1Update looks up
  // the visibility.
  const char* Report;
  const char* Title;  // "" the report name
  // Either a complete condition, such as "(Active)", or one ending in " = " that RunFromAction
  // completes with the focused record's id.
  const char* Filter;
  const char* FocusedDataSet;  // the filter ends with this dataset's field of that name
  const char* FocusedField;
};

// A row with a filter ending in " = " must also name a dataset and a field, and the others leave
// both empty. Two actions may share a template and differ in title and filter, as the two on
// "Tenant List" do. Captions double the "&", since a single one marks a shortcut key in menus;
// titles and report names are written plainly.
const TReportActionDef KReportActions[] = {
    {"ActionReportTenantList", "Tenant List", "Reports", "Tenant List", "", "", "", ""},
    {"ActionReportCurrentTenants", "Current Tenants", "Reports", "Tenant List", "Current Tenant List",
     "(Active)", "", ""},
    {"ActionRentOutstanding", "Rent Outstanding", "Reports", "Rent Outstanding", "", "", "", ""},
    {"ActionInspection", "Inspection (with photos)", "Reports", "Inspection with Photos",
     "Property Inspection", "InspectionId = ", "tblInspection_", "InspectionId"},
    {"ActionBlankInspection", "Blank Inspection", "Reports", "Blank Inspection", "Property Inspection", "",
     "", ""},
    {"ActionInspectionWithoutPhotos", "Inspection (without photos)", "Reports", "Inspection",
     "Property Inspection", "InspectionId = ", "tblInspection_", "InspectionId"},
    {"ActionTenantPaymentsAll", "Tenant Payments", "Reports", "Tenant Payments", "", "", "", ""},
    {"ActionPropertyExpenses", "Property Expenses", "Reports", "Expenses by property", "Property Expenses",
     "PropertyId = ", "tblProperty_", "PropertyId"},
    {"ActionExpensesReport", "Expenses", "Reports", "Expenses", "", "", "", ""},
    {"ActionIncomeExpense", "Income && Expense", "Reports", "Income and Expenses", "Income & Expenses", "",
     "", ""},
    {"ActionPropertyIncomeExpense", "Property Income && Expense", "Reports",
     "Income and Expenses by Property", "Income & Expenses", "PropertyId = ", "tblProperty_", "PropertyId"},
    {"ActionPropertyIncome", "Property Income", "Reports", "Income by property", "Property Income",
     "PropertyId = ", "tblProperty_", "PropertyId"},
    {"ActionIncome", "Income", "Reports", "Income", "", "", "", ""},
    {"ActionPropertyAssetList", "Property Asset list", "Reports", "Asset List", "",
     "PropertyId = ", "tblProperty_", "PropertyId"},
    {"ActionPropertyDimensions", "Property Dimensions", "Reports", "Dimensions", "",
     "PropertyId = ", "tblProperty_", "PropertyId"},
    {"ActionReportPropertyList", "Property List", "Reports", "Property List", "", "", "", ""},
    {"ActionTenantDetailsAll", "Details (All Tenants)", "Reports", "Tenant Details", "", "Active", "", ""},
    {"ActionInvoicesDue", "Invoices Due", "Reports", "Invoices Due", "", "", "", ""},
    {"ActionMonthlyInvoice", "Monthly Invoices", "Reports", "Invoices This Month", "Monthly Invoice", "", "",
     ""},
    {"ActionAllContacts", "Contacts", "Contact", "Contacts", "", "", "", ""},
    {"ActionSelectedContact", "Selected Contact", "Contact", "Contacts", "Contact Details",
     "ContactId = ", "sqlChildContact_", "ContactId"},
};

// The match is exact, case included. The result points into the constant table, so it stays valid
// for the whole run of the program; nullptr means the action has no report of its own.
const TReportActionDef* FindReportAction(const std::string& name) {
  for (const TReportActionDef& def : KReportActions)
    if (name == def.Name) return &def;
  return nullptr;
}

// These have no template behind them, so ActionReportName gives "" for them and ActionList1Update
// leaves their visibility alone.
const TActionSpec KOtherActions[] = {
    {"ActionAllReports", "Show All Reports", "", "Reports", "", 1},
    {"ActionShowAllReports", "Reports", "", "Reports", "", 1},
    {"ActionEditReport", "Edit Report", "", "Reports", "", 1},
    {"ActionReportDummy", "Reports", "", "Reports", "", 1},
    {"ActionDetails", "Tenant Details", "", "Reports", "", 1},
};

}  // namespace

// ---- the functions templates call

const std::vector<TDataModuleReports::TScriptFunctionDef>& TDataModuleReports::ScriptFunctions() {
  // Built once, on the first call. RunReport registers each entry with every new report, and a
  // call comes back to UserFunction by name, so a function added here needs a branch there too, or
  // the call ends in "Unknown report function".
  static const std::vector<TScriptFunctionDef> functions = [] {
    const char* noArgs[] = {
        "ReceiptTitleRtf",     "ReceiptFooterRtf",    "ReceiptTopLeftRtf",  "ReceiptTopRightRtf",
        "ReceiptTopCenterRtf", "InvoiceTitleRtf",     "InvoiceFooterRtf",   "InvoiceTopLeftRtf",
        "InvoiceTopRightRtf",  "InvoiceTopCenterRtf", "LetterTitleRtf",     "LetterFooterRtf",
        "LetterTopLeftRtf",    "LetterTopRightRtf",   "LetterTopCenterRtf", "ReturnAddressRtf"};
    std::vector<TScriptFunctionDef> list;
    for (const char* name : noArgs) list.push_back({"function " + std::string(name) + "(): string", name, 0});
    list.push_back({"function FormatPeriod(ARentPeriod: integer): string", "FormatPeriod", 1});
    list.push_back({"function PadNonNull(AString, APrefix, ASuffix: string): string", "PadNonNull", 3});
    list.push_back({"function ResetRunningTotal(): string", "ResetRunningTotal", 0});
    list.push_back({"function RunningTotal(ADouble: double): double", "RunningTotal", 1});
    list.push_back({"function SalesTaxName(): string", "SalesTaxName", 0});
    list.push_back({"function SalesTaxUsed(): boolean", "SalesTaxUsed", 0});
    list.push_back({"function PrevMonthStart(): TDateTime", "PrevMonthStart", 0});
    list.push_back({"function MonthStart(): TDateTime", "MonthStart", 0});
    return list;
  }();
  return functions;
}

std::string TDataModuleReports::PadNonNull(const std::string& text, const std::string& prefix,
                                           const std::string& suffix) {
  // An empty text drops the prefix and suffix as well, so absent parts of an address leave no
  // stray separators. "Flat 2" with the suffix ", " gives "Flat 2, ", and with an empty suffix it
  // gets a single blank.
  if (text.empty()) return "";
  return prefix + text + (suffix.empty() ? " " : suffix);
}

// Names are compared ignoring case, first against the layout table and then one by one. The
// arguments are read through TextArg and NumberArg, so a call with too few of them works with ""
// or 0.
TReportScriptValue TDataModuleReports::UserFunction(const std::string& name,
                                                    const std::vector<TValue>& args) {
  TUserSettings& settings = FData.Services().Settings;
  // The layout texts: which set, and which of its texts (0 top left .. 5 return address).
  struct TLayoutFunction {
    const char* Name;
    char Set;  // 'R' receipt, 'I' invoice, 'L' letter
    int Index;
  };
  static const TLayoutFunction layouts[] = {
      {"ReceiptTitleRtf", 'R', 3},     {"ReceiptFooterRtf", 'R', 4},    {"ReceiptTopLeftRtf", 'R', 0},
      {"ReceiptTopRightRtf", 'R', 1},  {"ReceiptTopCenterRtf", 'R', 2}, {"InvoiceTitleRtf", 'I', 3},
      {"InvoiceFooterRtf", 'I', 4},    {"InvoiceTopLeftRtf", 'I', 0},   {"InvoiceTopRightRtf", 'I', 1},
      {"InvoiceTopCenterRtf", 'I', 2}, {"LetterTitleRtf", 'L', 3},      {"LetterFooterRtf", 'L', 4},
      {"LetterTopLeftRtf", 'L', 0},    {"LetterTopRightRtf", 'L', 1},   {"LetterTopCenterRtf", 'L', 2},
      {"ReturnAddressRtf", 'L', 5},
  };
  for (const TLayoutFunction& layout : layouts) {
    if (!tvds::SameText(name, layout.Name)) continue;
    switch (layout.Set) {
      case 'R':
        return TValue::FromText(settings.GetReceiptText(layout.Index));
      case 'I':
        return TValue::FromText(settings.GetInvoiceText(layout.Index));
      // Takes the 'L' rows, including the return address, which is kept among the letter texts.
      default:
        return TValue::FromText(settings.GetLetterText(layout.Index));
    }
  }
  if (tvds::SameText(name, "FormatPeriod")) {
    // The conversion cuts off any fraction, so 2.9 is looked up as code 2.
    const int code = static_cast<int>(NumberArg(args, 0));
    // Code 0 is the list's own row, not a period.
    return TValue::FromText(code == 0 ? "" : FData.RentPeriodDescription(code));
  }
  if (tvds::SameText(name, "PadNonNull"))
    return TValue::FromText(PadNonNull(TextArg(args, 0), TextArg(args, 1), TextArg(args, 2)));
  // The empty text lets a template call this in the middle of its output without printing
  // anything.
  if (tvds::SameText(name, "ResetRunningTotal")) {
    RunningTotalValue = 0;
    return TValue::FromText("");
  }
  if (tvds::SameText(name, "RunningTotal")) {
    // The sum is kept in this module, not in the report, and RunReport does not clear it, so a
    // template has to call ResetRunningTotal where a new sum starts. After a reset, calls with 5
    // and 7 return 5 and 12.
    RunningTotalValue += NumberArg(args, 0);
    return TValue::FromNumber(RunningTotalValue);
  }
  if (tvds::SameText(name, "SalesTaxName")) return TValue::FromText(FData.Lifecycle().SalesTaxName());
  if (tvds::SameText(name, "SalesTaxUsed")) return TValue::FromBool(FData.Lifecycle().SalesTaxUsed());
  if (tvds::SameText(name, "PrevMonthStart")) return TValue::FromDate(FData.PreviousMonthStart());
  if (tvds::SameText(name, "MonthStart")) {
    // Today comes from the data module's clock service, not straight from the system. On 17 May
    // the answer is 1 May of the same year.
    int year = 0, month = 0, day = 0;
    tvds::DecodeDate(FData.Services().Clock.Today(), year, month, day);
    return TValue::FromDate(tvds::EncodeDate(year, month, 1));
  }
  throw ENonLoggedException("Unknown report function \"" + name + "\"");
}

// ---- actions

std::string TDataModuleReports::ActionReportName(const std::string& action) {
  const TReportActionDef* def = FindReportAction(action);
  return def ? def->Report : "";
}

// The actions are held by pointer, so a returned address stays valid while the list grows. An
// unknown name gives nullptr, which the callers in this file do not test: the names they pass have
// to be in the two tables.
TDataAction* TDataModuleReports::Action(const std::string& name) const {
  for (const auto& action : FActions)
    if (action->Name() == name) return action.get();
  return nullptr;
}

void TDataModuleReports::RunFromAction(const std::string& name) {
  // Dereferenced without a test, because the handlers that call this are made from the rows of
  // KReportActions and so pass only names found there.
  const TReportActionDef& def = *FindReportAction(name);
  std::string filter = def.Filter;
  // Tests the first character, so "" means that the filter is already complete.
  if (*def.FocusedDataSet) {
    // The focused record's id; without one the filter names no record, so the report shows none.
    tvds::TDataSet* dataSet = FData.DataSet(def.FocusedDataSet);
    // Stays 0 when the dataset is absent, closed or empty. With property 12 focused the filter
    // becomes "PropertyId = 12".
    int32_t id = 0;
    if (dataSet && dataSet->Active() && !dataSet->IsEmpty())
      id = dataSet->FieldByName(def.FocusedField).AsInteger();
    filter += std::to_string(id);
  }
  // No options are passed, so the template's prompts are still asked and their answers are joined
  // to this filter.
  RunReport(def.Report, *def.Title ? def.Title : def.Report, filter, ReportPreview, 0, 0, "");
}

// Called once, from the constructor. Both tables have to be turned into actions before the
// handlers further down are set, because Action() finds only what is already in FActions.
void TDataModuleReports::WireActions() {
  for (const TReportActionDef& def : KReportActions) {
    FActions.push_back(
        std::make_unique<TDataAction>(TActionSpec{def.Name, def.Caption, "", def.Category, "", 1}));
    FActions.back()->SetOnExecute(
        [this, name = std::string(def.Name)](TDataAction&) { RunFromAction(name); });
  }
  for (const TActionSpec& spec : KOtherActions) FActions.push_back(std::make_unique<TDataAction>(spec));
  // The selection screen is made anew at each click and filled before it is shown, so it reflects
  // the reports as they are then. Both actions below get a copy of this handler.
  auto showSelection = [this](TDataAction&) {
    TReportSelection screen(*this, FData);
    screen.Fill();
    FData.Services().Shell.ShowReportSelection(screen);
  };
  Action("ActionAllReports")->SetOnExecute(showSelection);
  Action("ActionShowAllReports")->SetOnExecute(showSelection);
  Action("ActionEditReport")->SetOnExecute([this](TDataAction&) {
    std::string fileName;
    if (!FData.Services().Shell.OpenFileDialog({"", "TVX Report|*.fr3|All Files|*.*", "", FFolders.System},
                                               fileName))
      return;
    // The chosen file goes in as a path, which FindReportFile takes as it is, so the very file
    // picked is edited and not a sales-tax or custom form of it. ReportDesign also skips the
    // prompts.
    RunReport(fileName, "", "", ReportDesign, 0, 0, "");
  });
  // The menu button that opens the screens' report menus.
  Action("ActionReportDummy")->SetOnExecute([](TDataAction&) {});
}

void TDataModuleReports::ActionList1Update() {
  for (const TReportActionDef& def : KReportActions)
    Action(def.Name)->SetVisible(IsReportVisible(def.Report));
  // These two follow their partner action, so they have to come after the loop, which sets the
  // partner's visibility first.
  Action("ActionReportCurrentTenants")->SetVisible(Action("ActionReportTenantList")->Visible());
  Action("ActionSelectedContact")->SetVisible(Action("ActionAllContacts")->Visible());
}

}  // namespace tvdata
