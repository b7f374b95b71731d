// TIncomeEntry: income rows (defaults, checks before they are stored, calculated columns),
// bank-account defaulting, and the operations that add and edit income through the dialogs.

#include "data/flows/income_entry.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/sql_runner.h"
#include "data/utilities.h"

namespace tvdata {

namespace {

// Datasets that share the new-row handler do not all carry every column.
void SetIfPresent(tvds::TDataSet& dataSet, const std::string& name, const tvds::TVariant& value) {
  if (tvds::TField* field = dataSet.FindField(name)) field->SetValue(value);
}

// A charge of 0 whose amount the dialog asks for.
void InsertCharge(tvds::TDataSet& income, int32_t tenantId) {
  // Insert needs an open table. The row is left inserting, for the caller's dialog to post or
  // cancel.
  if (!income.Active()) income.Open();
  income.Insert();
  income.FieldByName("Payment").SetAsBoolean(false);
  // Zero, not null: a null AmountDue is how EditIncomeRow recognises a payment.
  income.FieldByName("AmountDue").SetAsCurrency(0);
  income.FieldByName("TenantId").SetAsInteger(tenantId);
}

}  // namespace

// Wires the life of an income row: defaults on insert, checks and derived columns before the post,
// summaries after it. BeforePost leaves the posted tenant and property, and those the row moved
// away from, in members that AfterPost reads, so the two handlers work as a pair. The add and edit
// actions end in dialogs whose posts pass through the same handlers. The handlers capture this
// object, so they must not fire after it is gone.
TIncomeEntry::TIncomeEntry(TServiceContext& context, TShellServices& shell, TSummaryService& summaries,
                           TAllocationLedger& ledger, TPaymentEntry& payments, TFeeEntry& fees, THooks hooks)
    : FContext(context),
      FShell(shell),
      FSummaries(summaries),
      FLedger(ledger),
      FPayments(payments),
      FFees(fees),
      FHooks(std::move(hooks)) {
  TDataCatalogue& catalogue = FContext.Catalogue;
  // Registered by name because several datasets share this handler.
  catalogue.SetNewRecordHandler("tblIncome_NewRecord",
                                [this](tvds::TDataSet& dataSet) { tblIncome_NewRecord(dataSet); });
  dezivadb::TDEZIVATable& income = catalogue.tblIncome_();
  income.BeforePost = [this](tvds::TDataSet& dataSet) { tblIncome_BeforePost(dataSet); };
  income.AfterPost = [this](tvds::TDataSet& dataSet) { tblIncome_AfterPost(dataSet); };
  income.OnCalcFields = [this](tvds::TDataSet& dataSet) { tblIncome_CalcFields(dataSet); };
  catalogue.sqlTenantIncome_().OnCalcFields = [this](tvds::TDataSet& dataSet) {
    sqlTenantIncome_CalcFields(dataSet);
  };
  // The menu's "Income" adds income as the tool bar's action does.
  for (const char* name : {"ActionIncomeAdd", "ActionMenuAddIncome"})
    catalogue.Action(name)->SetOnExecute([this](TDataAction&) { ActionIncomeAddExecute(); });
  catalogue.Action("ActionIncomeEdit")->SetOnExecute([this](TDataAction&) { ActionIncomeEditExecute(); });
  catalogue.Action("ActionIncomeDueAdd")->SetOnExecute([this](TDataAction&) { ActionIncomeDueAddExecute(); });
}

// ---- the income row

void TIncomeEntry::OpenIncomeTable(bool dropFilterOnError) {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (income.Active()) return;
  try {
    income.Open();
  } catch (const std::exception&) {
    // Without permission to drop the filter the failure goes to the caller. With it, one more open
    // is tried unfiltered, and a second failure is passed on.
    if (!dropFilterOnError) throw;
    income.SetFiltered(false);
    income.SetFilterText("");
    income.Open();
  }
}

void TIncomeEntry::tblIncome_NewRecord(tvds::TDataSet& dataSet) {
  SetIfPresent(dataSet, "IsDeleted", tvds::TVariant(false));
  SetIfPresent(dataSet, "IncomeDate", tvds::TVariant::FromDate(FContext.Clock.Today()));
  SetIfPresent(dataSet, "Category", tvds::TVariant(std::string("Rent")));
  SetIfPresent(dataSet, "CategoryId", tvds::TVariant(6));
  // -3 asks GetBankAccountId for the tenant's account; BeforePost replaces it when the row is
  // stored.
  SetIfPresent(dataSet, "BankAccountId", tvds::TVariant(-3));
  SetIfPresent(dataSet, "PartialPayment", tvds::TVariant::FromCurrency(0));
  // For other datasets the tenant is left to whoever inserts the row. Here it comes from the
  // tenant list's current row, and stays unset when that list has none.
  if (dataSet.Name() != "sqlTenantIncome_") return;
  dezivadb::TDEZIVAQuery& tenants = FContext.Catalogue.sqlTenantList_();
  if (HasRecords(tenants))
    dataSet.FieldByName("TenantId").SetAsInteger(tenants.FieldByName("TenantId").AsInteger());
}

void TIncomeEntry::tblIncome_BeforePost(tvds::TDataSet& dataSet) {
  tvds::TField& paid = dataSet.FieldByName("AmountPaid");
  tvds::TField& due = dataSet.FieldByName("AmountDue");
  // The dialog's editors may hold an amount their fields have not taken yet.
  if (paid.IsNull() && due.IsNull()) {
    // An editor with no remembered amount counts as 0, that is, nothing typed. If both hold an
    // amount, the paid one wins and the row becomes a payment.
    const double typedPaid = EditorAmount("DBMoneyEditAmountPaid").value_or(0);
    const double typedDue = EditorAmount("DBMoneyEditAmountDue").value_or(0);
    if (typedPaid != 0)
      paid.SetAsCurrency(ToCurrency(typedPaid));
    else if (typedDue != 0)
      due.SetAsCurrency(ToCurrency(typedDue));
  }
  // Thrown before the post, so the row stays in edit; ShowRowDialog shows the message and opens
  // the dialog again.
  if (paid.IsNull() && due.IsNull())
    throw ENonLoggedException("Either Amount Due or Amount Paid must be entered");

  tvds::TField& payment = dataSet.FieldByName("Payment");
  // An unset Payment follows from the amounts: 500 due gives a charge, while a null or zero due
  // gives a payment. A value already set is kept.
  if (payment.IsNull()) payment.SetAsBoolean(!(due.AsCurrency() > 0));
  // A stored row moved to another tenant: the summaries it leaves are brought up to date as well.
  FLeftParents.reset();
  // An inserted row has left no tenant. For a row moved from tenant 4 to tenant 9, the pair kept
  // is the old property and 4; if the old property is null, it is looked up from tenant 4.
  if (dataSet.State() == tvds::TDataSetState::dsEdit) {
    const tvds::TVariant oldTenant = dataSet.FieldByName("TenantId").OldValue();
    const tvds::TVariant oldProperty = dataSet.FieldByName("PropertyId").OldValue();
    if (!oldTenant.IsNull() && oldTenant.AsInteger() != dataSet.FieldByName("TenantId").AsInteger())
      FLeftParents.emplace(
          oldProperty.IsNull() ? FHooks.PropertyOfTenant(oldTenant.AsInteger()) : oldProperty.AsInteger(),
          oldTenant.AsInteger());
  }
  TakeIncomeParents(dataSet);
}

std::pair<int32_t, int32_t> TIncomeEntry::TakeIncomeParents(tvds::TDataSet& dataSet) {
  const int32_t tenant = dataSet.FieldByName("TenantId").AsInteger();
  // The property always follows from the tenant, so a PropertyId set by a caller is overwritten
  // here.
  const int32_t property = FHooks.PropertyOfTenant(tenant);
  dataSet.FieldByName("PropertyId").SetAsInteger(property);
  dataSet.SetTag(tenant);
  FHooks.TakeCategoryText(dataSet);
  // Kept for AfterPost, which updates the summaries of this tenant and property.
  FPostedTenantId = tenant;
  FPostedPropertyId = property;
  tvds::TField& account = dataSet.FieldByName("BankAccountId");
  // Done once tenant and property are known, since a negative code may be resolved through either
  // of them.
  account.SetAsInteger(GetBankAccountId(account.AsInteger(), tenant, property));
  return {property, tenant};
}

void TIncomeEntry::tblIncome_AfterPost(tvds::TDataSet& dataSet) {
  // The exchange empties the member as it reads it, so a later post does not update the former
  // tenant again.
  if (const auto left = std::exchange(FLeftParents, std::nullopt))
    FSummaries.UpdateSummaries(left->first, left->second, 12);
  FSummaries.UpdateSummaries(FPostedPropertyId, FPostedTenantId, 12);
  FSummaries.IncomeWritten(FPostedPropertyId, FPostedTenantId, dataSet);
}

void TIncomeEntry::tblIncome_CalcFields(tvds::TDataSet& dataSet) {
  tvds::TField& date = dataSet.FieldByName("IncomeDate");
  const std::string category = dataSet.FieldByName("Category").AsString();
  // A payment fills DatePaid and a charge fills DateDue and Arrears; each branch clears the
  // other's columns.
  if (dataSet.FieldByName("Payment").AsBoolean()) {
    dataSet.FieldByName("DateDue").Clear();
    dataSet.FieldByName("Arrears").Clear();
    dataSet.FieldByName("DatePaid").SetValue(date.Value());
    // Payments count negative and charges positive: 200 paid shows as -200, so adding up Amount
    // gives a balance.
    dataSet.FieldByName("Amount").SetAsCurrency(-dataSet.FieldByName("AmountPaid").AsCurrency());
    // Trim removes the leading space that an empty category would leave: "Rent" gives "Rent
    // Payment", an empty one "Payment".
    dataSet.FieldByName("PaymentCategory").SetAsString(Trim(category + " Payment"));
    return;
  }
  const int64_t due = dataSet.FieldByName("AmountDue").AsCurrency();
  dataSet.FieldByName("DatePaid").Clear();
  dataSet.FieldByName("DateDue").SetValue(date.Value());
  // With 500 due and 200 already allocated to the charge, Arrears is 300 while Amount stays 500.
  dataSet.FieldByName("Arrears").SetAsCurrency(due - dataSet.FieldByName("PartialPayment").AsCurrency());
  dataSet.FieldByName("Amount").SetAsCurrency(due);
  dataSet.FieldByName("PaymentCategory").SetAsString(Trim(category + " Due"));
}

void TIncomeEntry::sqlTenantIncome_CalcFields(tvds::TDataSet& dataSet) {
  tvds::TField& date = dataSet.FieldByName("IncomeDate");
  if (date.IsNull()) return;
  // Whole days from today, with any time of day dropped: 2.75 days ahead counts as 2.
  const double days = std::trunc(date.AsDateTime() - FContext.Clock.Today());
  dataSet.FieldByName("IsDue").SetAsBoolean(days <= 0);
  // DueIn is set for future rows alone. A row 3 days ahead has IsDue false and DueIn 3; one dated
  // today or earlier has IsDue true and no DueIn.
  if (days > 0) dataSet.FieldByName("DueIn").SetAsInteger(static_cast<int32_t>(days));
}

// The accounts are read from the tables, with the rows the tenant and property lists show (no
// reserved or deleted row): locating in those screen datasets moved their cursors and found
// nothing while they were closed.
int32_t TIncomeEntry::GetBankAccountId(int32_t accountId, int32_t tenantId, int32_t propertyId) {
  // Reads the single account column of one row; a missing, deleted or reserved row answers -1.
  const auto stored = [this](const std::string& sql) {
    auto query = FContext.Sql.ValueQuery(sql);
    query->Open();
    // A row without an account reads as 0, the integer of a null field.
    return query->IsEmpty() ? -1 : query->Fields()[0]->AsInteger();
  };
  // The code steps down a chain: below -2 the tenant's account is read, and if the result is still
  // below -1, the property's. So -3 with a tenant storing -2 ends at the property's account, while
  // a tenant storing 7 ends at 7. A code of -1 or above is returned unchanged, and the -1 of a
  // missing tenant ends the chain too.
  int32_t result = accountId;
  if (result < -2)
    result = stored("select BankAccountId from Tenant where TenantId = " + std::to_string(tenantId) +
                    " and TenantId > 0 and IsDeleted = false");
  if (result < -1)
    result = stored("select BankAccountId from Property where PropertyId = " + std::to_string(propertyId) +
                    " and PropertyId > 0 and IsDeleted = false");
  return result;
}

void TIncomeEntry::SetEditorAmount(const std::string& editor, std::optional<double> amount) {
  // An empty amount forgets the editor, which is not the same as remembering 0 for it.
  if (amount)
    FEditorAmounts[editor] = *amount;
  else
    FEditorAmounts.erase(editor);
}

std::optional<double> TIncomeEntry::EditorAmount(const std::string& editor) const {
  const auto found = FEditorAmounts.find(editor);
  if (found == FEditorAmounts.end()) return std::nullopt;
  return found->second;
}

// ---- dialogs

void TIncomeEntry::rvIncomeInitDialog() {
  OpenFresh(FContext.Catalogue.sqlIncomeTenantList_());
  FHooks.OpenCategories(2);
}

// The dialog stays up while the row it confirms cannot be stored for an expected reason (the
// message is shown and the row stays in edit); a dialog that posted itself leaves nothing to do.
bool TIncomeEntry::ShowRowDialog(const std::string& name, const std::string& dataSource) {
  tvds::TDataSource& source = *FContext.Catalogue.DataSource(dataSource);
  tvds::TDataSet& dataSet = *source.DataSet();
  // Other dialogs get no lists opened here; their callers open what they need.
  if (name == "rvIncome") rvIncomeInitDialog();
  bool ok = false;
  CancelOnFailure(dataSet, [&] {
    ThenFinish(
        [&] {
          for (;;) {
            ok = FShell.ShowRecordView(name, source);
            // No longer editing means the dialog posted or cancelled the row itself, so its answer
            // stands and a second Post is avoided.
            if (!Editing(dataSet)) return true;
            if (!ok) {
              dataSet.Cancel();
              return true;
            }
            try {
              dataSet.Post();
              return true;
            } catch (const EUserCanceledException&) {
              // This handler stands before the general one so that a user's cancel leaves the loop
              // instead of being shown as an error and reopening the dialog.
              throw;
            } catch (const ENonLoggedException& error) {
              // The loop then shows the dialog again on the same row, with the entries still in
              // it.
              FShell.ShowMessage(TMessageKind::Error, error.what());
            }
          }
        },
        [&] { DialogClosed(); });
  });
  return ok;
}

// ---- editing

bool TIncomeEntry::EditIncome(int32_t who, int32_t incomeId) {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!income.Active()) {
    try {
      income.Open();
    } catch (const std::exception&) {
      // Here the filter is just switched off and its text kept, unlike in OpenIncomeTable.
      income.SetFiltered(false);
      income.Open();
    }
  }
  return ThenFinish(
      [&] {
        // Without its filter the table shows recycled rows too: those are not edited here.
        const bool found = incomeId != -1 && income.Locate("IncomeId", tvds::TVariant(incomeId), 0) &&
                           !income.FieldByName("IsDeleted").AsBoolean();
        // An id of -1, an unknown id or a recycled row all lead to the payment dialog with payment
        // id -1 for the given party.
        return found ? EditIncomeRow() : FPayments.EditPayment(-1, who, 0, -1);
      },
      [&] {
        // The table is shared, so an unfinished edit must not stay open for its next user.
        if (Editing(income)) income.Cancel();
        FHooks.RefreshScreen();
      });
}

