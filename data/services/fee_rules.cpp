// TFeeRules: late fees, bounced cheques and custom fees.

#include "data/services/fee_rules.h"

#include <algorithm>
#include <cmath>

#include "data/data_catalogue.h"
#include "data/data_module_rows.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/transaction_guard.h"

namespace tvdata {

namespace {

// Charges are built as unposted rows in tblIncome_ and completed step by step: a helper starts the
// insert, then the fee's own category, status and amount are filled in. Late fee and custom fee
// rows stay in insert state for the caller to post or cancel, whereas a bounced payment is posted
// together with its reversal and optional fee inside one transaction. Late fee amounts are worked
// out from the row being edited, so its link, base, date and period must be set before the
// calculation. Money is int64 in ten-thousandths within fields and double in the arithmetic, so
// 125000 in a field is 12.50 here.
double FieldMoney(tvds::TField& field) {
  return static_cast<double>(field.AsCurrency()) / 10000.0;
}

// The charge of a fee in tblIncome_ (inserting): not a payment, for the tenant and its property.
void InsertFee(dezivadb::TDEZIVATable& income, int32_t tenantId, int32_t propertyId) {
  if (!income.Active()) income.Open();
  income.Insert();
  income.FieldByName("Payment").SetAsBoolean(false);
  income.FieldByName("TenantId").SetAsInteger(tenantId);
  income.FieldByName("PropertyId").SetAsInteger(propertyId);
}

// What a fee takes from the row it arises from.
struct TFeeSource {
  int32_t Item = -1;
  int32_t Tenant = 0;
  int32_t Property = 0;
  tvds::TVariant Period;
  tvds::TVariant Date;
};

// Takes copies, because the row may be tblIncome_ itself: once the fee's insert starts, its
// current record is the new one and the source can no longer be read from it.
TFeeSource FeeSource(tvds::TDataSet& row) {
  return {row.FieldByName("IncomeId").AsInteger(), row.FieldByName("TenantId").AsInteger(),
          row.FieldByName("PropertyId").AsInteger(), row.FieldByName("ForPeriod").Value(),
          row.FieldByName("IncomeDate").Value()};
}

// The fee's charge for the row: its tenant, property, period and date, linked to it.
void InsertFeeFor(dezivadb::TDEZIVATable& income, const TFeeSource& source) {
  // LateFeeFor is the link for NSF fees as well as late fees, despite its name.
  InsertFee(income, source.Tenant, source.Property);
  CancelOnFailure(income, [&] {
    income.FieldByName("LateFeeFor").SetAsInteger(source.Item);
    income.FieldByName("ForPeriod").SetValue(source.Period);
    income.FieldByName("IncomeDate").SetValue(source.Date);
  });
}

void SetLateFeeCategory(tvds::TDataSet& income) {
  income.FieldByName("Category").SetAsString("Late Fee");
  income.FieldByName("CategoryId").SetAsInteger(1);
  income.FieldByName("Status").SetAsInteger(3);
}

}  // namespace

TFeeRules::TFeeRules(TServiceContext& context, TAllocationLedger& ledger, THooks hooks)
    : FContext(context), FLedger(ledger), FHooks(std::move(hooks)) {}

// ---- late fees

TFeeRules::TFeeType TFeeRules::DecodeFeeType(int code) {
  // The code is percent flag * 10000 + kind: 10002 is a percentage charged per day, 2 a fixed
  // amount per day, 1 a fixed amount once. Any other kind becomes 0, which charges nothing.
  const int kind = code % 10000;
  const int percent = code / 10000;
  return {kind == 1 || kind == 2 ? kind : 0, percent == 1};
}

// Kind 1 charges the unit once, kind 2 once per day, counting firstDay itself. With code 10002,
// firstDay 5, amount 2 and base 1000, the unit is 20; at 7 days late that is 7 - 5 + 1 = 3 days,
// so 60. The unit is rounded before it is multiplied, so the total is a multiple of the rounded
// daily charge.
double TFeeRules::LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base) {
  const TFeeType type = DecodeFeeType(code);
  if (daysLate < firstDay) return 0;
  const double unit = type.Percent ? RoundMoney(amount * base / 100.0) : amount;
  switch (type.Kind) {
    case 1:
      return RoundMoney(unit);
    case 2:
      return RoundMoney(RoundMoney(static_cast<double>(daysLate - firstDay + 1) * unit));
    default:
      return 0;
  }
}

