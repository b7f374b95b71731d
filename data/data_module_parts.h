#pragma once
// TDataModuleData's parts, for the files of the module alone: the state of the screens and dialogs,
// the services it was made from, the notices and their sinks, the scratch statements, the service
// context, the services and the flows over them, and the lifecycle with its host. The constructor
// makes them in the order they are declared here (the money ones by MakeMoneyServices), each after
// what it holds, so that it goes first; the lifecycle and its host are made together on first use
// (data_module_lifecycle.cpp). A file includes the headers of the parts it calls.

#include <memory>
#include <string>
#include <utility>

#include "data/data_module.h"

namespace tvdata {

class TDatabaseLifecycleHost;
struct TServiceContext;

struct TDataModuleData::TParts {
  // The screens' and dialogs' state (see its accessors).
  int32_t FCurrentPropertyId = 0;
  int32_t FCurrentTenantId = 0;
  int32_t FCurrentParentId = 0;
  uint8_t FCurrentRecordType = 0;
  uint8_t FRecurringKind = 0;
  bool FPaymentDetailFocused = false;
  bool FPropertyBankAccountChanged = false;
  int32_t FPropertyBankAccountId = 0;
  bool FPrintReceiptAfterPayment = false;
  bool FCalculateLateFeesEnabled = false;
  int FCalculateLateFeesItem = 0;
  std::string FMultipleTenantText;

  // Made and gone in data_module_frame.cpp, where every part's type is complete.
  TParts(TDataModuleServices services, TCurrencySettings systemCurrency);
  ~TParts();

  TOperationGauge FOperations;
  TDataModuleServices FServices;
  TCurrencySettings FSystemCurrency;
  // The catalogue's own (the catalogue is in a base of the module, so that its parts go first).
  dezivadb::TDEZIVADatabase* FDbPrimary = nullptr;
  dezivadb::TDEZIVAQuery* FSqlTemp = nullptr;
  TChangeNotices FNotices;
  TNotify FOnDatabaseChange;
  TNotify FRefreshCallback;
  TNotify FOnIncomeScreenRefresh;
  TNotify FOnPropertyScreenRefresh;
  // The scratch statements, the service context, the services and the flows.
  std::unique_ptr<TSqlRunner> FSql;
  std::unique_ptr<TServiceContext> FServiceContext;
  std::unique_ptr<TBankRegister> FBankRegister;
  std::unique_ptr<TRecurringGenerator> FRecurring;
  std::unique_ptr<TPlannerEvents> FPlanner;
  std::unique_ptr<TAlarmMonitor> FAlarms;
  std::unique_ptr<TRecycleBin> FRecycle;
  std::unique_ptr<TCodeLists> FCodeLists;
  std::unique_ptr<TDatabaseMaintenance> FMaintenance;
  std::unique_ptr<TMaintenanceFlow> FMaintenanceFlow;
  std::unique_ptr<TRecycleFlow> FRecycleFlow;
  std::unique_ptr<TAlertWindowFlow> FAlertWindow;
  std::unique_ptr<TBankItemFlow> FBankItem;
  std::unique_ptr<TRecurringItemFlow> FRecurringItem;
  std::unique_ptr<TRecordViewHost> FRecordViews;
  std::unique_ptr<TExpenseEntry> FExpenseEntry;
  std::unique_ptr<TPropertyEditor> FPropertyEditor;
  std::unique_ptr<TContactsAndLogs> FContacts;
  std::unique_ptr<TMailSender> FMail;
  std::unique_ptr<TInvoicePrinting> FInvoices;
  std::unique_ptr<TDatabaseLifecycleHost> FLifecycleHost;
  std::unique_ptr<TDatabaseLifecycle> FLifecycle;
  std::unique_ptr<TSummaryService> FSummaries;
  std::unique_ptr<TAllocationLedger> FLedger;
  std::unique_ptr<TPaymentEntry> FPayments;
  std::unique_ptr<TRentCalculator> FRents;
  std::unique_ptr<TRentEntry> FRentEntry;
  std::unique_ptr<TFeeRules> FFees;
  std::unique_ptr<TFeeEntry> FFeeEntry;
  std::unique_ptr<TIncomeEntry> FIncome;
};

}  // namespace tvdata