bool TIncomeEntry::EditIncomeRow() {
  FHooks.OpenCategories(2);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  // The order decides the dialog: no AmountDue means a payment, then a filled LateFeeFor means a
  // late fee, and what is left is an ordinary charge.
  if (income.FieldByName("AmountDue").IsNull())
    return FPayments.EditPayment(income.FieldByName("IncomeId").AsInteger(),
                                 income.FieldByName("TenantId").AsInteger(), 0, -1);
  if (!income.FieldByName("LateFeeFor").IsNull()) return FFees.ShowLateFeeDialog();
  return ShowIncomeDialog();
}

bool TIncomeEntry::ShowIncomeDialog() {
  OpenFresh(FContext.Catalogue.sqlIncomeTenantList_());
  FHooks.OpenCategories(2);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  // State, amount and tenant are read before the dialog, because posting ends the insert state and
  // overwrites the old values.
  const bool inserting = income.State() == tvds::TDataSetState::dsInsert;
  const int64_t oldDue = inserting ? 0 : income.FieldByName("AmountDue").AsCurrency();
  const int32_t oldTenant = inserting ? 0 : income.FieldByName("TenantId").AsInteger();
  return ThenFinish(
      [&] {
        const bool ok = ShowRowDialog("rvIncome", "DataSourceIncome");
        // Allocations were made against the old amount and tenant. Changing 500 to 450, or moving
        // the charge to another tenant, clears them; changing just the notes keeps them. A new
        // charge has none to clear.
        if (ok && !inserting &&
            (income.FieldByName("AmountDue").AsCurrency() != oldDue ||
             income.FieldByName("TenantId").AsInteger() != oldTenant))
          FLedger.ClearChargeAllocations(income.FieldByName("IncomeId").AsInteger());
        return ok;
      },
      [&] { FHooks.RefreshScreen(); });
}

