/*
 * Edits the default fees through two frames, each with a live query limited to one property; the
 * options page loads both with property 0, whose rows hold the defaults. Late fees are a single
 * row with three tiers, custom fees a grid of any number of rows. Amounts and days are bound to
 * the late fee row by data links, while the type combos are filled by ShowTypes and written back
 * by their own handler. Saving posts whatever edit is still pending in each query.
 */
#include "ui/options/option_default_fees.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/options/option_grids.h"

namespace tvui {

namespace {

// The fee types as listed (sorted) with their codes.
const struct {
  const char* Text;
  // Stored in the table as the item's data. Position and code differ: "No fee" is the second item
  // but stores 0.
  int Code;
} KFeeTypes[] = {{"Daily", 2}, {"No fee", 0}, {"Once only", 1}};

// Worked out on the first call and then shared by both frames for the rest of the run.
const tvds::TMoneyFormat& Money() {
  static const tvds::TMoneyFormat format = tvdata::MoneyFormatOf(tvdata::CurrencySettings());
  return format;
}

}  // namespace

TFrameLateFees::TFrameLateFees(const std::string& databaseName, QWidget* parent) : QWidget(parent) {
  setObjectName("FrameLateFees1");
  sqlLateFees_.SetName("sqlLateFees_");
  sqlLateFees_.SetDatabaseName(databaseName);
  sqlLateFees_.SetRequestLive(true);
  sqlLateFees_.SetSQL("select * from LateFees\nwhere PropertyId =:PropertyId");
  tvdata::Param(sqlLateFees_, "PropertyId").SetDataType(tvds::TFieldType::ftInteger);
  // Gives a new row harmless values: type 0 is "No fee" and the amounts are 0, with days 5, 15 and
  // 25 for tiers 1 to 3. The tier number completes the field names, as in FeeDays2.
  sqlLateFees_.OnNewRecord = [this](tvds::TDataSet& fees) {
    fees.FieldByName("PropertyId").SetAsInteger(FPropertyId);
    const int days[] = {5, 15, 25};
    for (int tier = 1; tier <= 3; ++tier) {
      const std::string n = std::to_string(tier);
      fees.FieldByName("FeeType" + n).SetAsInteger(0);
      fees.FieldByName("FeeAmount" + n).SetAsFloat(0);
      fees.FieldByName("FeeDays" + n).SetAsInteger(days[tier - 1]);
    }
  };
  DataSourceLateFees.SetName("DataSourceLateFees");
  DataSourceLateFees.SetDataSet(&sqlLateFees_);

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(4, 1);
  grid->addWidget(new QLabel("Fee"), 0, 0);
  grid->addWidget(new QLabel("Type"), 0, 1);
  grid->addWidget(new QLabel("Amount"), 0, 2);
  grid->addWidget(new QLabel("Day due"), 0, 3);
  const char* rows[] = {"First", "Second", "Third"};
  const char* types[] = {"comboType1", "wwDBComboBox1", "wwDBComboBox2"};
  // These arrays hold the addresses of the member pointers in tier order, so one loop can build
  // each row and store its widgets in the members.
  QComboBox** typeCombos[] = {&comboType1, &wwDBComboBox1, &wwDBComboBox2};
  tvwidgets::TDBMoneyEdit** amounts[] = {&DBMoneyEdit1, &DBMoneyEdit2, &DBMoneyEdit3};
  tvwidgets::TDBSpinEdit** days[] = {&DBAdvEdit1, &DBAdvEdit2, &DBAdvEdit3};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    grid->addWidget(new QLabel(rows[i]), i + 1, 0);
    auto* type = new QComboBox;
    type->setObjectName(types[i]);
    for (const auto& item : KFeeTypes) type->addItem(item.Text, item.Code);
    // activated fires for a user's choice but not for setCurrentIndex, so ShowTypes does not start
    // an edit. The row is put into edit before the field is set, and a choice made while the query
    // is closed is ignored. The tier text is captured by copy because it ends with the loop pass.
    connect(type, &QComboBox::activated, this, [this, type, n](int index) {
      if (index < 0 || !sqlLateFees_.Active()) return;
      if (!tvdata::Editing(sqlLateFees_)) sqlLateFees_.Edit();
      sqlLateFees_.FieldByName("FeeType" + n).SetAsInteger(type->itemData(index).toInt());
    });
    *typeCombos[i] = type;
    grid->addWidget(type, i + 1, 1);
    auto* amount = new tvwidgets::TDBMoneyEdit;
    amount->setObjectName(QString("DBMoneyEdit") + QString::number(i + 1));
    amount->SetFormat(Money());
    amount->Link().Bind(&DataSourceLateFees, "FeeAmount" + n);
    *amounts[i] = amount;
    grid->addWidget(amount, i + 1, 2);
    auto* day = new tvwidgets::TDBSpinEdit;
    day->setObjectName(QString("DBAdvEdit") + QString::number(i + 1));
    day->SetRange(0, 10000);
    day->Link().Bind(&DataSourceLateFees, "FeeDays" + n);
    *days[i] = day;
    grid->addWidget(day, i + 1, 3);
  }
}

