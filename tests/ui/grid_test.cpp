// The grid on the sample database: the banded income view over tblIncome_ and the tenant view
// over sqlTenantList_, built here as the screens build them: bands, columns and the chooser, the
// column lock, styling through the view model's roles, sorting, grouping, running totals, the
// footer, selection, the incremental search and the grid's levels.

#include "platform/widgets/grid/grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dbaccess/query.h"
#include "platform/dataset/text.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvds::TDataSet;
using tvtest::SaveScreenshot;
using tvwidgets::TGridBand;
using tvwidgets::TGridCellStyle;
using tvwidgets::TGridColumn;
using tvwidgets::TGridFooterItem;
using tvwidgets::TGridStyle;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

// Drives the grid widget with real data sets from the sample database. A test calls IncomeView or
// TenantView, which opens the data set, connects it to the shared Source and builds a fresh View
// with its bands and columns. The helpers then read what the grid shows through its model and row
// list, or act on it with mouse events. Columns are looked up by field or name and turned into
// positions at the time of use, because moving a column or band changes them.
const QColor Red(255, 0, 0);

// Holds one data source and one view at a time. Building another view replaces the previous one,
// and the helpers below work on whichever is current.
class GridTest : public tvtest::TScreenTest {
 protected:
  // Opened here so that Module is ready before a test body asks for a data set.
  GridTest() { OpenModule(); }

