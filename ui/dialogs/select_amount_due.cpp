/*
 * Splits a tenant's payment over the charges still owing. Run opens the query, uses up earlier
 * unallocated money on the oldest charges, shows the dialog and turns the ticked rows into the
 * answer. Amounts are whole ten-thousandths, so 12.50 is 125000. FAllocated is the running sum of
 * the Paid column; the BeforeEdit and BeforePost handlers keep it by difference, so a change to
 * Paid must go through Edit and Post. UpdateRemaining then compares that sum with the typed total
 * and decides whether OK is enabled.
 */
#include "ui/dialogs/select_amount_due.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "data/data_catalogue.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/shared_images.h"

namespace tvui {

using tvwidgets::TGridColumn;
using tvwidgets::TGridColumnProperties;
using tvwidgets::TGridEditorKind;
using tvwidgets::TGridFooterItem;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

namespace {

// The engine's money arithmetic is floating-point: the outstanding amount is compared in whole
// ten-thousandths, so that a charge paid down to half a cent (50 - 49.995) is not listed.
constexpr const char* KTenantDueSql =
    "select ForPeriod, Category, IncomeId, TenantId, false as Tagged, "
    "Cast(coalesce(AmountDue,0) - coalesce(PartialPayment,0) as Money) as OutStanding, "
    "Cast(0 as Money) as Paid from Income "
    "where IsDeleted = false and Payment = false and TenantId = :TenantId "
    "and Round((coalesce(AmountDue,0) - coalesce(PartialPayment,0)) * 10000 to 0) > 50 "
    "order by ForPeriod, Category, IncomeId";

// A cent: the allocation matches the total when it is off by less.
constexpr int64_t KCent = 100;
// A charge that owes no more than half a cent is not listed.
constexpr int64_t KHalfCent = 50;

// A null amount counts as nothing, so callers can add, compare and clamp without testing for it.
int64_t Amount(const tvds::TField& field) {
  return field.IsNull() ? 0 : field.AsCurrency();
}

}  // namespace

// Only builds and wires the parts; the query stays closed until Run can give it a tenant.
TdlgSelectAmountDue::TdlgSelectAmountDue(tvdata::TDataModuleData& module)
    : QDialog(nullptr), FModule(module) {
  setObjectName("dlgSelectAmountDue");
  setWindowTitle("Select Amount Paid");
  // May be null, in which case the icons, grid styles and button images are left out and the
  // dialog works without them.
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  const tvds::TMoneyFormat money = tvdata::MoneyFormatOf(tvdata::CurrencySettings());

  sqlTenantDue_.SetName("sqlTenantDue_");
  sqlTenantDue_.SetDatabaseName(module.DbPrimary().DatabaseName());
  sqlTenantDue_.SetSQL(KTenantDueSql);
  // These two handlers work as a pair: the first remembers the row's old Paid, the second replaces
  // it in FAllocated by the new one.
  sqlTenantDue_.BeforeEdit = [this](tvds::TDataSet& dataSet) { sqlTenantDue_BeforeEdit(dataSet); };
  sqlTenantDue_.BeforePost = [this](tvds::TDataSet& dataSet) { sqlTenantDue_BeforePost(dataSet); };
  // Set on opening, when the result's fields are there to be found. Tagged and Paid are left out
  // of the read-only list because they are the two the user may change.
  sqlTenantDue_.AfterOpen = [this](tvds::TDataSet& dataSet) {
    const std::string format = FModule.CurrencyDisplayFormat();
    for (const char* name : {"ForPeriod", "Category", "IncomeId", "TenantId", "OutStanding"})
      dataSet.FieldByName(name).SetReadOnly(true);
    dataSet.FieldByName("OutStanding").SetDisplayFormat(format);
    dataSet.FieldByName("Paid").SetDisplayFormat(format);
  };
  dscDue.SetName("dscDue");
  dscDue.SetDataSet(&sqlTenantDue_);

  auto* labelPaid = new QLabel("Total Paid", this);
  labelPaid->setObjectName("LabelPaid");
  MoneyEditPaid = new tvwidgets::TDBMoneyEdit(this);
  MoneyEditPaid->setObjectName("MoneyEditPaid");
  MoneyEditPaid->SetFormat(money);
  labelPaid->setBuddy(MoneyEditPaid);
  // Leaving the box updates the remaining amount; a text that is no amount is then refused with
  // its message.
  connect(MoneyEditPaid, &QLineEdit::editingFinished, this, [this] {
    tvwidgets::TApplication::Instance().Guard([this] {
      UpdateRemaining();
      MoneyEditPaid->Amount();
    });
  });
  CheckLimit = new QCheckBox(this);
  CheckLimit->setObjectName("CheckLimit");
  CheckLimit->setToolTip("Limit to total");
  // clicked is sent for the user's act and not for setChecked, so Run has to call UpdateRemaining
  // itself after setting the box.
  connect(CheckLimit, &QCheckBox::clicked, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { UpdateRemaining(); }); });
  auto* labelRemainingCaption = new QLabel("Remaining", this);
  labelRemainingCaption->setObjectName("Label2");
  LabelRemaining = new QLabel("--", this);
  LabelRemaining->setObjectName("LabelRemaining");
  LabelRemaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelRemaining->setMinimumWidth(90);

  ActionClearSelection = new QAction("Clear", this);
  ActionClearSelection->setObjectName("ActionClearSelection");
  ActionClearSelection->setToolTip("Clear the selected items");
  connect(ActionClearSelection, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { TagAll(false); }); });
  ActionSelectAll = new QAction("Select All", this);
  ActionSelectAll->setObjectName("ActionSelectAll");
  ActionSelectAll->setToolTip("Select all categories");
  connect(ActionSelectAll, &QAction::triggered, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { TagAll(true); }); });
  if (shared) {
    ActionClearSelection->setIcon(shared->ImageList24Actions.Icon(43));
    ActionSelectAll->setIcon(shared->ImageList24Actions.Icon(44));
  }
  const auto speedButton = [this](const QString& name, QAction* action) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Without focus of its own, a button press leaves the focus in the grid or the total box.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
  };
  SpeedButtonClear = speedButton("SpeedButton1", ActionClearSelection);
  SpeedButtonSelectAll = speedButton("SpeedButton2", ActionSelectAll);

  tvCategory = new TGridTableView("tvCategory", false, this);
  tvCategory->SetEditable(true);
  // The rows stand for existing charges, so the user can tick and fill them but not add one.
  tvCategory->SetAllowAppend(false);
  tvCategory->SetAllowFiltering(false);
  tvCategory->SetColumnAutoWidth(true);
  tvCategory->SetFooterVisible(true);
  if (shared) tvCategory->SetStyles(nullptr, &shared->cxStyleAlternateRow, &shared->cxStyleTotalColumn);
  TGridColumn& tagged = tvCategory->AddColumn("tvCategoryTagged", "Tagged");
  tagged.SetCaption("Selected");
  tagged.SetWidth(60);
  // The handler fills in Paid and posts the row at once, so a tick shows in the footer and in the
  // remaining amount without leaving the row.
  tagged.SetProperties(
      {.Kind = TGridEditorKind::CheckBox,
       .OnChange = [this](TGridTableView&, int, TGridColumn&) { tvCategoryTaggedPropertiesChange(); }});
  TGridColumn& period = tvCategory->AddColumn("tvCategoryForPeriod", "ForPeriod");
  period.SetCaption("Date due");
  period.SetWidth(90);
  TGridColumn& category = tvCategory->AddColumn("tvCategoryCategory", "Category");
  category.SetCaption("Category");
  category.SetWidth(150);
  TGridColumn& outstanding = tvCategory->AddColumn("tvCategoryOutStanding", "OutStanding");
  outstanding.SetCaption("Outstanding");
  outstanding.SetWidth(90);
  TGridColumn& paid = tvCategory->AddColumn("tvCategoryPaid", "Paid");
  paid.SetCaption("Paid");
  paid.SetWidth(90);
  paid.SetProperties({.Kind = TGridEditorKind::Money, .Money = money});
  const std::string format = module.CurrencyDisplayFormat();
  tvCategory->AddFooterItem({.Column = &outstanding, .Kind = TGridSummaryKind::Sum, .Format = format});
  tvCategory->AddFooterItem({.Column = &paid, .Kind = TGridSummaryKind::Sum, .Format = format});
  tvCategory->SetDataSource(&dscDue);

  BtnOk = new TqrwBitBtn(this);
  BtnOk->setObjectName("BtnOk");
  // Whether OK can be pressed is decided in UpdateRemaining, which runs after changes to the
  // total, the limit or a row.
  BtnOk->SetKind(TBitBtnKind::bkOK);
  BtnOk->setToolTip("Close and enter key");
  // A total that is no amount is refused with its message, and the dialog stays open.
  BtnOk->OnClick = [this] { MoneyEditPaid->Amount(); };
  BitBtn2 = new TqrwBitBtn(this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->SetKind(TBitBtnKind::bkCancel);
  BitBtn2->setToolTip("Close without entering key");
  if (shared) {
    BtnOk->SetImages(&shared->imgXILButtons);
    BitBtn2->SetImages(&shared->imgXILButtons);
  }

  auto* top = new QHBoxLayout;
  top->addWidget(labelPaid);
  top->addWidget(MoneyEditPaid);
  top->addWidget(CheckLimit);
  top->addSpacing(12);
  top->addWidget(labelRemainingCaption);
  top->addWidget(LabelRemaining);
  top->addStretch(1);
  top->addWidget(SpeedButtonClear);
  top->addWidget(SpeedButtonSelectAll);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnOk);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(tvCategory, 1);
  layout->addLayout(buttons);
  resize(560, 330);
}

