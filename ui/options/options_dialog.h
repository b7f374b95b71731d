#pragma once
// TdlgOptions ("Options"): the program's options and the database's lookup lists, one page each in
// a page control with its tabs in a column (captions two blanks and the page's caption, icons of
// ImageList1).
//
// - Made: the dialog's own database component DEZIVADatabaseOptions points at the current
//   database and holds one transaction over all tables (TDialogTransaction, which also holds the
//   delayed calls back) until the dialog closes; the pages are made in tab order, each loaded and
//   its mark cleared.
// - Show(pageName): the first page whose "," + PageNames + "," holds pageName (upper case) is
//   shown first; none, or an empty name, the first page. Modal; OK saves every marked page in tab
//   order and commits with flushed buffers, any other end reverts the marked pages and rolls back.
//   The saved pages' follow-ups run after the commit, in tab order. Whatever fails, a transaction
//   still open is rolled back and the component closed. Answers whether OK was pressed.
// - Help: the visible page's help context when above 0, else the dialog's 12. The close box is
//   Cancel.
//
// The data module must outlive the dialog. GUI thread only.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "data/data_module.h"
#include "dbaccess/database_component.h"
#include "ui/components/image_list.h"

namespace tvwidgets {
class TPageControl;
}  // namespace tvwidgets

namespace tvui {

class TDialogTransaction;
class TfrmBaseOption;
class TqrwBitBtn;

class TdlgOptions : public QDialog {
 public:
  static constexpr int HelpContextOptions = 12;

  explicit TdlgOptions(tvdata::TDataModuleData& module);
  ~TdlgOptions() override;

  static bool Show(tvdata::TDataModuleData& module, const std::string& pageName);

  virtual void AddPages();
  void AddPage(TfrmBaseOption* page, int imageIndex);
  // The index of the page `pageName` selects, or -1.
  int FindPage(const std::string& pageName) const;
  bool InTransaction() const;
  int CurrentHelpContext() const;

  QWidget* Panel1 = nullptr;
  TqrwBitBtn* BitBtn2 = nullptr;  // OK
  TqrwBitBtn* BitBtn1 = nullptr;  // Cancel
  TqrwBitBtn* BitBtn3 = nullptr;  // Help
  tvwidgets::TPageControl* PageControl1 = nullptr;
  TImageList ImageList1{"ImageList1", 24};
  dezivadb::TDEZIVADatabase DEZIVADatabaseOptions;
  std::vector<TfrmBaseOption*> Pages;

 private:
  bool Run(const std::string& pageName);
  void BitBtn3Click();

  tvdata::TDataModuleData& FModule;
  std::unique_ptr<TDialogTransaction> FTransaction;
};

}  // namespace tvui
