#pragma once
// TDataModuleData's parts, for the files of the module alone: the scratch statements, the service
// context, the services and the flows over them, and the lifecycle with its host. The constructor
// makes them in the order they are declared here (the money ones by MakeMoneyServices), each after
// what it holds, so that it goes first; the lifecycle and its host are made together on first use
// (data_module_lifecycle.cpp). A file includes the headers of the parts it calls.

#include <memory>

#include "data/data_module.h"

namespace tvdata {

struct TDataModuleData::TParts {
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