// The grid is a child widget, destroyed by the base class after the members of this class. It must
// let go of the source, and the source of the query, while both still exist.
TdlgSelectAmountDue::~TdlgSelectAmountDue() {
  tvCategory->SetDataSource(nullptr);
  dscDue.SetDataSet(nullptr);
  sqlTenantDue_.Close();
}

void TdlgSelectAmountDue::SelectAmountPaid(tvdata::TDataModuleData& module, int32_t tenantId,
                                           int32_t /*paymentId*/, tvdata::TAmountDue& amountDue,
                                           int64_t currentAmount) {
  TdlgSelectAmountDue dialog(module);
  dialog.Run(tenantId, amountDue, currentAmount);
}

// The answer is written in two places: on cancel just Chosen is cleared and its other values stay,
// on OK the whole of it is replaced.
void TdlgSelectAmountDue::Run(int32_t tenantId, tvdata::TAmountDue& amountDue, int64_t currentAmount) {
  // Closed first, so that opening runs the query again with the new tenant.
  sqlTenantDue_.Close();
  sqlTenantDue_.ParamByName("TenantId")->SetAsInteger(tenantId);
  sqlTenantDue_.Open();
  // Comes before the total is shown, so the user sees only what is still owed after earlier money.
  // Its posts pass through the same handlers as the user's, with Paid at 0.
  ApplyUnallocatedPaid(FModule.TenantUnallocatedPaid(tenantId));
  // Reset before the user can edit, because the handlers from here on change the sum only by
  // differences.
  FAllocated = 0;
  MoneyEditPaid->SetAmount(currentAmount);
  // A payment with an amount starts limited to it; with 0 or less there is no total to hold the
  // ticks to.
  CheckLimit->setChecked(currentAmount > 0);
  UpdateRemaining();
  const int result = tvwidgets::TApplication::Instance().DialogRunner().RunModal(*this);
  if (result != mrOk) {
    amountDue.Chosen = false;
    return;
  }
  // Filled apart and handed over whole: a failure on the way leaves the answer as it was.
  tvdata::TAmountDue chosen{.Chosen = true};
  // Whatever is still in edit (a Paid amount typed but not yet posted) counts.
  if (sqlTenantDue_.State() == tvds::TDataSetState::dsEdit) sqlTenantDue_.Post();
  chosen.Allocations.reserve(static_cast<size_t>(sqlTenantDue_.RecordCount()));
  for (sqlTenantDue_.First(); !sqlTenantDue_.Eof(); sqlTenantDue_.Next()) {
    // BeforePost ticks a row exactly when its Paid is not 0, so skipping unticked rows drops no
    // allocated money.
    if (!sqlTenantDue_.FieldByName("Tagged").AsBoolean()) continue;
    const int64_t paid = Amount(sqlTenantDue_.FieldByName("Paid"));
    chosen.Total += paid;
    // Tested before the row is added, so the period is that of the first ticked row, the earliest
    // because the query sorts by ForPeriod.
    if (chosen.Allocations.empty()) chosen.Period = sqlTenantDue_.FieldByName("ForPeriod").AsDateTime();
    chosen.Allocations.push_back({sqlTenantDue_.FieldByName("IncomeId").AsInteger(), paid});
  }
  // Without the limit the tenant may have paid more than the ticked charges: the surplus is
  // allocated to none.
  if (!CheckLimit->isChecked()) chosen.Total = std::max(chosen.Total, TotalEntered().value_or(0));
  // For example, with the limit off, ticked charges of 300 and a typed total of 350 give a Total
  // of 350 with 300 allocated; a typed 200 would give 300. With the limit on, Total is the sum of
  // the ticked rows.
  amountDue = std::move(chosen);
}