bool TIncomeEntry::EditCurrentIncome() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  tvds::TField& recur = income.FieldByName("RecurID");
  // Declining the series question falls through to editing this one row.
  if (!recur.IsNull() && FHooks.AskEditRecurring("Edit", "Income"))
    return FHooks.EditRecurringItem(recur.AsInteger(), 2);
  return EditIncomeRow();
}

bool TIncomeEntry::EditSelectedIncome() {
  dezivadb::TDEZIVAQuery& payments = FContext.Catalogue.sqlIncomePayments_();
  // While the allocation query is open, its current row names the payment to edit.
  if (payments.Active())
    return FPayments.EditPayment(payments.FieldByName("IncomePaidId").AsInteger(), -1, 0, -1);
  return EditCurrentIncome();
}

void TIncomeEntry::ActionIncomeAddExecute() {
  // One number carries both kinds of party: property 12 is passed as -12, a tenant as its own
  // positive id.
  EditIncome(*FHooks.CurrentRecordType == 0 ? -*FHooks.CurrentPropertyId : *FHooks.CurrentTenantId, -1);
}

void TIncomeEntry::ActionIncomeEditExecute() {
  if (*FHooks.PaymentDetailFocused)
    EditSelectedIncome();
  else
    EditCurrentIncome();
}