  TDataSet& OpenDataSet(const std::string& name) {
    // A table of that name wins; a query is looked for only when there is none. The module keeps
    // ownership, and callers get a reference.
    TDataSet* ds = Module->Table(name);
    if (!ds) ds = Module->Query(name);
    EXPECT_NE(ds, nullptr) << name;
    // The lookups read their lists.
    for (const char* list : {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_"})
      if (!Module->Query(list)->Active()) Module->Query(list)->Open();
    // A set that is already open is left as it is, so a second call does not reopen it.
    if (!ds->Active()) ds->Open();
    return *ds;
  }

  // The master view of the income screen: its bands and columns as the screen makes them.
  TGridTableView& IncomeView() {
    TDataSet& ds = OpenDataSet("tblIncome_");
    // Source is set before the view is made, and the view is connected to it only after its
    // columns exist.
    Source.SetDataSet(&ds);
    View = std::make_unique<TGridTableView>("tvMaster", true);
    TGridTableView& v = *View;
    // An empty Field makes a column without a data field, and an empty Caption leaves the field's
    // display label in use. Visible and Chooser are independent: RentAmount starts hidden but the
    // chooser offers it, while TenantId is hidden and not offered.
    struct TCol {
      const char* Band;
      const char* Name;
      const char* Field;
      const char* Caption;
      bool Visible;
      bool Chooser;
    };
    const TCol columns[] = {
        {"Tenant", "tvMasterTenant", "Tenant", "", true, true},
        {"Tenant", "tvMasterProperty", "Property", "", true, true},
        {"Tenant", "tvMasterUnit", "Unit", "", true, true},
        {"Tenant", "tvMasterRentAmount", "RentAmount", "Rent Amount", false, true},
        {"Tenant", "tvMasterTenantId", "TenantId", "", false, false},
        {"Tenant", "tvMasterStatus", "Status", "", false, false},
        {"Income", "tvMasterPaymentCategory", "PaymentCategory", "Category", true, true},
        {"Income", "tvMasterIncomeDate", "IncomeDate", "Date Due/Paid", true, true},
        {"Income", "tvMasterAmountDue", "AmountDue", "", true, true},
        {"Income", "tvMasterAmountPaid", "AmountPaid", "", true, true},
        {"Income", "tvMasterArrears", "Arrears", "Amount Left", true, true},
        {"Income", "tvMasterRunningBalance", "", "Balance Due", true, true},
        {"Income", "tvMasterBalance", "", "Balance", false, false},
        {"Details", "tvMasterReference", "Reference", "", true, true},
        {"Details", "tvMasterIncomeId", "IncomeId", "Inv/Rcpt No", true, true},
        {"Details", "tvMasterPayment", "Payment", "", false, true},
    };
    // Band names are built from the same short word the column table uses, so "Income" there finds
    // "tvMasterBandIncome" below.
    for (const char* band : {"Tenant", "Income", "Details"}) v.AddBand(QString("tvMasterBand") + band, band);
    // Hiding the band is enough to hide CustomString1, which is added to it later and is never
    // hidden itself.
    v.AddBand("tvMasterBandCustom", "Custom").SetVisible(false);
    for (const TCol& c : columns) {
      TGridColumn& column = v.AddColumn(c.Name, c.Field);
      column.SetBand(v.BandByName(QString("tvMasterBand") + c.Band));
      if (*c.Caption) column.SetCaption(c.Caption);
      column.SetVisible(c.Visible);
      column.SetVisibleForCustomization(c.Chooser);
    }
    v.AddColumn("tvMasterCustomString1", "CustomString1").SetBand(v.BandByName("tvMasterBandCustom"));
    v.SetIncSearch(true);
    v.SetDataSource(&Source);
    v.resize(1100, 420);
    return v;
  }

  // The tenant list of the tenant screen, several rows selectable.
  TGridTableView& TenantView() {
    TDataSet& ds = OpenDataSet("sqlTenantList_");
    Source.SetDataSet(&ds);
    View = std::make_unique<TGridTableView>("tvMaster", true);
    TGridTableView& v = *View;
    v.AddBand("tvMasterBandTenant", "Tenant");
    v.AddColumn("tvMasterTenantName", "TenantName").SetCaption("Name");
    v.AddColumn("tvMasterUnit", "Unit");
    // Hidden from the user, but still a column that can be found by its field.
    v.AddColumn("tvMasterTenantId", "TenantId").SetVisible(false);
    v.SetMultiSelect(true);
    v.SetIncSearch(true);
    v.SetDataSource(&Source);
    v.resize(500, 300);
    return v;
  }

  // Works only for columns bound to a field. Those with an empty one, such as the running balance,
  // have to be found with ColumnByName.
  TGridColumn& Col(const std::string& field) {
    TGridColumn* column = View->ColumnByField(field);
    EXPECT_NE(column, nullptr) << field;
    return *column;
  }
  // The model is indexed by the column's current position, so the answer stays right after columns
  // have been moved.
  QVariant Role(int row, const TGridColumn& column, int role) {
    return View->Model().data(View->Model().index(row, View->ColumnPosition(column)), role);
  }
  QString Text(int row, const std::string& field) { return View->DisplayText(row, Col(field)); }
  // The texts of a column down the row list (group rows as "[value]").
  std::vector<QString> Texts(const std::string& field) {
    std::vector<QString> texts;
    for (int r = 0; r < View->RowCount(); ++r)
      texts.push_back(View->IsDataRow(r) ? Text(r, field) : "[" + View->GroupValue(r) + "]");
    return texts;
  }
  // Returns the first data row whose shown text matches and passes over group rows. When there is
  // none it records a failure and returns -1, but the test goes on.
  int RowWith(const std::string& field, const QString& text) {
    for (int r = 0; r < View->RowCount(); ++r)
      if (View->IsDataRow(r) && Text(r, field) == text) return r;
    ADD_FAILURE() << "no row with " << field << " " << text.toStdString();
    return -1;
  }
  // The rectangle of the row's cell in the focused column, or in the first column when none has
  // focus, in the viewport's coordinates.
  QRect RowRect(int row) {
    QTableView& table = View->Table();
    TGridColumn* column = View->FocusedColumn();
    return table.visualRect(View->Model().index(row, column ? View->ColumnPosition(*column) : 0));
  }
  // Scrolls first, because the rectangle is relative to the viewport and a row out of sight would
  // put the click outside it. The click lands in the focused column, so choosing a row does not
  // also change the column.
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    View->Table().scrollTo(View->Model().index(row, 0));
    QTest::mouseClick(View->Table().viewport(), Qt::LeftButton, modifiers, RowRect(row).center());
  }
  // Names come in the order SelectedRows gives, so a comparison with a list checks that order too.
  std::vector<QString> SelectedNames() {
    std::vector<QString> names;
    for (int row : View->SelectedRows()) names.push_back(Text(row, "TenantName"));
    return names;
  }
  // Lets the database work out a total on its own, to compare with what the grid adds up.
  double SqlSum(const std::string& sql) { return Module->QueryFloat(sql); }

  // The view goes first because it reads through Source, then Source lets go of the data set, and
  // only then does the base class tear down. The members' own destructors run after TearDown,
  // which would be too late for this order.
  void TearDown() override {
    View.reset();
    Source.SetDataSet(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  tvds::TDataSource Source;
  std::unique_ptr<TGridTableView> View;
};

TEST_F(GridTest, BandsCaptionsAndHiddenItemsAndTheColumnChooserWithoutTheItemsHiddenFromIt) {
  TGridTableView& v = IncomeView();
  ASSERT_GT(v.RowCount(), 5);
  QTableView& table = v.Table();
  // Captions: given ones, else the field's display label; the columns in band order.
  EXPECT_EQ(Col("Arrears").Caption(), "Amount Left");
  EXPECT_EQ(Col("AmountDue").Caption(),
            tvwidgets::TextToQString(Module->Table("tblIncome_")->FieldByName("AmountDue").DisplayLabel()));
  EXPECT_EQ(v.Model().headerData(v.ColumnPosition(Col("IncomeDate")), Qt::Horizontal).toString(),
            "Date Due/Paid");
  // Only a change of band adds an entry, so a band split in two would be listed twice. The
  // comparison therefore checks both the order and that each band's columns stand together.
  std::vector<QString> bands;
  for (TGridColumn* column : v.ColumnsInOrder())
    if (bands.empty() || bands.back() != column->Band()->Caption())
      bands.push_back(column->Band()->Caption());
  EXPECT_EQ(bands, (std::vector<QString>{"Tenant", "Income", "Details", "Custom"}));
  // Hidden columns and the hidden band's columns are not shown; the others are.
  const struct {
    // The cases cover each reason for not being shown: TenantId, RentAmount and Balance are hidden
    // themselves, CustomString1 only through its band.
    const char* Name;
    bool Shown;
  } shown[] = {{"tvMasterTenant", true},   {"tvMasterTenantId", false},      {"tvMasterRentAmount", false},
               {"tvMasterBalance", false}, {"tvMasterRunningBalance", true}, {"tvMasterCustomString1", false},
               {"tvMasterReference", true}};
  for (const auto& s : shown)
    EXPECT_EQ(!table.isColumnHidden(v.ColumnPosition(*v.ColumnByName(s.Name))), s.Shown) << s.Name;
  // The chooser lists the bands and columns not hidden from it, each ticked while visible.
  tvwidgets::TGridColumnChooser chooser(v);
  // Keyed by the name each item carries as user data, because captions need not be unique between
  // bands and columns: "Tenant" is both.
  std::map<QString, bool> listed;
  for (int i = 0; i < chooser.List().count(); ++i)
    listed[chooser.List().item(i)->data(Qt::UserRole).toString()] =
        chooser.List().item(i)->checkState() == Qt::Checked;
  for (const char* absent : {"tvMasterTenantId", "tvMasterStatus", "tvMasterBalance"})
    EXPECT_EQ(listed.count(absent), 0u) << absent;
  // at throws when the name is missing, so these lines also prove that the item is listed,
  // unticked or not.
  EXPECT_EQ(listed.at("tvMasterRentAmount"), false);
  EXPECT_EQ(listed.at("tvMasterTenant"), true);
  EXPECT_EQ(listed.at("tvMasterBandCustom"), false);
  EXPECT_EQ(listed.at("tvMasterBandDetails"), true);
  // Ticking shows, unticking hides: a column and a band.
  auto tick = [&](const QString& name, bool on) {
    for (int i = 0; i < chooser.List().count(); ++i)
      if (chooser.List().item(i)->data(Qt::UserRole) == name)
        chooser.List().item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  };
  tick("tvMasterRentAmount", true);
  tick("tvMasterUnit", false);
  tick("tvMasterBandDetails", false);
  EXPECT_FALSE(table.isColumnHidden(v.ColumnPosition(Col("RentAmount"))));
  EXPECT_TRUE(table.isColumnHidden(v.ColumnPosition(Col("Unit"))));
  // Reference was not unticked itself; it disappears because its band did.
  EXPECT_TRUE(table.isColumnHidden(v.ColumnPosition(Col("Reference"))));
  EXPECT_FALSE(v.BandByName("tvMasterBandDetails")->Visible());
  chooser.resize(240, 360);
  SaveScreenshot(chooser, "GridColumnChooser");
  tick("tvMasterBandDetails", true);
  SaveScreenshot(v, "GridIncomeBands");
}

TEST_F(GridTest, TheColumnLockStopsMovingAndResizingOfColumnsAndBands) {
  TGridTableView& v = IncomeView();
  // Shown first so that the header is laid out and its section positions can be used for the drag.
  v.show();
  QHeaderView& header = *v.Table().horizontalHeader();
  QWidget* bands = v.findChild<QWidget*>("tvMasterBands");
  ASSERT_NE(bands, nullptr);
  auto bandOrder = [&] {
    std::vector<QString> order;
    for (int b = 0; b < v.BandCount(); ++b) order.push_back(v.Band(b).Caption());
    return order;
  };
  // Drags the "Details" band onto the "Tenant" band's place.
  auto dragDetailsBand = [&] {
    // Reference is the first visible column of its band, so 5 pixels into it is inside the band's
    // heading too. The positions are taken afresh on each call, since a drag that works moves
    // them.
    const int details = header.sectionViewportPosition(v.ColumnPosition(Col("Reference"))) + 5;
    const int tenant = header.sectionViewportPosition(v.ColumnPosition(Col("Tenant"))) + 5;
    // Press and release alone make the drag, with no mouse move between them. The heading strip
    // takes the same x positions as the column header below it.
    QTest::mousePress(bands, Qt::LeftButton, {}, QPoint(details, 5));
    QTest::mouseRelease(bands, Qt::LeftButton, {}, QPoint(tenant, 5));
  };
  // The locked case runs first and must change nothing, so the unlocked one starts from the
  // original order, which its expected list relies on.
  const struct { bool Locked; } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locked ? "locked" : "unlocked");
    v.SetColumnMoving(!c.Locked);
    v.SetColumnSizing(!c.Locked);
    v.SetBandMoving(!c.Locked);
    v.SetBandSizing(!c.Locked);
    EXPECT_EQ(header.sectionsMovable(), !c.Locked);
    for (int s = 0; s < header.count(); ++s)
      EXPECT_EQ(header.sectionResizeMode(s), c.Locked ? QHeaderView::Fixed : QHeaderView::Interactive);
    // Taken after the switches are set, so a difference can only come from the drag.
    const std::vector<QString> before = bandOrder();
    dragDetailsBand();
    if (c.Locked)
      EXPECT_EQ(bandOrder(), before);
    else
      EXPECT_EQ(bandOrder(), (std::vector<QString>{"Details", "Tenant", "Income", "Custom"}));
  }
  // A column moved into another band joins it; the bands stay together.
  v.MoveColumn(Col("Unit"), v.ColumnPosition(Col("AmountDue")));
  // Unit started in Tenant; AmountDue's place lies inside Income, and that decides the new band.
  EXPECT_EQ(Col("Unit").Band()->Caption(), "Income");
  std::vector<TGridBand*> seen;
  for (TGridColumn* column : v.ColumnsInOrder())
    if (seen.empty() || seen.back() != column->Band()) {
      // A band is recorded when the columns change to it, and it must not have been recorded
      // before. Tenant, Income, Tenant would fail at the third step with a count of 1.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), column->Band()), 0)
          << column->objectName().toStdString();
      seen.push_back(column->Band());
    }
  SaveScreenshot(v, "GridIncomeMovedBand");
}

}  // namespace