// Takes the credit from the charges in query order, oldest first. With charges of 100 and 50 and a
// credit of 120, the first is paid off and removed, and the remaining 20 brings the second down to
// 30.
void TdlgSelectAmountDue::ApplyUnallocatedPaid(int64_t credit) {
  // The rows are the result's own: its computed columns make it a canned result, whose edits and
  // deletes never reach Income.
  if (credit <= 0) return;
  tvds::TField& outstanding = sqlTenantDue_.FieldByName("OutStanding");
  // Read-only for the user; written here once, as read.
  outstanding.SetReadOnly(false);
  sqlTenantDue_.First();
  while (!sqlTenantDue_.Eof() && credit > 0) {
    const int64_t owed = Amount(outstanding);
    const int64_t taken = std::min(credit, owed);
    credit -= taken;
    // The same limit as in the query, so a row left here always owes more than half a cent.
    // BeforePost relies on that when it clamps to the range from 0 to OutStanding. Owing 500000
    // with 499960 taken leaves 40, and the row goes.
    if (owed - taken <= KHalfCent) {
      // Deleting makes the following row current, so calling Next here as well would skip a
      // charge.
      sqlTenantDue_.Delete();
      continue;
    }
    sqlTenantDue_.Edit();
    outstanding.SetAsCurrency(owed - taken);
    sqlTenantDue_.Post();
    sqlTenantDue_.Next();
  }
  outstanding.SetReadOnly(true);
  sqlTenantDue_.First();
}