// Fills only AmountDue and does not post. False means nothing was changed: the table is not being
// edited, or the link, date or period is still null. A property without fee settings raises
// instead.
bool TFeeRules::CalculateLateFee() {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  if (!income.Active() || !Editing(income)) return false;
  tvds::TField& lateFeeFor = income.FieldByName("LateFeeFor");
  tvds::TField& date = income.FieldByName("IncomeDate");
  tvds::TField& period = income.FieldByName("ForPeriod");
  if (lateFeeFor.IsNull() || date.IsNull() || period.IsNull()) return false;

  dezivadb::TDEZIVAQuery& settings = FContext.Catalogue.sqlLateFees_();
  OpenWithParam(settings, tvds::TVariant(income.FieldByName("PropertyId").AsInteger()), false);
  if (settings.IsEmpty()) throw ENonLoggedException(NoLateFees);
  // Earlier fees for the item are read afresh for this row: a fee stored since counts too.
  dezivadb::TDEZIVAQuery& previous = FContext.Catalogue.sqlPrevLateFees_();
  previous.Close();
  Param(previous, "LateFeeFor").SetAsInteger(lateFeeFor.AsInteger());
  Param(previous, "IncomeId")
      .SetAsInteger(income.FieldByName("IncomeId").IsNull() ? 0 : income.FieldByName("IncomeId").AsInteger());
  previous.Open();

  // Dates count in days, so the truncation drops a part of a day: 7.9 days late counts as 7.
  const int daysLate = static_cast<int>(std::trunc(date.AsDateTime() - period.AsDateTime()));
  const double base = FieldMoney(income.FieldByName("LateFeeBase"));
  double fee = 0;
  // The tiers add up rather than replace each other. With 25 once from day 5 and 5 per day from
  // day 10, a payment 12 days late costs 25 + 3 * 5 = 40.
  for (const char* tier : {"1", "2", "3"}) {
    const std::string n = tier;
    fee += LateFeeAmount(settings.FieldByName("FeeType" + n).AsInteger(), daysLate,
                         settings.FieldByName("FeeDays" + n).AsInteger(),
                         settings.FieldByName("FeeAmount" + n).AsFloat(), base);
  }
  // Only the part not charged before is due: of 40 with 25 in PrevDue, 15 remains.
  fee -= FieldMoney(previous.FieldByName("PrevDue"));
  // Earlier fees above what the tiers give now leave nothing to charge: a negative fee would
  // credit the tenant.
  income.FieldByName("AmountDue").SetAsCurrency(std::max<int64_t>(ToCurrency(fee), 0));
  return true;
}

// Starts a late fee tied to no item: -1 gets past the null check of CalculateLateFee, and the base
// of 0 makes percentage tiers give nothing. The result is false while the new row has no date or
// period, which are not set here; the row stays in insert state either way.
bool TFeeRules::InsertLateFee(int32_t tenantId, int32_t propertyId) {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  InsertFee(income, tenantId, propertyId);
  bool computed = false;
  CancelOnFailure(income, [&] {
    SetLateFeeCategory(income);
    income.FieldByName("LateFeeBase").SetAsCurrency(0);
    income.FieldByName("LateFeeFor").SetAsInteger(-1);
    computed = CalculateLateFee();
  });
  return computed;
}

bool TFeeRules::InsertLateFeeFor(tvds::TDataSet& row) {
  const int32_t property = row.FieldByName("PropertyId").AsInteger();
  dezivadb::TDEZIVAQuery& settings = FContext.Catalogue.sqlLateFees_();
  OpenWithParam(settings, tvds::TVariant(property), false);
  // Checked before the insert, so that missing settings raise without a row having been started.
  if (settings.IsEmpty()) throw ENonLoggedException(NoLateFees);
  // A payment has no amount due: its fee is figured on the amount paid.
  tvds::TField* due = row.FindField("AmountDue");
  const int64_t base = (due && !due->IsNull() ? *due : row.FieldByName("AmountPaid")).AsCurrency();
  const TFeeSource source = FeeSource(row);
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  InsertFeeFor(income, source);
  bool computed = false;
  CancelOnFailure(income, [&] {
    SetLateFeeCategory(income);
    // Must precede the calculation, which reads the base back from the row.
    income.FieldByName("LateFeeBase").SetAsCurrency(base);
    computed = CalculateLateFee();
  });
  return computed;
}

// With both queries closed, the next late fee reads the settings again.
void TFeeRules::CloseLateFees() {
  FContext.Catalogue.sqlLateFees_().Close();
  FContext.Catalogue.sqlPrevLateFees_().Close();
}

// Status 1 marks a payment that has already bounced and 4 its reversal, as StoreBouncedPayment
// writes them; neither can bounce again.
bool TFeeRules::PaymentCanBounce(tvds::TDataSet& income) {
  const int status = income.FieldByName("Status").AsInteger();
  return income.FieldByName("Payment").AsBoolean() && income.FieldByName("AmountPaid").AsCurrency() > 0 &&
         status != 1 && status != 4;
}

// ---- bounced cheques

