#pragma once
// TFeeRules: the extra charges of a tenant's account. Late fees come from up to three tiers set per
// property (LateFees, property 0 the default); a bounced cheque marks its payment, reverses it and
// charges the bank's fee; custom fees are the user's named charges offered in a menu. Each fee is
// a charge tied to the row it arises from through LateFeeFor, entered on tblIncome_.
//
// The bounced cheque is one transaction over Income, PartialPayments and Summary, and its tables
// go out as change notices after the commit. When made it wires nothing. Errors of the engine and
// of the framework pass to the caller. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/services/allocation_ledger.h"
#include "data/services/service_context.h"
#include "data/shared_types.h"

namespace tvdata {

class TFeeRules {
 public:
  struct THooks {
    // The code of an income category's description (0 when it is not in the list).
    std::function<int(const std::string& description)> IncomeCategoryCode;
  };
  // A fee type code: kind = code mod 10000 (0 none, 1 once only, 2 daily; others read as 0),
  // percent = code div 10000 (1: the amount is a percentage of the base; others read as 0).
  struct TFeeType {
    int Kind = 0;
    bool Percent = false;
  };
  using TFeeMenuItem = tvdata::TFeeMenuItem;
  static constexpr const char* NoLateFees = "Late fees have not been set up.  See options";

  TFeeRules(TServiceContext& context, TAllocationLedger& ledger, THooks hooks);
  TFeeRules(const TFeeRules&) = delete;
  TFeeRules& operator=(const TFeeRules&) = delete;

  static TFeeType DecodeFeeType(int code);
  // The fee of one tier for the days late, rounded to four decimals.
  static double LateFeeAmount(int code, int daysLate, int firstDay, double amount, double base);
  // On the late-fee row tblIncome_ edits or inserts (with LateFeeFor and both dates): AmountDue :=
  // the property's (else the default) tiers for IncomeDate - ForPeriod days, less the earlier fees
  // for the same item, never below 0. Raises ENonLoggedException NoLateFees (the amount unchanged)
  // without settings. False when the row is no such late fee (nothing computed).
  bool CalculateLateFee();
  // tblIncome_ inserting a late fee of the tenant (its item none, its base 0), computed. Each
  // answers whether the fee was computed (CalculateLateFee's answer).
  bool InsertLateFee(int32_t tenantId, int32_t propertyId);
  // tblIncome_ inserting the late fee of the row (a payment: its base is the amount paid),
  // computed; raises ENonLoggedException NoLateFees without settings, and inserts nothing.
  bool InsertLateFeeFor(tvds::TDataSet& row);
  // The late-fee queries closed, so that the next fee reads fresh settings.
  void CloseLateFees();
  // A payment bounces once: one already bounced (Status 1) or a reversal (Status 4) would be
  // reversed a second time.
  static bool PaymentCanBounce(tvds::TDataSet& income);
  // On tblIncome_: marks the payment bounced (Status 1, the notes given), adds its reversal
  // (Status 4, "NSF Adjustment") and the bank's fee ("NSF Fee", Status 2, none for a fee not above
  // 0), in one transaction; false without changes when the payment is not found.
  bool StoreBouncedPayment(int32_t paymentId, double fee, const tvds::TVariant& notes);
  // REQUIRES: the dataset is on the reversal row. Nothing for a fee not above 0.
  void AddNsfFee(tvds::TDataSet& reversal, double fee);
  // Removes the items after the anchor (index; -1 all), then appends the property's fees, a
  // property's own fee hiding the default of the same name.
  void FillCustomFeesMenu(std::vector<TFeeMenuItem>& menu, int anchor, int32_t propertyId);
  // tblIncome_ inserting the custom fee's charge for the tenant (its category the caption without
  // '&', its code the fee's).
  void InsertCustomFee(const TFeeMenuItem& item, int32_t tenantId, int32_t propertyId);

 private:
  TServiceContext FContext;
  TAllocationLedger& FLedger;
  THooks FHooks;
};

}  // namespace tvdata
