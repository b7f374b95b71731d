/*
 * Builds the modal options dialog, runs it, and settles its pages and transaction when it ends.
 * The constructor makes the widgets and then opens the transaction, so the pages that Run adds
 * load their values inside it. Pages runs parallel to the tabs of PageControl1, and a tab index is
 * used directly as an index into it. After the modal loop each page is saved or cancelled in that
 * order, and the transaction is ended and released before the saved pages' follow-ups run.
 */
#include "ui/options/options_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "data/trace_log.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/pages/page_control.h"
#include "ui/components/bit_btn.h"
#include "ui/dialogs/dialog_transaction.h"
#include "ui/options/base_option.h"
#include "ui/options/option_categories.h"
#include "ui/options/option_code_lists.h"
#include "ui/options/option_custom_fields.h"
#include "ui/options/option_default_fees.h"
#include "ui/options/option_general.h"
#include "ui/options/option_layouts.h"
#include "ui/options/option_master_categories.h"
#include "ui/options/option_planner.h"
#include "ui/options/option_rent.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/pictograms.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

constexpr const char* KDatabase = "DEZIVADatabaseOptions";

std::string Upper(std::string text) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// ImageList1: the pages' pictures by the indexes the page table gives them.
void FillImages(TImageList& list) {
  // The position in this array is the index that AddPages passes on, so a picture added or moved
  // in the middle shifts the icons after it: 3 is Options for TOptionGeneral, 16 is RentRate for
  // TOptionRent.
  const TPicture pictures[] = {
      TPicture::Contact,    TPicture::Filter,  TPicture::Refresh, TPicture::Options, TPicture::Inspection,
      TPicture::Dimensions, TPicture::Assets,  TPicture::Planner, TPicture::Notes,   TPicture::Invoice,
      TPicture::Receipt,    TPicture::LateFee, TPicture::Income,  TPicture::Bank,    TPicture::Email,
      TPicture::Expense,    TPicture::RentRate};
  for (TPicture picture : pictures) list.Add(QIcon(DrawPicture(picture, TBadge::None, list.Width())));
}

}  // namespace