// Separates a text that is no amount (nullopt) from a box without a value (0), and keeps the error
// from reaching callers that run while the user is still typing.
std::optional<int64_t> TdlgSelectAmountDue::TotalEntered() const {
  try {
    return MoneyEditPaid->Amount().value_or(0);
  } catch (const tvds::EDatabaseError&) {
    return std::nullopt;
  }
}

void TdlgSelectAmountDue::UpdateRemaining() {
  if (CheckLimit->isChecked()) {
    const std::optional<int64_t> total = TotalEntered();
    if (!total) {
      // Nothing to compare the allocation with until the total is an amount.
      LabelRemaining->setText("--");
      BtnOk->setEnabled(false);
      return;
    }
    // Negative when more is allocated than the total.
    const int64_t remaining = *total - FAllocated;
    LabelRemaining->setText(tvwidgets::TextToQString(
        tvwidgets::FormatMoney(remaining, tvdata::MoneyFormatOf(tvdata::CurrencySettings()))));
    // Both bounds are exclusive. A total of 1000000 with 999950 allocated leaves 50 and is
    // accepted; with 999900 allocated it leaves 100, a whole cent, and OK is disabled.
    BtnOk->setEnabled(remaining > -KCent && remaining < KCent);
  } else {
    LabelRemaining->clear();
    // Without the limit there is no total to match, so it is enough that something is allocated.
    BtnOk->setEnabled(FAllocated > 0);
  }
}