bool TFeeRules::StoreBouncedPayment(int32_t paymentId, double fee, const tvds::TVariant& notes) {
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  // Declared before the guard and therefore destroyed after it, so the batch ends only when the
  // transaction is over.
  TNoticeBatch notices(FContext.Notices);
  // The bounced payment, its reversal and the fee are stored together or not at all.
  TTransactionGuard guard(FContext.Catalogue.Database(), {"Income", "PartialPayments", "Summary"});
  if (!income.Locate("IncomeId", tvds::TVariant(paymentId), 0)) return false;
  income.Edit();
  CancelOnFailure(income, [&] {
    income.FieldByName("AmountDue").Clear();
    income.FieldByName("Notes").SetValue(notes);
    income.FieldByName("Status").SetAsInteger(1);
    income.Post();
  });
  FLedger.ClearPaymentAllocations(paymentId);

  // Collected after the post, so the reversal also carries the new notes and the cleared
  // AmountDue. IncomeId is left out because the reversal needs a key of its own.
  std::vector<std::pair<std::string, tvds::TVariant>> values;
  for (tvds::TField* field : income.Fields().List()) {
    if (field->FieldKind() == tvds::TFieldKind::fkData && field->FieldName() != "IncomeId")
      values.emplace_back(field->FieldName(), field->Value());
  }
  const int64_t paid = income.FieldByName("AmountPaid").AsCurrency();
  income.Insert();
  CancelOnFailure(income, [&] {
    // The copy comes first, since the lines after it override some of the copied values: a payment
    // of 500 gets a reversal of -500, and the two sum to zero.
    for (const auto& [name, value] : values) income.FieldByName(name).SetValue(value);
    income.FieldByName("Status").SetAsInteger(4);
    income.FieldByName("AmountPaid").SetAsCurrency(-paid);
    income.FieldByName("CategoryId").SetAsInteger(-1);
    income.FieldByName("Category").SetAsString("NSF Adjustment");
    income.Post();
  });
  const int32_t reversal = income.LastInsertedId();
  FLedger.RecalculatePartialPayments();
  // AddNsfFee takes its source from the current row, so the cursor must stand on the reversal
  // again after the recount.
  if (!income.Locate("IncomeId", tvds::TVariant(reversal), 0))
    throw std::runtime_error("The reversal of payment " + std::to_string(paymentId) + " was not stored");
  AddNsfFee(income, fee);
  guard.Commit();
  FContext.Notices.Wrote({"Income", "PartialPayments", "Summary"});
  return true;
}

void TFeeRules::AddNsfFee(tvds::TDataSet& reversal, double fee) {
  // Written as a negation so that a NaN is turned away along with zero and negative fees.
  if (!(fee > 0)) return;
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  InsertFeeFor(income, FeeSource(reversal));
  CancelOnFailure(income, [&] {
    income.FieldByName("AmountDue").SetAsCurrency(ToCurrency(fee));
    income.FieldByName("Category").SetAsString("NSF Fee");
    income.FieldByName("CategoryId").SetAsInteger(FHooks.IncomeCategoryCode("NSF Fee"));
    income.FieldByName("Status").SetAsInteger(2);
    income.Post();
  });
}

// ---- custom fees

void TFeeRules::FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId) {
  // Items up to and including the anchor stay: anchor 2 keeps three. A negative anchor empties the
  // menu, and the min keeps an anchor past the end from adding blank items.
  const size_t keep = anchor < 0 ? 0 : std::min(menu.size(), static_cast<size_t>(anchor) + 1);
  menu.resize(keep);
  dezivadb::TDEZIVAQuery& fees = FContext.Catalogue.sqlPropertyFees_();
  OpenWithParam(fees, tvds::TVariant(propertyId), true);
  std::string previous;
  bool first = true;
  for (fees.First(); !fees.Eof(); fees.Next()) {
    const std::string name = fees.FieldByName("FeeName").AsString();
    // Only neighbouring equal names are merged, so this relies on the query's order, and the first
    // row's fee is the one shown. The flag lets an empty name through on the first row, where it
    // would equal the initial previous.
    if (!first && name == previous) continue;
    first = false;
    previous = name;
    menu.push_back({name, fees.FieldByName("Fee").AsCurrency()});
  }
}

void TFeeRules::InsertCustomFee(const TFeeMenuItem& item, int32_t tenantId, int32_t propertyId) {
  std::string category = item.Caption;
  // Menu captions mark their shortcut letter with an ampersand, which must go before the name is
  // looked up or stored.
  category.erase(std::remove(category.begin(), category.end(), '&'), category.end());
  int code = 0;
  dezivadb::TDEZIVAQuery& fees = FContext.Catalogue.sqlPropertyFees_();
  // Uses the rows FillCustomFeesMenu left open; with the query closed or the name not found, the
  // category code stays 0.
  if (fees.Active() && fees.Locate("FeeName", tvds::TVariant(category), tvds::loCaseInsensitive))
    code = fees.FieldByName("CategoryId").AsInteger();
  dezivadb::TDEZIVATable& income = FContext.Catalogue.tblIncome_();
  InsertFee(income, tenantId, propertyId);
  CancelOnFailure(income, [&] {
    income.FieldByName("AmountDue").SetAsCurrency(item.Fee);
    income.FieldByName("Category").SetAsString(category);
    income.FieldByName("CategoryId").SetAsInteger(code);
  });
}

}  // namespace tvdata
