#pragma once
// TOptionDefaultFees ("Default fees"): the late-fee tiers and the custom fees of property 0, the
// defaults of every property without its own, edited through the dialog's database inside its
// transaction (OK commits them, Cancel rolls them back).
//
// - TFrameLateFees: the one LateFees row of its property in three rows "First", "Second", "Third"
//   of type ("Daily" 2, "No fee" 0, "Once only" 1), amount and day due. LoadFees posts a row at
//   once when there is none: types 0, amounts 0, days 5, 15 and 25.
// - TFrameCustomFees: the CustomFees rows of its property in a grid with a new-item row; a new fee
//   starts in the first income category by description.
// - SaveOptions posts an edit left pending in either; a pending edit is dropped with the page.
//
// GUI thread only.

#include <QWidget>
#include <cstdint>

#include "dbaccess/query.h"
#include "platform/dataset/data_link.h"
#include "ui/options/base_option.h"

class QComboBox;

namespace tvwidgets {
class TDBMoneyEdit;
class TDBSpinEdit;
class TGridTableView;
}  // namespace tvwidgets

namespace tvui {

class TFrameLateFees : public QWidget {
 public:
  explicit TFrameLateFees(const std::string& databaseName, QWidget* parent = nullptr);
  ~TFrameLateFees() override;

  void LoadFees(int32_t propertyId);
  void SaveFees();
  void SetPropertyId(int32_t propertyId);

  dezivadb::TDEZIVAQuery sqlLateFees_;
  tvds::TDataSource DataSourceLateFees;
  QComboBox* comboType1 = nullptr;
  QComboBox* wwDBComboBox1 = nullptr;
  QComboBox* wwDBComboBox2 = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEdit1 = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEdit2 = nullptr;
  tvwidgets::TDBMoneyEdit* DBMoneyEdit3 = nullptr;
  tvwidgets::TDBSpinEdit* DBAdvEdit1 = nullptr;
  tvwidgets::TDBSpinEdit* DBAdvEdit2 = nullptr;
  tvwidgets::TDBSpinEdit* DBAdvEdit3 = nullptr;

 private:
  void ShowTypes();

  int32_t FPropertyId = 0;
};

class TFrameCustomFees : public QWidget {
 public:
  // `moneyDisplay`: the display format of the fee amounts.
  TFrameCustomFees(const std::string& databaseName, std::string moneyDisplay, QWidget* parent = nullptr);
  ~TFrameCustomFees() override;

  void LoadFees();
  void SaveFees();
  void SetPropertyId(int32_t propertyId) { FPropertyId = propertyId; }

  dezivadb::TDEZIVAQuery sqlCustomFees_;
  dezivadb::TDEZIVAQuery sqlCategory_;
  tvds::TDataSource DataSourceCustomFees;
  tvwidgets::TGridTableView* tvFees = nullptr;

 private:
  int32_t FPropertyId = 0;
  std::string FMoneyDisplay;
};

class TOptionDefaultFees : public TfrmBaseOption {
 public:
  explicit TOptionDefaultFees(TOptionContext context);

  void LoadOptions() override;
  void SaveOptions() override;

  TFrameLateFees* FrameLateFees1 = nullptr;
  TFrameCustomFees* FrameCustomFees1 = nullptr;
};

}  // namespace tvui
