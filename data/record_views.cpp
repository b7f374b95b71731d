// The eleven record-view dialogs of the data module: caption, data source, handlers and fields.

#include "data/record_views.h"

namespace tvdata {

namespace {

using F = TRecordViewField;

// Members not named here keep the defaults of TRecordViewField; ReadOnly, OfKind or a direct
// assignment changes them afterwards. A label or editor left out is stored as an empty string.
F Field(std::string name, int width, std::string label = "", std::string editor = "") {
  return {
      .Field = std::move(name), .EditWidth = width, .Label = std::move(label), .Editor = std::move(editor)};
}

// Takes and returns the field by value, so it can wrap a Field call inside a braced field list.
F ReadOnly(F field) {
  field.ReadOnly = true;
  return field;
}

// Wraps a Field call as ReadOnly does. Only the rvRecur dialog uses it, with the tags 2 and 3; a
// field not wrapped keeps the default KindTag.
F OfKind(F field, int kind) {
  field.KindTag = kind;
  return field;
}

// The seven custom fields in their order, with the widths of the dialog.
void AddCustomFields(std::vector<F>& fields, const int (&widths)[7]) {
  // Paired with `widths` by position, so both must keep the same order and length. With {25, 25,
  // 50, 25, 10, 10, 10}, CustomString3 gets 50 and CustomNumber1 gets 25.
  static const char* const names[] = {"CustomString1", "CustomString2", "CustomString3", "CustomNumber1",
                                      "CustomNumber2", "CustomNumber3", "CustomDate1"};
  // Appends to what is already in the list, so the place of the call decides where the custom
  // block falls in the dialog.
  for (int k = 0; k < 7; ++k) fields.push_back(Field(names[k], widths[k]));
}

// All seven parameters are strings, so the compiler does not notice two swapped arguments: keep to
// name, caption, source, init, close, before, after. An empty string means the spec names no
// handler for that event. Fields and the other settings are left for the caller to fill in.
TRecordViewSpec Dialog(std::string name, std::string caption, std::string source, std::string onInit,
                       std::string onClose, std::string before, std::string after) {
  return {.Name = std::move(name),
          .Caption = std::move(caption),
          .DataSource = std::move(source),
          .OnInit = std::move(onInit),
          .OnClose = std::move(onClose),
          .BeforeCreateControl = std::move(before),
          .AfterCreateControl = std::move(after)};
}

// Builds each spec as a local, fills it and then copies it into the list. A change made to a local
// after its push_back does not reach the catalogue; only the loop at the end works on the stored
// specs.
std::vector<TRecordViewSpec> MakeRecordViews() {
  // Eight of the eleven dialogs name this handler; rvIncomePayment, rvLogs and rvRecur name their
  // own.
  const std::string styled = "rvExpenseAfterCreateControl";
  std::vector<TRecordViewSpec> d;

  TRecordViewSpec property =
      Dialog("rvProperty", "Property Details", "DataSourceProperty", "rvPropertyInitDialog",
             "rvPropertyCloseDialog", "rvPropertyBeforeCreateControl", styled);
  property.MemoLines = 8;
  // The assignment replaces the whole list, so it has to come before AddCustomFields and the
  // push_back calls.
  property.Fields = {Field("PropertyName", 40, "Name"),
                     Field("Address", 10, "Address"),
                     Field("OwnerId", 10, "Owner", "luComboPropertyOwner"),
                     Field("NoUnits", 10, "Units", "ComboPropertyUnits"),
                     Field("Notes", 10, "Notes"),
                     Field("PurchaseDate", 10, "Purchase Date"),
                     Field("Value", 10, "Value", "DBEditValue"),
                     Field("Mortgage", 10, "Mortgage", "DBEditMortgage"),
                     Field("DateSold", 10, "Date Sold"),
                     Field("SalePrice", 10, "Sale Price"),
                     Field("Area", 10, "Area")};
  AddCustomFields(property.Fields, {40, 40, 40, 10, 10, 10, 10});
  // Added after the custom block so that the two bank account fields stand last, behind
  // CustomDate1.
  property.Fields.push_back(Field("BankAccountId", 10, "Bank Account", "luComboPropertyBankAccount"));
  property.Fields.push_back(Field("UpdateAccounts", 5, "Update existing", "CheckBoxUpdatePropertyBA"));
  d.push_back(property);

  TRecordViewSpec expense = Dialog("rvExpense", "Expense Details", "DataSourceExpense", "rvExpenseInitDialog",
                                   "rvExpenseCloseDialog", "rvExpenseBeforeCreateControl", styled);
  // Built apart from the list because PlainCheckBox is no parameter of Field. The check box is
  // tied to a field called "TempString", so a search for the label's words will not find it;
  // rvBankItem has a field named "SavePayee" for the same label.
  F savePayee = Field("TempString", 10, "Save Payee");
  savePayee.PlainCheckBox = true;
  expense.Fields = {Field("Property", 30, "Property", "luComboExpenseProperty"),
                    Field("CategoryId", 30, "Category ", "luComboExpenseCategory"),
                    Field("Description", 30),
                    Field("Payee", 30, "", "luComboItemExpensePayee"),
                    savePayee,
                    Field("ExpenseAmount", 30, "Amount", "DBMoneyEditExpenseAmount"),
                    Field("ExpenseDate", 30, "Date"),
                    Field("Reference", 30),
                    Field("Notes", 30)};
  AddCustomFields(expense.Fields, {25, 25, 50, 25, 10, 10, 10});
  // "TempSort" is "Charge to Tenant" here but "Late Fees" in rvIncomePayment, so code that handles
  // this field must know which dialog it is in.
  expense.Fields.push_back(Field("TempSort", 20, "Charge to Tenant", "CheckChargeTenant"));
  expense.Fields.push_back(Field("BankAccountId", 10, "Bank Account", "luComboExpenseBankAccount"));
  d.push_back(expense);

  // The income dialogs: the row's tenant, category, amount, dates and texts with the custom fields
  // of income; the ids, flags and links the module sets stay off the form.
  const int incomeCustom[7] = {30, 30, 30, 10, 10, 10, 10};
  // Shares its before-create handler with the three other income dialogs, but has a data source
  // and an after-create handler of its own.
  TRecordViewSpec payment = Dialog("rvIncomePayment", "Income Payment", "dscIncomePayment",
                                   "rvIncomePaymentInitDialog", "rvIncomePaymentCloseDialog",
                                   "rvIncomePaymentBeforeCreateControl", "rvIncomePaymentAfterCreateControl");
  // RentOutstanding is the one field here marked read-only; the amount the user enters goes to
  // AmountPaid.
  payment.Fields = {Field("Tenant", 30, "Tenant", "luComboIncomePaymentTenant"),
                    Field("CategoryId", 30, "Category", "luComboIncomePaymentCategory"),
                    Field("AmountPaid", 30, "Amount Paid", "ComboDlgAmountPaid"),
                    Field("IncomeDate", 10, "Date Paid"),
                    Field("ForPeriod", 10, "For Period"),
                    ReadOnly(Field("RentOutstanding", 10, "Outstanding")),
                    Field("Reference", 30),
                    Field("Notes", 30),
                    Field("BankAccountId", 30, "Bank Account", "luComboIncomeBankAccount"),
                    Field("TempSort", 30, "Late Fees", "comboCalculateLatefees")};
  AddCustomFields(payment.Fields, incomeCustom);
  d.push_back(payment);

  // rvIncome, rvLateFee and rvIncomeMultiple have the same caption and data source, so only Name
  // and the handlers tell them apart.
  TRecordViewSpec income = Dialog("rvIncome", "Income Details", "DataSourceIncome", "rvIncomeInitDialog",
                                  "rvIncomeCloseDialog", "rvIncomePaymentBeforeCreateControl", styled);
  income.Fields = {Field("Tenant", 30, "Tenant", "luComboIncomeTenant"),
                   Field("CategoryId", 30, "Category", "luComboIncomeCategory"),
                   Field("AmountDue", 30, "Amount Due", "DBMoneyEditAmountDue"),
                   Field("IncomeDate", 10, "Date", "dtpIncomeDate"),
                   Field("ForPeriod", 10, "For Period", "dtpForPeriod"),
                   Field("Reference", 30),
                   Field("Notes", 30)};
  AddCustomFields(income.Fields, incomeCustom);
  d.push_back(income);

  // A late fee: the days between the date the money was due and the fee's date, on its base.
  TRecordViewSpec lateFee = Dialog("rvLateFee", "Income Details", "DataSourceIncome", "rvLateFeeInitDialog",
                                   "", "rvIncomePaymentBeforeCreateControl", styled);
  // Uses the income row's fields under other labels: ForPeriod is "Date Due" and IncomeDate is
  // "Fee Date", and they stand in the opposite order to rvIncome, where IncomeDate comes first.
  lateFee.Fields = {Field("Tenant", 30, "Tenant", "luComboIncomeTenant"),
                    Field("CategoryId", 30, "Category", "luComboIncomeCategory"),
                    Field("ForPeriod", 10, "Date Due", "dtpForPeriod"),
                    Field("IncomeDate", 10, "Fee Date", "dtpIncomeDate"),
                    Field("LateFeeBase", 10, "Fee Based On"),
                    Field("AmountDue", 30, "Late Fee", "DBMoneyEditAmountDue"),
                    Field("Reference", 30),
                    Field("Notes", 30)};
  AddCustomFields(lateFee.Fields, incomeCustom);
  d.push_back(lateFee);

  // One charge for several tenants: the tenants' names in a box of their own.
  TRecordViewSpec multiple =
      Dialog("rvIncomeMultiple", "Income Details", "DataSourceIncome", "rvIncomeMultipleInitDialog", "",
             "rvIncomePaymentBeforeCreateControl", styled);
  // Copied after the custom fields were added to `income`, so all 14 fields come along, 7 of its
  // own and 7 custom. A call of AddCustomFields here would list the custom ones twice.
  multiple.Fields = income.Fields;
  // Relies on Tenant being the first field of rvIncome; if another field were put before it, that
  // one would be overwritten and the single-tenant box would stay.
  multiple.Fields.front() = Field("Tenant", 30, "Tenants", "luComboIncomeTenantMultiple");
  d.push_back(multiple);

  // Takes its before-create handler from the property dialog, as rvLogs and rvBankItem do, so a
  // change to that handler touches four dialogs.
  TRecordViewSpec contact = Dialog("rvContact", "Contact", "dscChildContact", "rvContactInitDialog",
                                   "rvContactCloseDialog", "rvPropertyBeforeCreateControl", styled);
  contact.AlignButtonsOnResize = false;
  contact.MemoLines = 4;
  // PropertyId and TenantId are both listed, each with its own combo box.
  contact.Fields = {Field("PropertyId", 10, "Property", "ComboContactProperty"),
                    Field("TenantId", 10, "Tenant", "ComboContactTenant"),
                    Field("CategoryId", 30, "Category", "luComboContactCategory"),
                    Field("LastName", 40, "Last Name"),
                    Field("FirstName", 40, "First Names"),
                    Field("Title", 10),
                    Field("DOB", 10),
                    Field("Company", 40),
                    Field("Email", 40),
                    Field("MobilePhone", 20, "Mobile Phone"),
                    Field("HomePhone", 20, "Home Phone"),
                    Field("WorkPhone", 20, "Work Phone"),
                    Field("ContactAddress", 10, "Address"),
                    Field("Notes", 10)};
  AddCustomFields(contact.Fields, {40, 40, 40, 10, 10, 10, 10});
  d.push_back(contact);

  // From here on the dialogs carry no custom fields.
  TRecordViewSpec logs = Dialog("rvLogs", "Property Details", "dscLogs", "rvLogsInitDialog", "",
                                "rvPropertyBeforeCreateControl", "rvLogsAfterCreateControl");
  logs.MemoLines = 8;
  logs.Fields = {Field("ParentId", 10, "Parent", "ComboLogParent"), Field("LogTime", 18, "Date/Time"),
                 Field("Category", 30, "", "ComboLogCategories"), Field("Log", 30)};
  d.push_back(logs);

  // The caption is set per kind when the dialog opens.
  TRecordViewSpec recur =
      Dialog("rvRecur", "Recurring Expense Details", "dscRecur", "rvRecurInitDialog", "rvRecurCloseDialog",
             "rvExpenseBeforeCreateControl", "rvRecurAfterCreateControl");
  // PropertyId, Description and Payee carry tag 3, TenantId and MarkPaid tag 2; the other six
  // fields are untagged. A new field that belongs to one kind only needs OfKind as well.
  recur.Fields = {OfKind(Field("PropertyId", 30, "Property", "luComboRecurProperty"), 3),
                  OfKind(Field("TenantId", 30, "Tenant", "LuComboRecurTenant"), 2),
                  Field("CategoryId", 30, "Category", "luComboRecurExpenseCategory"),
                  OfKind(Field("Description", 30), 3),
                  OfKind(Field("Payee", 30), 3),
                  Field("Amount", 30, "Amount", "MoneyRecurAmount"),
                  Field("StartTime", 10, "Start"),
                  Field("RecurrencyString", 30, "Repeats", "ComboRecur"),
                  OfKind(Field("MarkPaid", 5, "Add payment"), 2),
                  Field("Reference", 30),
                  Field("Notes", 30)};
  d.push_back(recur);

  TRecordViewSpec bankItem =
      Dialog("rvBankItem", "Item Details", "DataSourceBankItem", "rvBankItemInitDialog",
             "rvBankItemCloseDialog", "rvPropertyBeforeCreateControl", styled);
  bankItem.Fields = {Field("BankAccountId", 10, "Bank Account", "luComboItemBankAccount"),
                     Field("ItemDate", 10, "Date"),
                     Field("Payee", 40, "", "luComboItemBankPayee"),
                     Field("SavePayee", 5, "Save Payee", "CheckBoxBankItem_SavePayee"),
                     Field("Reference", 40),
                     Field("Description", 10),
                     Field("Payment", 10),
                     Field("Deposit", 10)};
  d.push_back(bankItem);

  // Names no init, close or before-create handler; the shared after-create handler is its only
  // one.
  TRecordViewSpec cancel =
      Dialog("rvCancelPayment", "Cancel Payment", "DataSourceCancelPayment", "", "", "", styled);
  cancel.AlignButtonsOnResize = false;
  // The first six fields show the payment and are read-only; only Notes and the fee in AmountDue
  // can be edited.
  cancel.Fields = {ReadOnly(Field("TenantName", 30, "Tenant")),
                   ReadOnly(Field("Category", 30)),
                   ReadOnly(Field("IncomeDate", 10, "Date paid")),
                   ReadOnly(Field("AmountPaid", 10, "Amount Paid")),
                   ReadOnly(Field("Reference", 30)),
                   ReadOnly(Field("Description", 30)),
                   Field("Notes", 30),
                   Field("AmountDue", 10, "NSF Fee")};
  d.push_back(cancel);

  // Goes by reference, since the specs in the list are already copies. A dialog is matched by its
  // exact name, so one renamed above but not here silently loses UiFont. rvIncomeMultiple, rvLogs,
  // rvRecur and rvBankItem are left out and keep the default.
  for (TRecordViewSpec& spec : d)
    for (const char* name : {"rvProperty", "rvExpense", "rvIncomePayment", "rvIncome", "rvLateFee",
                             "rvContact", "rvCancelPayment"})
      if (spec.Name == name) spec.UiFont = true;
  return d;
}

}  // namespace

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid; being const, it is the same for every caller.
const std::vector<TRecordViewSpec>& RecordViewCatalogue() {
  static const std::vector<TRecordViewSpec> dialogs = MakeRecordViews();
  return dialogs;
}

// Compares names exactly, case included, and gives nullptr for an unknown one, which the caller
// must test. The pointer leads into the catalogue, so it must not be deleted and may be kept.
const TRecordViewSpec* FindRecordView(const std::string& name) {
  for (const TRecordViewSpec& spec : RecordViewCatalogue())
    if (spec.Name == name) return &spec;
  return nullptr;
}

// Looks in the spec, that is, in what the dialog is meant to show, and returns the first match.
// nullptr means that the spec does not list the field.
const TRecordViewField* TRecordViewForm::ListedField(const std::string& field) const {
  for (const TRecordViewField& listed : FSpec.Fields)
    if (listed.Field == field) return &listed;
  return nullptr;
}

// Looks in the form's own Controls instead of the spec, and gives a pointer through which the
// control can be changed. The two lists are searched separately, so a hit in ListedField does not
// promise one here: test for nullptr. The pointer leads into Controls and holds only as long as
// that element stays in place.
TRecordViewControl* TRecordViewForm::Control(const std::string& field) {
  for (TRecordViewControl& control : Controls)
    if (control.Field == field) return &control;
  return nullptr;
}

}  // namespace tvdata
