// The data module's data sources, new-record wiring, record-view editors, actions and menus.

#include "data/catalogue.h"

namespace tvdata {

// Pairs the name of each data source with the name of the dataset it stands on. In this table a
// dataset belongs to one source, and two sources may still cover similar data: DataSourceProperty
// stands on sqlProperty_, while DataSourceDisplayProperty stands on tblProperty_. The editors
// below refer to these sources by the same strings, so a rename here must be made there as well.
// Watch dscIncomePayments and dscIncomePayment, which differ by one letter and lead to different
// datasets.
const std::vector<TDataSourceSpec>& DataSourceCatalogue() {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together. Callers share that one const vector by reference, so nothing is copied, and the
  // reference stays good until static objects are destroyed at exit. The dataset names are plain
  // strings here, so a misspelt one still compiles, unlike a misspelt typed accessor.
  static const std::vector<TDataSourceSpec> sources = {
      {"DataSourceProperty", "sqlProperty_"},
      {"DataSourceDisplayProperty", "tblProperty_"},
      {"DataSourceTenantList", "sqlTenantList_"},
      {"DataSourcePropertyList", "sqlPropertyList_"},
      {"DataSourceExpense", "tblExpense_"},
      {"DataSourceIncome", "tblIncome_"},
      {"DataSourceRecycle", "sqlRecycle_"},
      {"DataSourcePropertyTenant", "sqlPropertyTenant_"},
      {"DataSourceTenantIncome", "sqlTenantIncome_"},
      {"DataSourceInspection", "tblInspection_"},
      {"DataSourceEvent", "tblEvent_"},
      {"DataSourceIncomeTenantList", "sqlIncomeTenantList_"},
      {"dscChildContact", "sqlChildContact_"},
      {"dscTCD", "sqlTCD_"},
      {"dscPhotos", "sqlPhotos_"},
      {"dscCategory", "sqlCategory_"},
      {"dscLogs", "sqlLogs_"},
      {"DataSource1", "sqlTenantIdIncomeSummary_"},
      {"dscRecur", "sqlRecur_"},
      {"dsclProRata", "sqlProRata_"},
      {"DataSourceAccounts", "sqlAccounts_"},
      {"DataSourceBankItem", "sqlBankItem_"},
      {"dscIncomePayments", "sqlIncomePayments_"},
      {"dscIncomePayment", "sqlIncomePayment_"},
      {"dscPayees", "sqlPayees_"},
      {"DataSourceTemp", "sqlTemp"},
      {"DataSourceCancelPayment", "sqlCancelPayment_"},
  };
  return sources;
}

// Maps one new-record handler name to the datasets that share it. A handler takes its name from
// the first dataset in its list: tblIncome_NewRecord, for example, covers tblIncome_ and also
// sqlTenantIncome_, sqlIncomePayments_ and sqlTenantPartialsToUpdate_. No dataset stands under two
// handlers, which keeps the choice of handler unambiguous; keep it so when adding one.
const std::vector<TNewRecordWiring>& NewRecordWiring() {
  static const std::vector<TNewRecordWiring> wiring = {
      {"sqlTenantList_NewRecord", {"sqlTenantList_", "sqlIncomeTenantList_", "sqlIncomePaid_"}},
      {"tblIncome_NewRecord", {"tblIncome_", "sqlTenantIncome_", "sqlIncomePayments_", "sqlTenantPartialsToUpdate_"}},
      {"sqlProperty_NewRecord", {"sqlProperty_"}},
      {"tblExpense_NewRecord", {"tblExpense_"}},
  };
  return wiring;
}

namespace {

// Builds the spec of an editor that picks its value from another dataset. The first three
// arguments name the editor and the field it is bound to, the last three the list, the column
// shown and the column that identifies a row. All six are strings, so swapping two of them
// compiles. For luComboExpenseProperty the bound field is Property in DataSourceExpense, and the
// list is sqlPropertyList_, showing PropertyName with PropertyId as key. The bound field and the
// key may therefore have different names.
TEditorSpec LookupEditor(std::string name, std::string source, std::string field, std::string lookup,
                         std::string shown, std::string key) {
  // Designated initialisers must follow the order in which TEditorSpec declares its fields, so
  // reordering that struct breaks this return. Fields not named here keep the struct's own
  // defaults. The strings came in by value and are moved on, which spares a second copy.
  return {.Name = std::move(name),
          .Kind = TEditorKind::Lookup,
          .DataSource = std::move(source),
          .Field = std::move(field),
          .LookupDataSet = std::move(lookup),
          .ShownField = std::move(shown),
          .KeyField = std::move(key)};
}

// Serves the kinds that need no lookup list. LookupDataSet, ShownField and KeyField are not set,
// so they stay at their defaults. An empty source or field is passed through unchecked:
// comboCalculateLatefees has a source but no field.
TEditorSpec Editor(std::string name, TEditorKind kind, std::string source, std::string field) {
  return {.Name = std::move(name), .Kind = kind, .DataSource = std::move(source), .Field = std::move(field)};
}

// Starts from the plain editor and adds the two values that stand for the ticked and unticked
// states.
TEditorSpec CheckBox(std::string name, std::string source, std::string field) {
  TEditorSpec spec = Editor(std::move(name), TEditorKind::CheckBox, std::move(source), std::move(field));
  // The states are held as the texts "True" and "False", not as a bool. They are filled in for
  // every check box made here, even CheckBoxBankItem_SavePayee, which names neither a source nor a
  // field.
  spec.ValueChecked = "True";
  spec.ValueUnchecked = "False";
  return spec;
}

// Wraps a finished spec, so it can be combined with whichever builder made it. It takes the spec
// by value, changes that copy and hands it back, as in ReadOnly(Editor("ComboRecur", ...)), and
// the kind and binding stay as they were.
TEditorSpec ReadOnly(TEditorSpec spec) {
  spec.ReadOnly = true;
  return spec;
}

// Works in two steps: the list gives each editor its kind and binding, then a loop adds the few
// settings that the builder functions have no argument for. The result is returned by value and
// kept by EditorCatalogue.
std::vector<TEditorSpec> MakeEditors() {
  using K = TEditorKind;
  // Five tenant lookups use this list. It is passed as an lvalue to a by-value parameter, so each
  // call gets its own copy and the name is still intact for the next one.
  const std::string tenants = "sqlIncomeTenantList_";
  // Sources are given by their names in DataSourceCatalogue, but lookup lists by dataset name,
  // which is why sqlBankAccounts_ and sqlOwners_ can serve here without having a source of their
  // own. The payee lookups use Payee as both shown column and key, so the text identifies itself.
  // Two editors may share one field: DBMoneyEditAmountPaid and ComboDlgAmountPaid are both bound
  // to AmountPaid of dscIncomePayment.
  std::vector<TEditorSpec> e = {
      LookupEditor("luComboExpenseProperty", "DataSourceExpense", "Property", "sqlPropertyList_", "PropertyName",
                   "PropertyId"),
      LookupEditor("luComboIncomeTenant", "DataSourceIncome", "Tenant", tenants, "TenantName", "TenantId"),
      LookupEditor("luComboIncomeTenantMultiple", "DataSourceIncome", "Tenant", tenants, "TenantName", "TenantId"),
      LookupEditor("luComboIncomePaymentTenant", "dscIncomePayment", "Tenant", tenants, "TenantName", "TenantId"),
      LookupEditor("ComboContactTenant", "dscChildContact", "TenantId", tenants, "TenantName", "TenantId"),
      LookupEditor("LuComboRecurTenant", "dscRecur", "TenantId", tenants, "TenantName", "TenantId"),
      LookupEditor("ComboContactProperty", "dscChildContact", "PropertyId", "sqlPropertyList_", "PropertyName",
                   "PropertyId"),
      LookupEditor("luComboRecurProperty", "dscRecur", "PropertyId", "sqlPropertyList_", "PropertyName", "PropertyId"),
      LookupEditor("luComboIncomeCategory", "DataSourceIncome", "CategoryId", "sqlCategory_", "Description", "Code"),
      LookupEditor("luComboIncomePaymentCategory", "dscIncomePayment", "CategoryId", "sqlCategory_", "Description",
                   "Code"),
      LookupEditor("luComboExpenseCategory", "DataSourceExpense", "CategoryId", "sqlCategory_", "Description", "Code"),
      LookupEditor("luComboRecurExpenseCategory", "dscRecur", "CategoryId", "sqlCategory_", "Description", "Code"),
      LookupEditor("luComboContactCategory", "dscChildContact", "CategoryId", "sqlCategory_", "Description", "Code"),
      LookupEditor("luComboIncomeBankAccount", "dscIncomePayment", "BankAccountId", "sqlBankAccounts_", "Description",
                   "Code"),
      LookupEditor("luComboExpenseBankAccount", "DataSourceExpense", "BankAccountId", "sqlBankAccounts_",
                   "Description", "Code"),
      LookupEditor("luComboPropertyBankAccount", "DataSourceProperty", "BankAccountId", "sqlBankAccounts_",
                   "Description", "Code"),
      LookupEditor("luComboItemBankAccount", "DataSourceBankItem", "BankAccountId", "sqlBankAccounts_", "Description",
                   "Code"),
      LookupEditor("luComboItemBankPayee", "DataSourceBankItem", "Payee", "sqlPayees_", "Payee", "Payee"),
      LookupEditor("luComboItemExpensePayee", "DataSourceExpense", "Payee", "sqlPayees_", "Payee", "Payee"),
      LookupEditor("luComboPropertyOwner", "DataSourceProperty", "OwnerId", "sqlOwners_", "OwnerName", "OwnerId"),
      // Its lookup list is chosen per record type when a log is edited.
      LookupEditor("ComboLogParent", "dscLogs", "ParentId", "", "Name", "ParentId"),
      Editor("DBMoneyEditExpenseAmount", K::MoneyEdit, "DataSourceExpense", "ExpenseAmount"),
      Editor("DBMoneyEditAmountPaid", K::MoneyEdit, "dscIncomePayment", "AmountPaid"),
      Editor("DBMoneyEditAmountDue", K::MoneyEdit, "DataSourceIncome", "AmountDue"),
      Editor("MoneyRecurAmount", K::MoneyEdit, "dscRecur", "Amount"),
      Editor("DBEditValue", K::MoneyEdit, "DataSourceProperty", "Value"),
      Editor("DBEditMortgage", K::MoneyEdit, "DataSourceProperty", "Mortgage"),
      CheckBox("CheckChargeTenant", "DataSourceExpense", "TempSort"),
      CheckBox("CheckBoxUpdatePropertyBA", "DataSourceProperty", "UpdateAccounts"),
      CheckBox("CheckBoxBankItem_SavePayee", "", ""),
      Editor("dtpIncomeDate", K::DatePicker, "DataSourceIncome", "IncomeDate"),
      Editor("dtpForPeriod", K::DatePicker, "DataSourceIncome", "ForPeriod"),
      ReadOnly(Editor("ComboRecur", K::ComboDialog, "dscRecur", "RecurrencyString")),
      Editor("ComboDlgAmountPaid", K::ComboDialog, "dscIncomePayment", "AmountPaid"),
      ReadOnly(Editor("ComboPropertyUnits", K::ComboDialog, "DataSourceProperty", "NoUnits")),
      Editor("comboCalculateLatefees", K::DropDownList, "dscIncomePayment", ""),
      Editor("ComboLogCategories", K::ComboBox, "dscLogs", "Category"),
  };
  // The loop takes each editor by reference; with a copy the settings would be lost. Editors are
  // matched by their exact name, so renaming one in the list above without renaming it here drops
  // its setting with no error.
  for (TEditorSpec& editor : e) {
    // Apart from its name, this editor is specified exactly like luComboIncomeTenant; being
    // disabled is what sets it apart.
    if (editor.Name == "luComboIncomeTenantMultiple") editor.Enabled = false;
    // The choices are spelt out here because this editor has neither a lookup dataset nor a bound
    // field. Their order matters to code that goes by position: index 0 is not to calculate, index
    // 1 is to calculate.
    if (editor.Name == "comboCalculateLatefees") editor.Items = {"Don't calculate late fees", "Calculate late fees"};
    // Here ItemsType is set and Items is left at its default, the reverse of the drop-down above.
    if (editor.Name == "ComboLogCategories") editor.ItemsType = "CTGY8";
  }
  return e;
}

}  // namespace

// MakeEditors runs once, on the first call, and its result is const from then on. Adjustments to
// an editor therefore belong inside MakeEditors, before the list is handed out.
const std::vector<TEditorSpec>& EditorCatalogue() {
  static const std::vector<TEditorSpec> editors = MakeEditors();
  return editors;
}

// Each row is filled by position, and the first five values are strings, so a hint and a category
// put the wrong way round still compile. An empty string means that no hint or shortcut is given.
// The last number is 2 for the Database rows, 3 for the ActionMenuAdd rows and 1 for the others.
// Identify an action by its name, since captions and shortcuts repeat: Alt+T stands on both
// ActionTenantAdd_Property and ActionTenantAdd. For the main records, Alt with a letter adds,
// Ctrl+Alt edits and Shift+Alt deletes, as with Alt+P, Ctrl+Alt+P and Shift+Alt+P for properties.
const std::vector<TActionSpec>& ActionCatalogue() {
  // Name, caption, hint, category, shortcut, list.
  static const std::vector<TActionSpec> actions = {
      // Property
      {"ActionPropertyAdd", "Add property", "", "Property", "Alt+P", 1},
      {"ActionPropertyEdit", "Edit property", "", "Property", "Ctrl+Alt+P", 1},
      {"ActionPropertyDelete", "Delete property", "", "Property", "Shift+Alt+P", 1},
      {"ActionPropertyNotes", "Notes", "", "Property", "", 1},
      {"ActionPropertyTenantAdd", "Add tenant", "", "Property", "", 1},
      {"ActionPropertyTenantEdit", "Edit Tenant", "", "Property", "", 1},
      {"ActionPropertyTenantDelete", "Delete Tenant", "", "Property", "", 1},
      {"ActionTblPropertyNotes", "Notes", "", "Property", "", 1},
      {"ActionPropertyAssets", "Assets", "", "Property", "", 1},
      {"ActionPropertyDimensions", "Dimensions", "", "Property", "", 1},
      {"ActionTenantAdd_Property", "Add", "", "Property", "Alt+T", 1},
      {"ActionTenantEdit_Property", "Edit", "", "Property", "Ctrl+Alt+T", 1},
      {"ActionTenantEmail_Property", "Email Tenant", "", "Property", "", 1},
      {"ActionOwners", "Owners", "", "Property", "", 1},
      {"ActionMenuAddProperty", "Property", "Add a new property", "Property", "", 3},
      {"ActionMenuAddAssets", "Assets", "", "Property", "", 3},
      {"ActionMenuAddDimensions", "Dimensions", "", "Property", "", 3},
      // Tenant
      {"ActionTenantNotes", "Notes", "", "Tenant", "", 1},
      {"ActionTenantAdd", "Add tenant", "", "Tenant", "Alt+T", 1},
      {"ActionTenantEdit", "Edit tenant", "", "Tenant", "Ctrl+Alt+T", 1},
      {"ActionTenantDelete", "Delete tenant", "", "Tenant", "Shift+Alt+T", 1},
      {"ActionTenantActive", "Active", "", "Tenant", "", 1},
      {"ActionTenantEmail", "Email Tenant(s)", "", "Tenant", "", 1},
      {"ActionMenuAddTenant", "Tenant", "Add a new tenant", "Tenant", "", 3},
      {"ActionDeleteIncome_Tenant", "Delete income", "", "Tenant", "Shift+Alt+I", 1},
      {"ActionPayIncomeDue_Tenant", "Mark as paid", "", "Tenant", "", 1},
      {"ActionPayIncomeDue_TenantItem", "Mark as paid", "", "Tenant", "", 1},
      // Expense
      {"ActionExpenseAdd24", "Add expense", "", "Expense", "Alt+E", 1},
      {"ActionExpenseAdd16", "Add expense", "", "Expense", "", 1},
      {"ActionAddExpense", "Add expense", "", "Expense", "Alt+E", 1},
      {"ActionMenuAddExpense", "Expense", "Add a new expense to the selected property", "Expense", "", 3},
      {"ActionExpenseEdit", "Edit expense", "", "Expense", "Ctrl+Alt+E", 1},
      {"ActionExpenseDelete", "Delete expense", "", "Expense", "Shift+Alt+E", 1},
      {"ActionExpenseCopy", "Copy expense", "", "Expense", "Ctrl+Shift+E", 1},
      {"ActionExpenseNotes", "Notes", "", "Expense", "", 1},
      {"ActionExpenseAddRecurring", "Add recurring expense", "", "Expense", "", 1},
      {"ActionEditRecurringExpense", "Edit repeating expense", "", "Expense", "", 1},
      {"ActionViewRecurringExpense", "View recurring expenses", "", "Expense", "", 1},
      {"ActionExpenseProRata", "Pro Rata", "Show Pro Rated Expenses", "Expense", "", 1},
      // Income
      {"ActionIncomeCopy", "Copy income", "", "Income", "Ctrl+Shift+I", 1},
      {"ActionIncomeDelete", "Delete income", "", "Income", "Shift+Alt+I", 1},
      {"ActionIncomeNotes", "Notes", "", "Income", "", 1},
      {"ActionIncomeAdd", "Add income", "", "Income", "Alt+I", 1},
      {"ActionIncomeEdit", "Edit income", "", "Income", "Ctrl+Alt+I", 1},
      {"ActionIncomeDueAdd", "Add monies due", "", "Income", "Alt+D", 1},
      {"ActionMenuAddIncome", "Income", "Add an income entry to the selected tenant", "Income", "", 3},
      {"ActionCalculateRents", "Calculate Rents", "", "Income", "Alt+R", 1},
      {"ActionMenuAddCalculateRents", "Calculate Rents", "", "Income", "", 3},
      {"ActionViewRentRates", "View Rent Rates", "", "Income", "", 1},
      {"ActionLateFeeForTblIncome", "Add late fee for item", "", "Income", "", 1},
      {"ActionAddLateFee", "Add late fee", "", "Income", "", 1},
      {"ActionBadChequeIncome", "Cancel check", "", "Income", "", 1},
      {"ActionPayIncomeDue", "Mark as paid", "", "Income", "", 1},
      {"ActionAddRecurringIncome", "Add recurring income", "", "Income", "", 1},
      {"ActionEditRecurringIncome", "Edit recurring income", "", "Income", "", 1},
      {"ActionViewRecurringIncome", "View recurring income", "View all recurring income items", "Income", "", 1},
      // Inspection
      {"ActionInspectionAdd", "Add inspection", "", "Inspection", "Alt+N", 1},
      {"ActionInspectionEdit", "Edit inspection", "", "Inspection", "Ctrl+Alt+N", 1},
      {"ActionInspectionDelete", "Delete inspection", "", "Inspection", "Shift+Alt+N", 1},
      {"ActionMenuAddInspection", "Inspection", "Add a new inspection", "Inspection", "", 3},
      // Contact
      {"ActionContactAdd", "Add contacts", "", "Contact", "", 1},
      {"ActionContactEdit", "Edit contacts", "", "Contact", "", 1},
      {"ActionContactDelete", "Delete contacts", "", "Contact", "", 1},
      {"ActionContactNotes", "Notes", "", "Contact", "", 1},
      {"ActionContactEmail", "Email Contact", "", "Contact", "", 1},
      // Photo
      {"ActionPhotoAdd", "Add photo", "", "Photo", "", 1},
      {"ActionPhotoEdit", "Edit photo", "", "Photo", "", 1},
      {"ActionPhotoDelete", "Delete photo", "", "Photo", "", 1},
      {"ActionPhotoPrintSelected", "Print selected", "", "Photo", "", 1},
      {"ActionPhotoPrintAll", "Print Photos", "", "Photo", "", 1},
      // Logs
      {"ActionLogsAddInPlace", "Add", "", "Logs", "", 1},
      {"ActionLogsAddDialog", "Add log", "", "Logs", "", 1},
      {"ActionLogsDelete", "Delete", "", "Logs", "", 1},
      // Recycle
      {"ActionRecycleDelete", "Delete Selected", "Permanantly delete item", "Recycle", "", 1},
      {"ActionRecycleRestore", "Restore Selected", "", "Recycle", "Ctrl+R", 1},
      {"ActionRecycleSelectAll", "Select All", "", "Recycle", "Ctrl+A", 1},
      {"ActionRecycleSelectNone", "Select None", "", "Recycle", "Ctrl+N", 1},
      // Reports
      {"ActionInvoice", "Invoice", "", "Reports", "", 1},
      {"ActionReceipt", "Receipt", "", "Reports", "", 1},
      // Bank Accounts
      {"ActionBadChequeBankAccount", "Cancel check", "Cancel bad check", "Bank Accounts", "", 1},
      {"ActionBankAccountItemAdd", "Add item", "", "Bank Accounts", "", 1},
      {"ActionBankAccountItemEdit", "Edit item", "", "Bank Accounts", "", 1},
      {"ActionBankAccountItemDelete", "Delete item", "", "Bank Accounts", "", 1},
      {"ActionBankAccountOptions", "Account Options", "Edit bank accounts", "Bank Accounts", "", 1},
      // Planner
      {"ActionPlannerAddAndSave", "Add", "", "Planner", "Alt+L", 1},
      {"ActionMenuAddPlannerItem", "Planner Item", "Add planner item", "Add planner item", "", 3},
      // Database
      {"ActionCreateDatabase", "New file", "Create new file for saving information", "Database", "", 2},
      {"ActionOpenDatabase", "Open", "Open an existing file", "Database", "", 2},
      {"ActionOpenServerDatabase", "Open server database", "", "Database", "", 2},
      {"ActionBackupDatabase", "Backup", "Backup the current data", "Database", "", 2},
      {"ActionRestoreDatabase", "Restore", "Restore and open backed up data", "Database", "", 2},
      {"ActionRepairDatabase", "Repair", "Repairs minor data problems", "Database", "", 2},
      {"ActionPasswordProtect", "Password protect", "Add/change password protection to current database",
       "Database", "", 2},
      {"ActionRemovePassword", "Remove password", "Remove password protection from current database", "Database",
       "", 2},
  };
  return actions;
}

// Lists the entries of each menu in order, by action name. The names must match ActionCatalogue
// letter for letter, and the compiler does not check this, so rename an action in both places. The
// entry "-" is not an action but the usual mark for a separator line; code that looks entries up
// has to treat it apart. MenuPhotos, for example, has five actions and one separator, so six
// entries.
const std::vector<TMenuSpec>& MenuCatalogue() {
  static const std::vector<TMenuSpec> menus = {
      {"MenuContactsAdv", {"ActionContactAdd", "ActionContactEdit", "ActionContactDelete", "-", "ActionContactEmail"}},
      {"MenuPhotos",
       {"ActionPhotoAdd", "ActionPhotoEdit", "ActionPhotoDelete", "-", "ActionPhotoPrintSelected",
        "ActionPhotoPrintAll"}},
      {"MenuLogs", {"ActionLogsAddInPlace", "ActionLogsDelete"}},
  };
  return menus;
}

}  // namespace tvdata