// The editors are child widgets that outlive the query and data source members, so their links are
// cut first. The type combos have no link to cut. A pending edit is dropped, not posted.
TFrameLateFees::~TFrameLateFees() {
  for (tvwidgets::TDBMoneyEdit* amount : {DBMoneyEdit1, DBMoneyEdit2, DBMoneyEdit3})
    amount->Link().Bind(nullptr, "");
  for (tvwidgets::TDBSpinEdit* day : {DBAdvEdit1, DBAdvEdit2, DBAdvEdit3}) day->Link().Bind(nullptr, "");
  if (tvdata::Editing(sqlLateFees_)) sqlLateFees_.Cancel();
  sqlLateFees_.Close();
}

// Leaves the query closed with its new parameter; LoadFees opens it. The number is kept as well
// because the new-record handler stamps it on a row.
void TFrameLateFees::SetPropertyId(int32_t propertyId) {
  FPropertyId = propertyId;
  sqlLateFees_.Close();
  tvdata::Param(sqlLateFees_, "PropertyId").SetAsInteger(propertyId);
}

void TFrameLateFees::LoadFees(int32_t propertyId) {
  SetPropertyId(propertyId);
  sqlLateFees_.Open();
  // The controls edit one existing row, so a property without one gets it here. Insert runs the
  // new-record handler, and the row is posted at once: a first load for property 0 stores "No fee"
  // three times with days 5, 15 and 25.
  if (sqlLateFees_.IsEmpty()) {
    sqlLateFees_.Insert();
    sqlLateFees_.Post();
  }
  ShowTypes();
}

void TFrameLateFees::ShowTypes() {
  QComboBox* combos[] = {comboType1, wwDBComboBox1, wwDBComboBox2};
  for (int i = 0; i < 3; ++i) {
    const int code = sqlLateFees_.FieldByName("FeeType" + std::to_string(i + 1)).AsInteger();
    // A code that is not among the fee types gives index -1 and an empty combo; the stored value
    // stays as it is until the user picks a type.
    combos[i]->setCurrentIndex(combos[i]->findData(code));
  }
}

void TFrameLateFees::SaveFees() {
  if (tvdata::Editing(sqlLateFees_)) sqlLateFees_.Post();
}

