/*
 * Edits one list of coded entries at a time through a live query shown in a grid. A page's
 * LoadOptions calls ReloadList with its type, which stays in the query's parameter; new rows, the
 * delete check and ListType all take it from there. Each reload also recomputes HighestCode, from
 * which the new-record handler numbers rows. Deleting first asks CodeInUse, which looks for the
 * code in a fixed table of places and answers with a refusal text or an empty string.
 */
#include "ui/options/option_code_lists.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "data/data_module.h"
#include "data/data_module_rows.h"
#include "data/exceptions.h"
#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "ui/options/option_grids.h"

namespace tvui {

namespace {

// One place where codes of a list are stored. A type may have several entries, as BANKA does, and
// a type with none, such as PAYEE, is not checked for use. The condition goes into the SQL with
// the quotes it carries, so '%' compares as text and a bare % as a number.
struct TUse {
  const char* Type;
  const char* Table;
  const char* Where;  // "%" stands for the code
};
// Where each list's codes are used. Deleted rows count too: a row in the recycle bin can come back.
const TUse KUses[] = {
    {"BANKA", "Property", "BankAccountId = %"},
    {"BANKA", "Tenant", "BankAccountId = %"},
    {"BANKA", "Income", "BankAccountId = %"},
    {"BANKA", "Expense", "BankAccountId = %"},
    {"BANKA", "BankItems", "BankAccountId = %"},
    {"BANKA", "Recurring", "BankAccountId = '%'"},
    {"CTGY2", "Income", "CategoryId = %"},
    {"CTGY2", "CustomFees", "CategoryId = %"},
    {"CTGY2", "Recurring", "ParentType = 2 and CategoryId = %"},
    {"CTGY3", "Expense", "CategoryId = %"},
    {"CTGY3", "Recurring", "ParentType = 3 and CategoryId = %"},
    {"CTGY4", "Contact", "CategoryId = %"},
};
// The rows the program writes by their code: the default bank account, "Late fees" and "Rent".
const struct {
  const char* Type;
  int32_t Code;
} KReserved[] = {{"BANKA", 0}, {"CTGY2", 1}, {"CTGY2", 6}};

std::string EntryName(const std::string& type) {
  if (type == "BANKA") return "bank account";
  if (type == "PAYEE") return "payee";
  return "category";
}

// Fills in the first % only, so a condition can hold the code once. With code 7, "ParentType = 2
// and CategoryId = %" becomes "ParentType = 2 and CategoryId = 7".
std::string Replaced(std::string text, const std::string& code) {
  const size_t at = text.find('%');
  if (at != std::string::npos) text.replace(at, 1, code);
  return text;
}

}  // namespace

// Reserved codes are refused without a query. After that the tables are counted in the order of
// KUses and the first one with rows ends the search: a bank account held by 2 Property rows and 5
// Tenant rows is reported with the 2 Property rows alone. The description goes into the message,
// not into the SQL.
std::string CodeInUse(const std::string& databaseName, const std::string& type, int32_t code,
                      const std::string& description) {
  const std::string entry = "The " + EntryName(type) + " '" + description + "'";
  for (const auto& reserved : KReserved)
    if (type == reserved.Type && code == reserved.Code)
      return entry + " is used by the program and cannot be deleted.";
  for (const TUse& use : KUses) {
    if (type != use.Type) continue;
    dezivadb::TDEZIVAQuery count;
    count.SetDatabaseName(databaseName);
    count.SetSQL(std::string("select count(*) as N from ") + use.Table + " where " +
                 Replaced(use.Where, std::to_string(code)));
    count.Open();
    const int rows = count.FieldByName("N").AsInteger();
    count.Close();
    if (rows > 0)
      return entry + " is still used by " + std::to_string(rows) + " row(s) of " + use.Table +
             " and cannot be deleted.";
  }
  return "";
}

// Leaves the query closed, since its type is not known yet; a page's LoadOptions opens it through
// ReloadList.
TOptionCodeList::TOptionCodeList(TOptionContext context, const TSpec& spec)
    : TfrmBaseOption(context, spec.Caption) {
  setObjectName(spec.ObjectName);
  SetPageNames(spec.PageNames);
  sqlCategory_.SetName("sqlCategory_");
  sqlCategory_.SetDatabaseName(Database().DatabaseName());
  sqlCategory_.SetRequestLive(true);
  sqlCategory_.SetSQL(spec.Sql);
  tvdata::Param(sqlCategory_, "Type").SetDataType(tvds::TFieldType::ftString);
  // Runs for rows begun with the Add button and in the grid alike. With HighestCode at 6 the new
  // row gets 7, and the counter moves at once so that the next row cannot get 7 too. The type
  // comes from the parameter, without which the row would fall outside the list. The page counts
  // as changed from here on, before the row is posted.
  sqlCategory_.OnNewRecord = [this](tvds::TDataSet& row) {
    row.FieldByName("Code").SetAsInteger(++HighestCode);
    row.FieldByName("Type").SetAsString(ListType());
    MarkChanged();
  };
  sqlCategory_.AfterPost = [this](tvds::TDataSet&) { MarkChanged(); };
  DataSourceCategory.SetName("DataSourceCategory");
  DataSourceCategory.SetDataSet(&sqlCategory_);

  GroupBox1->setTitle(spec.GroupCaption);
  auto* layout = new QVBoxLayout(GroupBox1);
  FButtonRow = AddDeleteRow(SpeedButton1, {"SpeedButton1", nullptr}, SpeedButton2, {"SpeedButton2", nullptr});
  layout->addLayout(FButtonRow);
  tvCategory = MakeOptionGrid("tvCategory", GroupBox1);
  tvwidgets::TGridColumn& code = tvCategory->AddColumn("tvCategoryCode", "Code");
  // Codes are given out by the new-record handler and stored in other tables, so the column is
  // hidden and also kept out of the grid's customization.
  code.SetVisible(false);
  code.SetVisibleForCustomization(false);
  tvwidgets::TGridColumn& description = tvCategory->AddColumn("tvCategoryDescription", "Description");
  description.SetCaption(spec.DescriptionCaption);
  description.SetDesignSortOrder(tvwidgets::TGridSortOrder::Ascending);
  layout->addWidget(tvCategory, 1);
  // The cast is unchecked and relies on the base page giving pnlLayout a vertical box layout.
  static_cast<QVBoxLayout*>(pnlLayout->layout())->setStretchFactor(GroupBox1, 1);

  // DeleteRow reports a refusal by throwing, and an exception must not leave a Qt slot, so both
  // buttons run their method inside Guard.
  const auto guarded = [this](QPushButton* button, void (TOptionCodeList::*body)()) {
    connect(button, &QPushButton::clicked, this,
            [this, body] { tvwidgets::TApplication::Instance().Guard([this, body] { (this->*body)(); }); });
  };
  guarded(SpeedButton1, &TOptionCodeList::AddRow);
  guarded(SpeedButton2, &TOptionCodeList::DeleteRow);
}

// The grid is a child widget and outlives the query and data source members, so it is unbound
// first. A pending edit is cancelled, so closing the page does not write a half-typed row.
TOptionCodeList::~TOptionCodeList() {
  tvCategory->SetDataSource(nullptr);
  if (tvdata::Editing(sqlCategory_)) sqlCategory_.Cancel();
  sqlCategory_.Close();
}

std::string TOptionCodeList::ListType() {
  return tvdata::Param(sqlCategory_, "Type").AsString();
}

void TOptionCodeList::ReloadList(const std::string& type) {
  // The post comes first, while the parameter still names the type the row belongs to. If it
  // throws, the old list stays open with the edit pending.
  if (sqlCategory_.Active() && tvdata::Editing(sqlCategory_)) sqlCategory_.Post();
  sqlCategory_.Close();
  tvdata::Param(sqlCategory_, "Type").SetAsString(type);
  sqlCategory_.Open();
  // Field settings are made again after each open, and before the grid is bound, so that it starts
  // with finished fields.
  if (tvds::TField* description = sqlCategory_.FindField("Description"))
    description->SetDisplayLabel(tvCategory->ColumnByName("tvCategoryDescription")->Caption().toStdString());
  ListOpened();
  tvCategory->SetDataSource(&DataSourceCategory);
  ComputeHighestCode();
}

// Starting from 1 means that an empty list gives its first new row code 2, while codes 0, 3 and 7
// lead to 8. The scan moves the query's cursor, so the controls are disabled meanwhile and enabled
// again on both ways out; a failed read would otherwise leave the grid frozen. The list ends up on
// its first row.
void TOptionCodeList::ComputeHighestCode() {
  HighestCode = 1;
  sqlCategory_.DisableControls();
  try {
    for (sqlCategory_.First(); !sqlCategory_.Eof(); sqlCategory_.Next())
      HighestCode = std::max(HighestCode, sqlCategory_.FieldByName("Code").AsInteger());
    sqlCategory_.First();
  } catch (...) {
    sqlCategory_.EnableControls();
    throw;
  }
  sqlCategory_.EnableControls();
}

void TOptionCodeList::AddRow() {
  sqlCategory_.Append();
}

void TOptionCodeList::DeleteRow() {
  if (!sqlCategory_.IsEmpty() && !tvdata::Editing(sqlCategory_)) {
    const std::string refused =
        CodeInUse(Database().DatabaseName(), ListType(), sqlCategory_.FieldByName("Code").AsInteger(),
                  sqlCategory_.FieldByName("Description").AsString());
    // Throwing keeps the delete below from being reached and carries the text to Guard.
    if (!refused.empty()) throw tvdata::ENonLoggedException(refused);
  }
  sqlCategory_.Delete();
}

void TOptionCodeList::SaveOptions() {
  if (tvdata::Editing(sqlCategory_)) sqlCategory_.Post();
}

void TOptionCodeList::RevertOptions() {
  if (tvdata::Editing(sqlCategory_)) sqlCategory_.Cancel();
}

// PAYEE occurs in neither KUses nor KReserved, so CodeInUse lets its rows be deleted without a
// query.
TOptionPayee::TOptionPayee(TOptionContext context)
    : TOptionCodeList(context, {"OptionPayee", "Payees", "  Frequently used payees  ", "Payee Name", "Payees",
                                "select *\nfrom TypeCodeDescription\nwhere Type = :Type"}) {}

void TOptionPayee::LoadOptions() {
  ReloadList("PAYEE");
}

void TOptionPayee::ApplyFollowUps() {
  Module().ResetCategoryLookup();
}

// Rows with negative codes are left out of the list, and so out of the highest code. Account 0 is
// shown but reserved; if it is the only one, HighestCode is 1 and the next account gets code 2.
TOptionBankAccounts::TOptionBankAccounts(TOptionContext context)
    : TOptionCodeList(context,
                      {"OptionBankAccounts", "Bank Accounts", "Bank Accounts", "Account Name", "BankAccounts",
                       "select Type, Code, Description\nfrom TypeCodeDescription\n"
                       "where Type = :Type and Code >= 0"}) {}

void TOptionBankAccounts::LoadOptions() {
  ReloadList("BANKA");
}

void TOptionBankAccounts::ApplyFollowUps() {
  Module().RefreshBankRegister();
}

}  // namespace tvui