// What a newly ticked charge may still take. It is 0 without the limit and can be negative when
// too much is allocated; the caller reads 0 or less as no cap.
int64_t TdlgSelectAmountDue::Unallocated() const {
  return CheckLimit->isChecked() ? TotalEntered().value_or(0) - FAllocated : 0;
}

void TdlgSelectAmountDue::tvCategoryTaggedPropertiesChange() {
  // The row is in edit and the check box has not written its new state yet.
  if (sqlTenantDue_.State() != tvds::TDataSetState::dsEdit) return;
  tvds::TField& tagged = sqlTenantDue_.FieldByName("Tagged");
  // The field still holds the old state, so the new one is its opposite; null counts as unticked.
  const bool ticked = tagged.IsNull() || !tagged.AsBoolean();
  tagged.SetAsBoolean(ticked);
  tvds::TField& paid = sqlTenantDue_.FieldByName("Paid");
  if (ticked) {
    const int64_t outstanding = Amount(sqlTenantDue_.FieldByName("OutStanding"));
    const int64_t unallocated = Unallocated();
    // With a total of 500 and 400 allocated, ticking a charge of 300 puts 100 in Paid. With
    // nothing left it gets the full 300, and under the limit OK stays disabled until the rows
    // match the total again.
    paid.SetAsCurrency(unallocated <= 0 ? outstanding : std::min(unallocated, outstanding));
  } else {
    paid.Clear();
  }
  // BeforePost does the rest: it sets Tagged from Paid, corrects FAllocated and refreshes the
  // remaining amount.
  sqlTenantDue_.Post();
}

// Kept apart because BeforePost sees the new value. An edit that is cancelled leaves FAllocated
// alone, and the next edit overwrites this.
void TdlgSelectAmountDue::sqlTenantDue_BeforeEdit(tvds::TDataSet& dataSet) {
  FPaidBeforeEdit = dataSet.FieldByName("Paid").Value();
}

void TdlgSelectAmountDue::sqlTenantDue_BeforePost(tvds::TDataSet& dataSet) {
  tvds::TField& paid = dataSet.FieldByName("Paid");
  // A charge is never allocated less than nothing, nor more than it owes.
  const int64_t entered = Amount(paid);
  const int64_t bounded = std::clamp<int64_t>(entered, 0, Amount(dataSet.FieldByName("OutStanding")));
  if (bounded != entered) paid.SetAsCurrency(bounded);
  // The tick follows the amount: typing one in an unticked row ticks it, and setting Paid to 0
  // unticks it.
  dataSet.FieldByName("Tagged").SetAsBoolean(bounded != 0);
  // Takes out the old amount and adds the new: with 600 allocated, changing a row from 200 to 250
  // gives 400 and then 650. A null old value takes out nothing.
  if (!FPaidBeforeEdit.IsNull()) FAllocated -= FPaidBeforeEdit.AsCurrency();
  FAllocated += bounded;
  // Cleared so that the same old amount cannot be subtracted twice.
  FPaidBeforeEdit = tvds::TVariant();
  UpdateRemaining();
}

// Gives each row its full outstanding amount or 0, without regard to the limit. If the sum then
// differs from a limiting total by a cent or more, OK is disabled.
void TdlgSelectAmountDue::TagAll(bool tagged) {
  for (sqlTenantDue_.First(); !sqlTenantDue_.Eof(); sqlTenantDue_.Next()) {
    // Rows are changed through Edit and Post one by one, so that the handlers carry each
    // difference into FAllocated.
    sqlTenantDue_.Edit();
    sqlTenantDue_.FieldByName("Tagged").SetAsBoolean(tagged);
    sqlTenantDue_.FieldByName("Paid").SetAsCurrency(tagged ? Amount(sqlTenantDue_.FieldByName("OutStanding"))
                                                           : 0);
    sqlTenantDue_.Post();
  }
  // The posts have refreshed the display already, but with an empty list there are none.
  UpdateRemaining();
}

}  // namespace tvui