bool TIncomeEntry::AddMoniesDue() {
  InsertCharge(FContext.Catalogue.tblIncome_(), *FHooks.CurrentTenantId);
  FHooks.OpenCategories(2);
  // The screen is refreshed after a cancel too, not just after a stored charge.
  return ThenFinish([&] { return ShowRowDialog("rvIncome", "DataSourceIncome"); },
                    [&] { FHooks.RefreshScreen(); });
}

bool TIncomeEntry::AddChargeForTenants(const std::string& tenantText, const std::vector<int32_t>& ids,
                                       int highIndex) {
  // highIndex is the last index, not a count: three tenants give 2. It is checked before anything
  // is inserted, so a bad call leaves the table untouched.
  if (highIndex < 0 || static_cast<size_t>(highIndex) >= ids.size())
    throw std::invalid_argument("AddChargeForTenants: index " + std::to_string(highIndex) + " beyond the " +
                                std::to_string(ids.size()) + " tenants given");
  // Lives until the method returns, so it spans the dialog's post and those of the copies.
  TNoticeBatch notices(FContext.Notices);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  InsertCharge(income, ids[0]);
  *FHooks.MultipleTenantText = tenantText;
  // The dialog stores the first tenant's charge, which then serves as the pattern for the rest.
  // Cancelling it charges nobody.
  if (!ShowRowDialog("rvIncomeMultiple", "DataSourceIncome")) return false;
  const int32_t stored = income.FieldByName("IncomeId").AsInteger();
  for (int i = 1; i <= highIndex; ++i) {
    // This id stands for no tenant, so the entry is skipped and the loop goes on with the next.
    if (ids[static_cast<size_t>(i)] == NoTenantId) continue;
    // The pattern is read through a query of its own, because Insert below moves the table off the
    // stored row.
    auto source = FContext.Sql.ValueQuery("select * from Income where IncomeId = " + std::to_string(stored));
    source->Open();
    income.Insert();
    CancelOnFailure(income, [&] {
      for (tvds::TField* field : source->Fields().List()) {
        tvds::TField* target = income.FindField(field->FieldName());
        // The key is left out so that each copy gets its own, and calculated columns are skipped
        // because they hold no stored data.
        if (target && target->FieldKind() == tvds::TFieldKind::fkData && field->FieldName() != "IncomeId")
          target->SetValue(field->Value());
      }
      // Must follow the copying, which brought the first tenant's id along. BeforePost then
      // derives the property from this tenant.
      income.FieldByName("TenantId").SetAsInteger(ids[static_cast<size_t>(i)]);
      income.Post();
    });
    FShell.ProcessMessages();
  }
  return true;
}

