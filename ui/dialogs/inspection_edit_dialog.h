#pragma once
// TdlgEditInspection ("Inspection Details"): one inspection of a property (property, tenant, date,
// inspector, unit, check-out), its check list of categories and check items with a condition each
// (1 "Damaged", 5 "Fair", 10 "Good"), its photographs, notes and custom fields, all on the
// dialog's own database component inside one transaction (TDialogTransaction): OK commits,
// every other way out rolls back.
//
// - A new inspection (id -1) is inserted and posted inside the transaction and then reached by
//   the id read from the posted row only, so a row another process inserts meanwhile is never
//   the one edited. Its check list is copied from the live master categories of type 0 (name
//   order) with their live master check items of the same room type.
// - An id the table does not hold raises "Missing inspection info" after the clean-up.
// - The photographs belong to the inspection (not to the focused category), so they are listed
//   also while it has no category; they are read when the Photographs tab is first shown. The
//   cards' context menu holds the dialog's own photo actions.
// - OK with no property shows "Property required", focuses the property and stays open.
// - Deletes send the row to the recycle bin after the question.
// - Layouts under "TdlgEditInspection_Master" and "_Child"; geometry under "dlgEditInspection".
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <cstdint>
#include <memory>

#include "data/data_module.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QMenu;
class QSplitter;
class QTabWidget;
class QWidget;

namespace tvwidgets {
class TDBCheckBox;
class TDBDateEdit;
class TDBEdit;
class TDBLookupCombo;
class TDBMemo;
class TGridCardView;
class TGridTableView;
class TRecordViewPanel;
class TToolBar;
}  // namespace tvwidgets

namespace tvui {

class TDialogTransaction;
class TqrwBitBtn;
class TqrwFormSize;

class TdlgEditInspection : public QDialog {
 public:
  explicit TdlgEditInspection(tvdata::TDataModuleData& module);
  ~TdlgEditInspection() override;

  // The shell service's answer: -1 adds an inspection for the property and tenant given. True
  // when the dialog closed with OK.
  static bool EditInspection(tvdata::TDataModuleData& module, int32_t inspectionId, int32_t propertyId,
                             int32_t tenantId);
  bool Run(int32_t inspectionId, int32_t propertyId, int32_t tenantId);
  int32_t InspectionId() const { return FInspectionId; }

  void OpenPhotographs();
  void ActionAddCategoryExecute();
  void ActionEditCategoryExecute();
  void ActionDeleteCategoryExecute();
  void ActionAddCheckItemExecute();
  void ActionEditCheckItemExecute();
  void ActionDeleteCheckItemExecute();
  void ActionNotesCheckItemExecute();
  void ActionAddPhotoExecute();
  void ActionEditPhotoExecute();
  void ActionDeletePhotoExecute();
  void BitBtnOKClick();
  void BitBtnCancelClick();
  void reject() override;

  dezivadb::TDEZIVADatabase DEZIVADatabaseInspection;
  dezivadb::TDEZIVATable tblInspection_;
  dezivadb::TDEZIVAQuery sqlInspectionCategory_;
  dezivadb::TDEZIVAQuery sqlInspectionCheckItem_;
  dezivadb::TDEZIVAQuery sqlInspectionPhotograph_;
  dezivadb::TDEZIVAQuery sqlCreateCategories;
  dezivadb::TDEZIVAQuery sqlCreateCategoryItems;
  dezivadb::TDEZIVAQuery sqlDeleteCategories;
  dezivadb::TDEZIVATable tblPropertyTenant_;
  tvds::TDataSource dscInspection;
  tvds::TDataSource DataSourceInspectionCategory;
  tvds::TDataSource DataSourceInspectionCheckItem;
  tvds::TDataSource DataSourceInspectionPhotograph;

  QGroupBox* GroupBoxDetails = nullptr;
  tvwidgets::TDBLookupCombo* lucomboProperty = nullptr;
  tvwidgets::TDBLookupCombo* lucomboTenant = nullptr;
  tvwidgets::TDBDateEdit* wwDBDateTimePicker1 = nullptr;
  tvwidgets::TDBEdit* wwDBEdit1 = nullptr;
  tvwidgets::TDBEdit* DBEdit1 = nullptr;
  tvwidgets::TDBCheckBox* DBCheckBox1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheetCheckList = nullptr;
  QWidget* TabSheetPhotographs = nullptr;
  QWidget* TabSheetNotes = nullptr;
  QWidget* TabSheetCustom = nullptr;
  tvwidgets::TToolBar* ToolBarCheckList = nullptr;
  tvwidgets::TToolBar* ToolBarPhotos = nullptr;
  tvwidgets::TGridTableView* tvCategory = nullptr;
  tvwidgets::TGridTableView* tvItems = nullptr;
  QSplitter* Splitter = nullptr;
  tvwidgets::TGridCardView* cvPhotos = nullptr;
  QMenu* PopupMenuPhotos = nullptr;
  tvwidgets::TDBMemo* DBMemoCondition = nullptr;
  tvwidgets::TRecordViewPanel* rvpCustom = nullptr;
  QAction* ActionAddCategory = nullptr;
  QAction* ActionEditCategory = nullptr;
  QAction* ActionDeleteCategory = nullptr;
  QAction* ActionAddCheckItem = nullptr;
  QAction* ActionEditCheckItem = nullptr;
  QAction* ActionDeleteCheckItem = nullptr;
  QAction* ActionNotesCheckItem = nullptr;
  QAction* ActionAddPhoto = nullptr;
  QAction* ActionEditPhoto = nullptr;
  QAction* ActionDeletePhoto = nullptr;
  TqrwBitBtn* BitBtnOK = nullptr;
  TqrwBitBtn* BitBtnCancel = nullptr;
  TqrwFormSize* qrwFormSize1 = nullptr;

 private:
  void MakeDataSets();
  void BuildControls();
  QWidget* BuildCheckList();
  QWidget* BuildPhotographs();
  void BuildCustomFields();
  void LoadInspection(int32_t inspectionId, int32_t propertyId, int32_t tenantId);
  void CreateCheckList(int32_t inspectionId);
  void OpenInspectionRow(int32_t inspectionId);
  void CheckPropertyChosen();
  bool ShowRecordView(bool category);
  void CancelPending();

  tvdata::TDataModuleData& FModule;
  std::unique_ptr<TDialogTransaction> FTransaction;
  int32_t FInspectionId = -1;
};

}  // namespace tvui
