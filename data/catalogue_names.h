#pragma once
// The datasets of the catalogue by name and kind, in catalogue order, as lists for X-macros:
// TV_CATALOGUE_QUERIES(X) expands X(name) for every query, TV_CATALOGUE_TABLES(X) for every table.
// TDataCatalogue makes a typed accessor of each, so that a misspelt dataset fails to compile; the
// catalogue's tests check that these lists and the tables of catalogue_datasets.cpp agree.

// clang-format off
#define TV_CATALOGUE_QUERIES(X) \
  X(sqlTemp) X(sqlProperty_) X(sqlPropertyList_) X(sqlOwners_) X(sqlUpdatePropertyTenant) \
  X(sqlTenantList_) X(sqlPropertyTenant_) X(sqlIncomeTenantList_) X(sqlChildContact_) X(sqlContactList_) \
  X(sqlPhotos_) X(sqlLogs_) X(sqlRecycle_) X(sqlTenantIncome_) X(sqlIncomePayment_) X(sqlCategory_) \
  X(sqlTCD_) X(sqlPayees_) X(sqlLastIncomeDue_) X(sqlAddInitialRentsDue) X(sqlAddNewRentsDue) \
  X(sqlMarkDueDate) X(sqlNeedsDateUpdate) X(sqlUpdateRentRates) X(sqlUpdateRentUntil_) X(sqlRentReviews_) \
  X(sqlUpdateIncomeCategories) X(sqlRentPeriod_) X(sqlProRata_) X(sqlPrExpense_) X(sqlLateFees_) \
  X(sqlPrevLateFees_) X(sqlPropertyFees_) X(sqlCancelPayment_) X(sqlIncomePayments_) \
  X(sqlPartialsToUpdate_) X(sqlTenantPartialsToUpdate_) X(sqlRemoveAllDeletedPartials) \
  X(sqlRestoreRecoveredPartials) X(sqlPartialsOverSDue_) X(sqlPartialsOverSPaid_) \
  X(sqlPartialsUnderSPaid_) X(sqlMarkPartialsAsDeleted) X(sqlClearOrphanPartials) X(sqlClearMoreOrphans) \
  X(sqlStaleCachesDue_) X(sqlStaleCachesPaid_) X(sqlIncomePaid_) X(sqlDeleteSummaries) \
  X(sqlAddPropertyExpense) X(sqlAddPropertyIncome) X(sqlAddTenantIncome) X(sqlAddNonTenantIncome) \
  X(sqlPropertyExpense_) X(sqlPropertyIncome_) X(sqlTenantIdIncomeSummary_) X(sqlTenantBalance_) \
  X(sqlTenantSummary_) X(sqlRecurringItems_) X(sqlRecur_) X(sqlAddRecurringExpense) \
  X(sqlAddRecurringIncome) X(sqlAddRecurringIncomePayments) X(sqlUpdateExpenseCategory) \
  X(sqlUpdateIncomeCategory) X(sqlDeactivateUnwantedRecurrings) X(sqlAlertsDue_) X(sqlRentDueEvents) \
  X(sqlRentReviewEvents) X(sqlInspectionEvents) X(sqlUnpaidRentEvents) X(sqlTenancyEndEvents) \
  X(sqlBankAccounts_) X(sqlAccounts_) X(sqlAccountTotals_) X(sqlBankItem_) X(sqlIncomeToUpdateBA_) \
  X(sqlExpenseToUpdateBA_) X(sqlUpdateIncomeBA) X(sqlUpdateExpenseBA) X(sqlChangeTenantIncomeBA) \
  X(sqlChangePropertyExpenseBA) X(sqlChangePropertyIncomeBA) X(sqlFilterBankAccounts) \
  X(sqlFilterBankAccountAge) X(sqlFilterProperty_) X(sqlFilterTenant_) X(sqlFilterPropertyForm_) \
  X(sqlFilterPropertyTenantCategory_) X(sqlFilter_ForIncome_) X(sqlFilter_ForExpense_)

#define TV_CATALOGUE_TABLES(X) \
  X(tblProperty_) X(tblPropertyUnits_) X(tblOwners_) X(tblTenant) X(tblInspection_) X(tblExpense_) \
  X(tblIncome_) X(tblPartials_) X(tblRecur) X(tblEvent_) X(tblAddEvents_)
// clang-format on