void TIncomeEntry::AddCharge(int32_t propertyId, int32_t tenantId, bool showDialog, const std::string& notes,
                             double amount, const std::string& reference, const std::string& category,
                             TDateTime date) {
  // Without a dialog nobody could correct the amount, so zero or less adds nothing. With one, the
  // user may still enter it.
  if (!(amount > 0) && !showDialog) return;
  TNoticeBatch notices(FContext.Notices);
  // Looked up before the insert, so a failure here leaves no half-filled row.
  const int categoryId = FHooks.CategoryCode(2, category);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!income.Active()) income.Open();
  income.Insert();
  CancelOnFailure(income, [&] {
    income.FieldByName("Payment").SetAsBoolean(false);
    income.FieldByName("AmountDue").SetAsCurrency(ToCurrency(amount));
    income.FieldByName("CategoryId").SetAsInteger(categoryId);
    income.FieldByName("Category").SetAsString(category);
    income.FieldByName("Reference").SetAsString(reference);
    income.FieldByName("TenantId").SetAsInteger(tenantId);
    // Holds while the row is being entered; when it is posted, TakeIncomeParents sets the tenant's
    // property.
    income.FieldByName("PropertyId").SetAsInteger(propertyId);
    income.FieldByName("ForPeriod").SetAsDateTime(date);
    income.FieldByName("IncomeDate").SetAsDateTime(date);
    income.FieldByName("Notes").SetAsString(notes);
    // Posted inside the guard, so a failing post does not leave the shared table inserting.
    if (!showDialog) income.Post();
  });
  // The row is still inserting here, so ShowIncomeDialog treats it as new and posts it on OK.
  if (showDialog) ShowIncomeDialog();
}

}  // namespace tvdata