TFrameCustomFees::TFrameCustomFees(const std::string& databaseName, std::string moneyDisplay, QWidget* parent)
    : QWidget(parent), FMoneyDisplay(std::move(moneyDisplay)) {
  setObjectName("FrameCustomFees1");
  sqlCategory_.SetName("sqlCategory_");
  sqlCategory_.SetDatabaseName(databaseName);
  // Offers the income categories, the same 'CTGY2' rows whose use in CustomFees is checked before
  // one is deleted.
  sqlCategory_.SetSQL("select * from TypeCodeDescription\nwhere Type = 'CTGY2'\norder by Description");
  sqlCustomFees_.SetName("sqlCustomFees_");
  sqlCustomFees_.SetDatabaseName(databaseName);
  sqlCustomFees_.SetRequestLive(true);
  sqlCustomFees_.SetSQL("select * from CustomFees where PropertyId = :PropertyId");
  tvdata::Param(sqlCustomFees_, "PropertyId").SetDataType(tvds::TFieldType::ftInteger);
  // A new fee starts with the category on which the lookup query stands at that moment. If there
  // are no categories, CategoryId is left for the user to fill.
  sqlCustomFees_.OnNewRecord = [this](tvds::TDataSet& fees) {
    fees.FieldByName("PropertyId").SetAsInteger(FPropertyId);
    if (sqlCategory_.Active() && !sqlCategory_.IsEmpty())
      fees.FieldByName("CategoryId").SetAsInteger(sqlCategory_.FieldByName("Code").AsInteger());
  };
  DataSourceCustomFees.SetName("DataSourceCustomFees");
  DataSourceCustomFees.SetDataSet(&sqlCustomFees_);

  tvFees = MakeOptionGrid("tvFees", this);
  tvFees->AddColumn("tvFeesFeeName", "FeeName").SetCaption("Name");
  tvwidgets::TGridColumn& category = tvFees->AddColumn("tvFeesCategoryId", "CategoryId");
  category.SetCaption("Category");
  category.SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  category.SetProperties(CodeLookup(&sqlCategory_));
  tvwidgets::TGridColumn& fee = tvFees->AddColumn("tvFeesFee", "Fee");
  fee.SetCaption("Fee");
  tvwidgets::TGridColumnProperties money;
  money.Kind = tvwidgets::TGridEditorKind::Money;
  money.Money = Money();
  fee.SetProperties(money);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tvFees);
}

// The grid uses both queries, one for its rows and one for the category column, so it is unbound
// before either is closed.
TFrameCustomFees::~TFrameCustomFees() {
  tvFees->SetDataSource(nullptr);
  if (tvdata::Editing(sqlCustomFees_)) sqlCustomFees_.Cancel();
  sqlCustomFees_.Close();
  sqlCategory_.Close();
}

// Takes its property from FPropertyId, so SetPropertyId has to be called first. Categories are
// opened before the fees because the grid's category column and the new-record handler read them.
// Unlike the late fees, an empty result gets no row, and the grid simply starts empty.
void TFrameCustomFees::LoadFees() {
  sqlCategory_.Open();
  sqlCustomFees_.Close();
  tvdata::Param(sqlCustomFees_, "PropertyId").SetAsInteger(FPropertyId);
  sqlCustomFees_.Open();
  // Set after each open and before the grid is bound, so that the first display already has the
  // label and money format.
  if (tvds::TField* name = sqlCustomFees_.FindField("FeeName")) name->SetDisplayLabel("Name");
  if (tvds::TField* fee = sqlCustomFees_.FindField("Fee")) fee->SetDisplayFormat(FMoneyDisplay);
  tvFees->SetDataSource(&DataSourceCustomFees);
}

void TFrameCustomFees::SaveFees() {
  if (tvdata::Editing(sqlCustomFees_)) sqlCustomFees_.Post();
}

TOptionDefaultFees::TOptionDefaultFees(TOptionContext context) : TfrmBaseOption(context, "Default fees") {
  setObjectName("OptionDefaultFees");
  GroupBox1->setTitle("  Default late fees  ");
  auto* late = new QVBoxLayout(GroupBox1);
  // Made without a parent; adding the frame to the group's layout gives it one, and with it an
  // owner that deletes it.
  FrameLateFees1 = new TFrameLateFees(Database().DatabaseName());
  late->addWidget(FrameLateFees1);
  QGroupBox* custom = AddGroup("GroupBoxCustomFees", "  Default custom fees  ");
  auto* fees = new QVBoxLayout(custom);
  FrameCustomFees1 = new TFrameCustomFees(Database().DatabaseName(), Module().CurrencyDisplayFormat());
  fees->addWidget(FrameCustomFees1);
  // Gives the spare height to the custom fees, whose grid can grow, while the three late fee rows
  // keep theirs.
  static_cast<QVBoxLayout*>(pnlLayout->layout())->setStretchFactor(custom, 1);
}

void TOptionDefaultFees::LoadOptions() {
  FrameLateFees1->LoadFees(0);
  // Must precede LoadFees on this frame; the late fee frame takes the property as an argument
  // instead.
  FrameCustomFees1->SetPropertyId(0);
  FrameCustomFees1->LoadFees();
}

void TOptionDefaultFees::SaveOptions() {
  FrameLateFees1->SaveFees();
  FrameCustomFees1->SaveFees();
}

}  // namespace tvui
