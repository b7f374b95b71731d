#pragma once
// Forward declarations of the data layer's classes, for the headers that name them only by
// reference or pointer (data/data_module.h): each class's own header is included where it is used.

namespace tvdata {

class TAlarmMonitor;
class TAlertWindowFlow;
class TAllocationLedger;
class TBankItemFlow;
class TBankRegister;
class TCodeLists;
class TContactsAndLogs;
class TDataAction;
class TDataCatalogue;
class TDatabaseLifecycle;
class TDatabaseMaintenance;
class TExpenseEntry;
class TFeeEntry;
class TFeeRules;
class TIncomeEntry;
class TInvoicePrinting;
class TMailSender;
class TMaintenanceFlow;
class TPaymentEntry;
class TPlannerEvents;
class TPlannerItem;
class TPropertyEditor;
class TRecordViewForm;
class TRecordViewHost;
class TRecurringGenerator;
class TRecurringItemFlow;
class TRecycleBin;
class TRecycleFlow;
class TRentCalculator;
class TRentEntry;
class TShellServices;
class TSqlRunner;
class TSummaryService;
class TUserSettings;
class TqrwSharedTimer;
struct TButtonPlaces;
struct TRecordViewControl;

}  // namespace tvdata