TdlgOptions::TdlgOptions(tvdata::TDataModuleData& module)
    : QDialog(tvwidgets::DialogParent()), FModule(module) {
  setObjectName("dlgOptions");
  setWindowTitle("Options");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  SetHelpContext(this, HelpContextOptions);
  tvwidgets::ApplyFormUiFont(*this);
  FillImages(ImageList1);

  DEZIVADatabaseOptions.SetName(KDatabase);
  DEZIVADatabaseOptions.SetDatabaseName(KDatabase);
  DEZIVADatabaseOptions.SetKeepTablesOpen(false);

  PageControl1 = new tvwidgets::TPageControl(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->SetImageSize(ImageList1.Width());

  const TDataModuleShared* shared = TDataModuleShared::Instance();
  const auto button = [this, shared](const char* name, const char* caption, const char* hint, int glyph) {
    auto* made = new TqrwBitBtn(this);
    made->setObjectName(name);
    made->setText(caption);
    made->setToolTip(hint);
    if (shared) {
      made->SetImages(&shared->imgXILButtons);
      made->SetImageIndex(glyph);
    }
    return made;
  };
  BitBtn2 = button("BitBtn2", "OK", "Close and accept changes", 0);
  BitBtn2->SetModalResult(mrOk);
  BitBtn2->setDefault(true);
  BitBtn2->OnClick = [this] {
    for (TfrmBaseOption* page : Pages)
      if (page->Changed) page->CheckOptions();
  };
  BitBtn1 = button("BitBtn1", "Cancel", "Close and discard changes", 1);
  BitBtn1->SetModalResult(mrCancel);
  BitBtn3 = button("BitBtn3", "&Help", "Show help for this screen", 2);
  BitBtn3->OnClick = [this] { BitBtn3Click(); };
  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName("Panel1");
  buttons->addButton(BitBtn2, QDialogButtonBox::AcceptRole);
  buttons->addButton(BitBtn1, QDialogButtonBox::RejectRole);
  buttons->addButton(BitBtn3, QDialogButtonBox::HelpRole);
  Panel1 = buttons;

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(Panel1);
  resize(760, 560);

  FTransaction = std::make_unique<TDialogTransaction>(FModule, DEZIVADatabaseOptions);
}

// Deleting the pages here matters because the members, DEZIVADatabaseOptions among them, are
// destroyed before the QDialog base deletes its remaining child widgets.
TdlgOptions::~TdlgOptions() {
  // The pages go before the transaction, so that their datasets close on an open database.
  for (TfrmBaseOption* page : Pages) delete page;
  Pages.clear();
  FTransaction.reset();
}

// Called from Run and not from the constructor, where a virtual call would not reach an override.
// The order of the calls is the order of the tabs, of saving and of the follow-ups.
void TdlgOptions::AddPages() {
  const TOptionContext context{FModule, DEZIVADatabaseOptions};
  AddPage(new TOptionGeneral(context), 3);
  AddPage(new TOptionPlanner(context), 7);
  AddPage(new TOptionCustomFields(context), 8);
  AddPage(new TOptionAssetCategory(context), 6);
  AddPage(new TOptionDimensionCategory(context), 5);
  AddPage(new TOptionInspectionCategory(context), 4);
  AddPage(new TOptionOtherCategories(context), 0);
  AddPage(new TOptionPayee(context), 15);
  AddPage(new TOptionIncomeExpense(context), 12);
  AddPage(new TOptionRent(context), 16);
  AddPage(new TOptionBankAccounts(context), 13);
  AddPage(new TOptionDefaultFees(context), 11);
  AddPage(new TOptionInvoiceLayout(context), 9);
  AddPage(new TOptionReceiptLayout(context), 10);
  AddPage(new TOptionLetterLayout(context), 14);
}

// Takes ownership of the page, which the destructor deletes through Pages. It is listed before
// LoadOptions so that a page whose loading throws is still deleted.
void TdlgOptions::AddPage(TfrmBaseOption* page, int imageIndex) {
  tvdata::LogMessage("TdlgOptions.AddPage 1");
  tvdata::LogMessage("TdlgOptions.AddPage 2");
  tvdata::LogMessage("TdlgOptions.AddPage 5");
  const int index = PageControl1->AddPage(page, "  " + page->windowTitle(), ImageList1.Icon(imageIndex));
  page->TabSheet = PageControl1->Page(index);
  Pages.push_back(page);
  page->LoadOptions();
  // Whatever mark loading leaves is cleared last, so that an untouched page does not count as
  // changed on OK.
  page->ClearChanged();
}

// Both sides are upper-cased and the name is searched as a plain substring. PageNames "a,b"
// becomes ",A,B,": there ",b," finds only a whole name, while "b" also finds part of a longer one.
int TdlgOptions::FindPage(const std::string& pageName) const {
  // An empty string is found in every string, so without this test it would select page 0 rather
  // than give -1.
  if (pageName.empty()) return -1;
  const std::string wanted = Upper(pageName);
  for (size_t i = 0; i < Pages.size(); ++i)
    if (Upper("," + Pages[i]->PageNames + ",").find(wanted) != std::string::npos) return static_cast<int>(i);
  return -1;
}

bool TdlgOptions::InTransaction() const {
  return FTransaction && FTransaction->Active();
}

int TdlgOptions::CurrentHelpContext() const {
  const int visible = PageControl1->ActivePageIndex();
  if (visible >= 0 && visible < static_cast<int>(Pages.size())) {
    const int context = HelpContextOf(Pages[static_cast<size_t>(visible)]);
    if (context > 0) return context;
  }
  return HelpContextOptions;
}

void TdlgOptions::BitBtn3Click() {
  ShowHelpContext(CurrentHelpContext());
}

bool TdlgOptions::Show(tvdata::TDataModuleData& module, const std::string& pageName) {
  // A local object, so its destructor clears up the pages and the transaction also when Run
  // throws.
  TdlgOptions dialog(module);
  tvdata::LogMessage("TdlgOptions.Show 1");
  return dialog.Run(pageName);
}

bool TdlgOptions::Run(const std::string& pageName) {
  AddPages();
  tvdata::LogMessage("TdlgOptions.Show 2");
  const int selected = FindPage(pageName);
  if (selected >= 0) {
    // Selected before the dialog shows, so that only this page is marked by being shown.
    PageControl1->SetActivePageIndex(selected);
  }
  tvdata::LogMessage("TdlgOptions.Show 3");
  const bool ok = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this) == mrOk;
  // Lists just the pages whose SaveIfChanged answers true. If a save throws, Commit is not reached
  // and the destructor releases the transaction.
  std::vector<TfrmBaseOption*> saved;
  for (TfrmBaseOption* page : Pages) {
    if (!ok) {
      page->CancelIfChanged();
    } else if (page->SaveIfChanged()) {
      saved.push_back(page);
    }
  }
  if (ok) {
    FTransaction->Commit();
  } else {
    FTransaction->Rollback();
  }
  // The follow-ups use the primary connection, so they wait for the transaction and the timer.
  FTransaction.reset();
  // The pointers are still valid, since the pages are deleted only in the destructor.
  for (TfrmBaseOption* page : saved) page->ApplyFollowUps();
  return ok;
}

}  // namespace tvui
