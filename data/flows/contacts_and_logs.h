#pragma once
// TContactsAndLogs: contacts, inspections, photos and logs: the child queries
// that follow the focused record of a list screen, the contact rules, the
// contact and log dialogs (rvContact, rvLogs), and the actions of the four
// (wired when the flow is made).
//
// Photos and logs hang under a record by (ParentType, ParentId): ParentType is
// a parameter of their query, ParentId comes from the master data source's
// ParentId field. Contacts are kept by PropertyId and TenantId parameters,
// switched on by UseProperty and UseTenant. A contact, log or inspection stored
// or deleted here is reported to the change notices (Contact, Logs,
// Inspection), so the open lists show it on their focused rows.
//
// The screens' current record, the row dialogs, the recycle bin and the
// inspection events come as hooks the facade wires. Everything given outlives
// the flow. GUI thread only; not copyable.

#include <cstdint>
#include <functional>
#include <string>

#include "data/flows/record_view_host.h"
#include "data/services/code_lists.h"
#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvdata {

class TContactsAndLogs {
 public:
  struct THooks {
    std::function<bool(const std::string& dialog, const std::string& dataSource)> ShowRowDialog;
    // The row to the recycle bin after the question; whether it went.
    std::function<bool(tvds::TDataSet& dataSet)> SendToRecycleBin;
    std::function<void()> AddInspectionEvents;
    std::function<int32_t()> CurrentPropertyId;
    std::function<int32_t()> CurrentTenantId;
    std::function<int32_t()> CurrentParentId;
    std::function<uint8_t()> CurrentRecordType;
  };

  TContactsAndLogs(TServiceContext& context, TShellServices& shell, TCodeLists& codes, TRecordViewHost& views,
                   THooks hooks);
  TContactsAndLogs(const TContactsAndLogs&) = delete;
  TContactsAndLogs& operator=(const TContactsAndLogs&) = delete;

  // The child lists of a list screen: contacts by property (tblProperty_), by
  // tenant (sqlTenantList_) or all of them (nullptr, the contacts screen,
  // filtered); photos and logs of the master's ParentId under the record type
  // given. Each reopens its query when the master or what it lists changed, and
  // leaves it open.
  void LinkChildContacts(tvds::TDataSet* master);
  static void LinkChildQuery(dezivadb::TDEZIVAQuery& query, tvds::TDataSource* source, int parentType);
  // A new contact row under the current property and tenant with the category
  // list's current category, then EditContact. Each answers whether the dialog
  // was confirmed.
  bool AddContact();
  // rvContact on sqlChildContact_'s row (false when the query is closed):
  // posted on OK.
  bool EditContact();
  // Marks the current contact IsDeleted (the recycle bin lists it), without a
  // question; false without a row.
  bool DeleteContact();
  // The inspection dialog on the inspection, or a new one for -1; when
  // confirmed the inspections are read again and, with
  // ShowInspectionDueInPlanner, the inspection-due events made again.
  bool EditInspectionRecord(int32_t inspectionId);
  void NewContact(tvds::TDataSet& dataSet);
  // IndexName from the names (ContactIndexName).
  static void BeforePostContact(tvds::TDataSet& dataSet);
  static void ContactCalcFields(tvds::TDataSet& dataSet);
  // "L, F", then ": C" (just "C" without names).
  static std::string ContactIndexName(const std::string& lastName, const std::string& firstName,
                                      const std::string& company);
  // New photos and logs hang under the current record.
  void NewPhoto(tvds::TDataSet& dataSet);
  void NewLog(tvds::TDataSet& dataSet);
  // A photo's dialog posts what it left in edit on OK and cancels it otherwise.
  // Photos and logs are deleted at once (logs after "Do you want to delete this
  // item?"), never to the bin.
  void AddPhoto();
  void EditPhoto();
  void DeletePhoto();
  void AddLogInPlace();
  // rvLogs on a new log row, its parent combo listing the current record type's
  // parents; posted on OK. Answers whether it was confirmed.
  bool AddLogInDialog();
  void DeleteLog();
  // The dataset ComboLogParent lists ("sqlPropertyList_", "sqlTenantList_",
  // "sqlContactList_"): set by the log dialog for the property, tenant and
  // contact screens, kept for other screens; empty before the first log dialog.
  const std::string& LogParentList() const { return FLogParentList; }

 private:
  void WireDialogs(TRecordViewHost& views);
  void WireActions();
  // The photo dialog on the row; what it left in edit is posted on OK and cancelled otherwise.
  void ShowPhotoDialog(dezivadb::TDEZIVAQuery& photos);

  TServiceContext& FContext;
  TShellServices& FShell;
  TCodeLists& FCodes;
  THooks FHooks;
  std::string FLogParentList;
};

}  // namespace tvdata
