#pragma once
// The code list pages of the options dialog over TypeCodeDescription, edited through the dialog's
// database inside its transaction: TOptionCodeList (the shared base) with TOptionPayee ("Payees",
// "PAYEE") and TOptionBankAccounts ("Bank Accounts", "BANKA", codes 0 and above).
//
// - sqlCategory_ is a live query over the rows of one Type (its parameter); the grid tvCategory
//   shows their descriptions sorted, with a new-item row; "Add    " appends a row too. A new row
//   takes Type = the parameter and Code = HighestCode + 1 (HighestCode: the largest code of the
//   list when it was read, at least 1, then one more per new row, a cancelled one included).
// - "Delete" deletes the focused row at once, but refuses a code rows still use or that the
//   program writes itself (CodeInUse), naming the entry; on an empty list it raises the dataset's
//   error for an empty dataset.
// - SaveOptions posts a pending edit, RevertOptions cancels it (the dialog's roll-back undoes the
//   rest); ApplyFollowUps runs the page's follow-up after the commit.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"
#include "ui/options/base_option.h"

class QGridLayout;
class QHBoxLayout;
class QPushButton;

namespace tvwidgets {
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

// Why a row of list `type` with `code` may not be deleted through `database`, or "" when it may:
// "The <entry> '<text>' is used by the program and cannot be deleted." for the default bank
// account and the income categories "Late fees" and "Rent"; "The <entry> '<text>' is still used
// by <n> row(s) of <table> and cannot be deleted." when rows (deleted ones too) hold the code.
std::string CodeInUse(const std::string& databaseName, const std::string& type, int32_t code,
                      const std::string& description);

class TOptionCodeList : public TfrmBaseOption {
 public:
  struct TSpec {
    const char* ObjectName;
    const char* Caption;
    const char* GroupCaption;
    const char* DescriptionCaption;
    const char* PageNames;
    const char* Sql;
  };
  TOptionCodeList(TOptionContext context, const TSpec& spec);
  ~TOptionCodeList() override;

  void SaveOptions() override;
  void RevertOptions() override;

  // Posts a pending edit, reads the list of `type` again and its highest code.
  void ReloadList(const std::string& type);
  void ComputeHighestCode();
  void AddRow();
  void DeleteRow();
  std::string ListType();

  dezivadb::TDEZIVAQuery sqlCategory_;
  tvds::TDataSource DataSourceCategory;
  tvwidgets::TGridTableView* tvCategory = nullptr;
  QPushButton* SpeedButton1 = nullptr;  // Add
  QPushButton* SpeedButton2 = nullptr;  // Delete
  int32_t HighestCode = 1;

 protected:
  // The row above the grid: controls placed before the buttons go at its left.
  QHBoxLayout* ButtonRow() { return FButtonRow; }
  // Called after each (re)open of the list, its fields made.
  virtual void ListOpened() {}

 private:
  QHBoxLayout* FButtonRow = nullptr;
};

class TOptionPayee : public TOptionCodeList {
 public:
  explicit TOptionPayee(TOptionContext context);
  void LoadOptions() override;
  void ApplyFollowUps() override;
};

class TOptionBankAccounts : public TOptionCodeList {
 public:
  explicit TOptionBankAccounts(TOptionContext context);
  void LoadOptions() override;
  void ApplyFollowUps() override;
};

}  // namespace tvui
