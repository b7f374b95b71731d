// The grid on the sample database: the banded income view over tblIncome_ and the tenant view
// over sqlTenantList_, built here as the screens build them: bands, columns and the chooser, the
// column lock, styling through the view model's roles, sorting, grouping, running totals, the
// footer, selection, the incremental search and the grid's levels.

#include "platform/widgets/grid/grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/data_catalogue.h"
#include "dbaccess/query.h"
#include "platform/dataset/dates.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"
#include "platform/widgets/dataset_model.h"
#include "platform/widgets/grid/grid_layout.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"

// Test output shows texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

using tvds::TDataSet;
using tvtest::Dialogs;
using tvtest::SaveScreenshot;
using tvwidgets::TGridBand;
using tvwidgets::TGridCellStyle;
using tvwidgets::TGridColumn;
using tvwidgets::TGridFooterItem;
using tvwidgets::TGridStyle;
using tvwidgets::TGridSummaryKind;
using tvwidgets::TGridTableView;

// The styling and footer callbacks set this colour and the expectations compare against the same
// constant, so a change here moves both sides together.
const QColor Red(255, 0, 0);

// Fixture that owns one data source and at most one view at a time. The helpers below read through
// View, so a test has to build a view first. Each builder replaces View, and a reference to the
// view or columns of an earlier build must not be used after that.
class GridTest : public tvtest::TScreenTest {
 public:
  GridTest() { OpenModule(); }

  // Looks the name up among the module's tables first, then among its queries. The name must
  // belong to one of them: the expectation reports a wrong name but does not leave the function,
  // and the dataset is used right after. The lists are opened before the dataset itself, and a
  // dataset that is already open keeps its state.
  TDataSet& OpenDataSet(const std::string& name) {
    TDataSet* ds = Module->Table(name);
    if (!ds) ds = Module->Query(name);
    EXPECT_NE(ds, nullptr) << name;
    // The lookups read their lists.
    for (const char* list : {"sqlIncomeTenantList_", "sqlPropertyList_", "sqlTenantList_"})
      if (!Module->Query(list)->Active()) Module->Query(list)->Open();
    if (!ds->Active()) ds->Open();
    return *ds;
  }

  // The master view of the income screen: its bands and columns as the screen makes them.
  TGridTableView& IncomeView() {
    // The source is pointed at the dataset before the view exists, and the view gets the source
    // last, once its bands, columns and visibility are in place.
    TDataSet& ds = OpenDataSet("tblIncome_");
    Source.SetDataSet(&ds);
    View = std::make_unique<TGridTableView>("tvMaster", true);
    TGridTableView& v = *View;
    struct TCol {
      const char* Band;
      const char* Name;
      const char* Field;
      const char* Caption;
      bool Visible;
      bool Chooser;
    };
    // An empty Caption leaves the column its default caption, which the first test compares with
    // the field's display label. An empty Field makes an unbound column, as for the running
    // balance, whose text has to come from a callback. Visible and Chooser are independent:
    // RentAmount starts hidden but can be ticked, TenantId is hidden and not offered either.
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
    // Band names are the prefix plus the caption, for example "tvMasterBandIncome". The column
    // loop builds the same name from the Band entry of its row, so the two have to be spelled
    // alike.
    for (const char* band : {"Tenant", "Income", "Details"}) v.AddBand(QString("tvMasterBand") + band, band);
    // This band is hidden while its one column, added after the loop, is left visible. That gives
    // the tests a column that is out of sight purely because of its band.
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
    // Uses the same Source and the same view name as IncomeView, so a test works with one of the
    // two views at a time. TenantId is added as a hidden column, which keeps its value within
    // reach of the view without showing it.
    TDataSet& ds = OpenDataSet("sqlTenantList_");
    Source.SetDataSet(&ds);
    View = std::make_unique<TGridTableView>("tvMaster", true);
    TGridTableView& v = *View;
    v.AddBand("tvMasterBandTenant", "Tenant");
    v.AddColumn("tvMasterTenantName", "TenantName").SetCaption("Name");
    v.AddColumn("tvMasterUnit", "Unit");
    v.AddColumn("tvMasterTenantId", "TenantId").SetVisible(false);
    v.SetMultiSelect(true);
    v.SetIncSearch(true);
    v.SetDataSource(&Source);
    v.resize(500, 300);
    return v;
  }

  // Finds a column by its field, not by its object name. Unbound columns have no field name and
  // are fetched with ColumnByName instead.
  TGridColumn& Col(const std::string& field) {
    TGridColumn* column = View->ColumnByField(field);
    EXPECT_NE(column, nullptr) << field;
    return *column;
  }
  // Asks the model the way Qt's painting does. The column's current position is looked up on each
  // call, so the result stays right after columns or bands have been moved.
  QVariant Role(int row, const TGridColumn& column, int role) {
    return View->Model().data(View->Model().index(row, View->ColumnPosition(column)), role);
  }
  // Gives the text as displayed, which for a date or a lookup differs from the raw value that
  // Value returns.
  QString Text(int row, const std::string& field) { return View->DisplayText(row, Col(field)); }
  // The texts of a column down the row list (group rows as "[value]").
  std::vector<QString> Texts(const std::string& field) {
    std::vector<QString> texts;
    for (int r = 0; r < View->RowCount(); ++r)
      texts.push_back(View->IsDataRow(r) ? Text(r, field) : "[" + View->GroupValue(r) + "]");
    return texts;
  }
  // Group rows are passed over, as they have no cell text of their own. When nothing matches, the
  // failure is recorded without stopping the test and -1 comes back, which is no valid row.
  int RowWith(const std::string& field, const QString& text) {
    for (int r = 0; r < View->RowCount(); ++r)
      if (View->IsDataRow(r) && Text(r, field) == text) return r;
    ADD_FAILURE() << "no row with " << field << " " << text.toStdString();
    return -1;
  }
  // Takes the cell in the focused column, or in model column 0 while no column has the focus, so a
  // click at its centre stays in the column that is already focused. The rectangle is in viewport
  // coordinates and depends on the scroll position.
  QRect RowRect(int row) {
    QTableView& table = View->Table();
    TGridColumn* column = View->FocusedColumn();
    return table.visualRect(View->Model().index(row, column ? View->ColumnPosition(*column) : 0));
  }
  // Scrolls before measuring, because visualRect answers for the current scroll position and a row
  // outside the viewport could not be hit by the click.
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    View->Table().scrollTo(View->Model().index(row, 0));
    QTest::mouseClick(View->Table().viewport(), Qt::LeftButton, modifiers, RowRect(row).center());
  }
  // Keeps the order SelectedRows gives and does not sort, so comparing the result also checks that
  // the selection comes back in view order.
  std::vector<QString> SelectedNames() {
    std::vector<QString> names;
    for (int row : View->SelectedRows()) names.push_back(Text(row, "TenantName"));
    return names;
  }
  // Typed keys; a letter beyond ASCII comes as its text, as a keyboard layout sends it.
  static void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      // keyClick with a char is meant for ASCII. Anything from 0x80 up is sent as a key press that
      // carries the letter in its text with an unknown key code, so the receiver has to read the
      // text and not the key.
      if (c.unicode() < 0x80) {
        QTest::keyClick(widget, static_cast<char>(c.unicode()));
        continue;
      }
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
    }
  }
  // Expected figures are asked of the database directly, so they do not pass through the grid or
  // its model.
  double SqlSum(const std::string& sql) { return Module->QueryFloat(sql); }

  // The view goes first because it is attached to Source. Then Source lets go of the dataset, and
  // the base fixture tears down after both.
  void TearDown() override {
    View.reset();
    Source.SetDataSet(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  tvds::TDataSource Source;
  // Declared after Source so that even plain member destruction, which runs in reverse order, ends
  // the view before the source it uses.
  std::unique_ptr<TGridTableView> View;
};

TEST_F(GridTest, BandsCaptionsAndHiddenItemsAndTheColumnChooserWithoutTheItemsHiddenFromIt) {
  TGridTableView& v = IncomeView();
  // Guards the rest of the test: an empty or nearly empty sample table would make the checks below
  // say little.
  ASSERT_GT(v.RowCount(), 5);
  QTableView& table = v.Table();
  // Captions: given ones, else the field's display label; the columns in band order.
  EXPECT_EQ(Col("Arrears").Caption(), "Amount Left");
  EXPECT_EQ(Col("AmountDue").Caption(),
            tvwidgets::TextToQString(Module->Table("tblIncome_")->FieldByName("AmountDue").DisplayLabel()));
  EXPECT_EQ(v.Model().headerData(v.ColumnPosition(Col("IncomeDate")), Qt::Horizontal).toString(),
            "Date Due/Paid");
  // Notes a band's caption whenever it differs from that of the column before. A band whose
  // columns were split by another would therefore be listed twice and fail the comparison.
  std::vector<QString> bands;
  for (TGridColumn* column : v.ColumnsInOrder())
    if (bands.empty() || bands.back() != column->Band()->Caption())
      bands.push_back(column->Band()->Caption());
  EXPECT_EQ(bands, (std::vector<QString>{"Tenant", "Income", "Details", "Custom"}));
  // Hidden columns and the hidden band's columns are not shown; the others are.
  const struct {
    // TenantId and Balance are hidden themselves, RentAmount is hidden but offered in the chooser,
    // and CustomString1 is visible itself but sits in a hidden band. The table has to hide these
    // four whichever of the two causes applies.
    const char* Name;
    bool Shown;
  } shown[] = {{"tvMasterTenant", true},   {"tvMasterTenantId", false},      {"tvMasterRentAmount", false},
               {"tvMasterBalance", false}, {"tvMasterRunningBalance", true}, {"tvMasterCustomString1", false},
               {"tvMasterReference", true}};
  for (const auto& s : shown)
    EXPECT_EQ(!table.isColumnHidden(v.ColumnPosition(*v.ColumnByName(s.Name))), s.Shown) << s.Name;
  // The chooser lists the bands and columns not hidden from it, each ticked while visible.
  tvwidgets::TGridColumnChooser chooser(v);
  // Chooser items carry the object name of their column or band under Qt::UserRole. The map goes
  // from that name to the tick, and since bands and columns share it, their names must not
  // collide.
  std::map<QString, bool> listed;
  for (int i = 0; i < chooser.List().count(); ++i)
    listed[chooser.List().item(i)->data(Qt::UserRole).toString()] =
        chooser.List().item(i)->checkState() == Qt::Checked;
  for (const char* absent : {"tvMasterTenantId", "tvMasterStatus", "tvMasterBalance"})
    EXPECT_EQ(listed.count(absent), 0u) << absent;
  // at() throws when the name is missing, so these four lines check that the item is listed as
  // well as its tick.
  EXPECT_EQ(listed.at("tvMasterRentAmount"), false);
  EXPECT_EQ(listed.at("tvMasterTenant"), true);
  EXPECT_EQ(listed.at("tvMasterBandCustom"), false);
  EXPECT_EQ(listed.at("tvMasterBandDetails"), true);
  // Ticking shows, unticking hides: a column and a band.
  auto tick = [&](const QString& name, bool on) {
    // Changing the check state is what a user's click on the box does, and the checks that follow
    // rely on the chooser applying it at once, without an OK step.
    for (int i = 0; i < chooser.List().count(); ++i)
      if (chooser.List().item(i)->data(Qt::UserRole) == name)
        chooser.List().item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  };
  tick("tvMasterRentAmount", true);
  tick("tvMasterUnit", false);
  tick("tvMasterBandDetails", false);
  EXPECT_FALSE(table.isColumnHidden(v.ColumnPosition(Col("RentAmount"))));
  EXPECT_TRUE(table.isColumnHidden(v.ColumnPosition(Col("Unit"))));
  // Reference was not unticked itself. It disappears because its band, Details, was.
  EXPECT_TRUE(table.isColumnHidden(v.ColumnPosition(Col("Reference"))));
  EXPECT_FALSE(v.BandByName("tvMasterBandDetails")->Visible());
  chooser.resize(240, 360);
  SaveScreenshot(chooser, "GridColumnChooser");
  tick("tvMasterBandDetails", true);
  SaveScreenshot(v, "GridIncomeBands");
}

TEST_F(GridTest, TheColumnLockStopsMovingAndResizingOfColumnsAndBands) {
  TGridTableView& v = IncomeView();
  v.show();
  QHeaderView& header = *v.Table().horizontalHeader();
  // The band row is a child widget named after the view with "Bands" appended, so renaming the
  // view in IncomeView would break this lookup.
  QWidget* bands = v.findChild<QWidget*>("tvMasterBands");
  ASSERT_NE(bands, nullptr);
  auto bandOrder = [&] {
    std::vector<QString> order;
    for (int b = 0; b < v.BandCount(); ++b) order.push_back(v.Band(b).Caption());
    return order;
  };
  // Drags the "Details" band onto the "Tenant" band's place.
  auto dragDetailsBand = [&] {
    // Reference is the first column of Details and Tenant the first of its band, so their section
    // positions give the left edges of the two bands. Five pixels further in lands inside the band
    // and not on its border.
    const int details = header.sectionViewportPosition(v.ColumnPosition(Col("Reference"))) + 5;
    const int tenant = header.sectionViewportPosition(v.ColumnPosition(Col("Tenant"))) + 5;
    // The drag is a press at one place and a release at another with no move events between, so
    // the band widget has to work out the drop place from the release.
    QTest::mousePress(bands, Qt::LeftButton, {}, QPoint(details, 5));
    QTest::mouseRelease(bands, Qt::LeftButton, {}, QPoint(tenant, 5));
  };
  // The locked pass runs first, while the bands still stand as built. The unlocked drag then turns
  // Tenant, Income, Details, Custom into Details, Tenant, Income, Custom, and the moves after the
  // loop start from that order.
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
    const std::vector<QString> before = bandOrder();
    dragDetailsBand();
    if (c.Locked)
      EXPECT_EQ(bandOrder(), before);
    else
      EXPECT_EQ(bandOrder(), (std::vector<QString>{"Details", "Tenant", "Income", "Custom"}));
  }
  // A column moved into another band joins it; the bands stay together.
  v.MoveColumn(Col("Unit"), v.ColumnPosition(Col("AmountDue")));
  EXPECT_EQ(Col("Unit").Band()->Caption(), "Income");
  // Collects a band at the start of each run of its columns. A band that starts a second run is
  // already in the list, so its count would be 1 and not 0, which means its columns were torn
  // apart.
  std::vector<TGridBand*> seen;
  for (TGridColumn* column : v.ColumnsInOrder())
    if (seen.empty() || seen.back() != column->Band()) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), column->Band()), 0)
          << column->objectName().toStdString();
      seen.push_back(column->Band());
    }
  SaveScreenshot(v, "GridIncomeMovedBand");
}

// The cell drawing of the income list: charges bold, "Amount Left" red in every row, a cancelled
// payment red; odd rows shaded by the shared style.
void IncomeCellDrawing(TGridTableView& view, int row, TGridColumn& column, bool, TGridCellStyle& style) {
  // Payment is read by field name from the row, not from the column being drawn, so the whole row
  // turns bold and a view without a Payment column could use the same test. A null Payment
  // converts to false and is drawn as a charge.
  const QVariant payment = view.Value(row, "Payment");
  if (!payment.toBool()) style.Bold = true;
  if (column.FieldName() == "Arrears") style.TextColor = Red;
  if (payment.toBool() && view.Value(row, "Status").toInt() == 1) style.TextColor = Red;
}

TEST_F(GridTest, StylingCallbacksShowThroughTheModelsRolesAndASelectedRowKeepsTheSelectionColours) {
  TGridTableView& v = IncomeView();
  // The second argument of SetStyles shades the odd rows. The first and the third are left out
  // here; the third is the footer's style, as the footer test shows.
  const TGridStyle alternate{.Color = QColor(192, 220, 192)};
  v.SetStyles(nullptr, &alternate, nullptr);
  v.OnCustomDrawCell = IncomeCellDrawing;
  // The conditional picks which of the two variables takes r, and later rows overwrite earlier
  // ones until both kinds are found. With charges in rows 0 to 2 and a payment in row 3 the result
  // is charge 2 and payment 3, so the two are always neighbours.
  int charge = -1, payment = -1;
  for (int r = 0; r < v.RowCount() && (charge < 0 || payment < 0); ++r)
    (v.Value(r, "Payment").toBool() ? payment : charge) = r;
  ASSERT_GE(charge, 0);
  ASSERT_GE(payment, 0);
  const QPalette palette = v.Table().palette();
  // The colours are read from the Active group of the table's own palette, so the expectation
  // holds under any style or theme the tests run with.
  const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
  const QColor highlightedText = palette.color(QPalette::Active, QPalette::HighlightedText);
  // Selecting the charge puts the callback's bold and red against the selection colours in one
  // row. Bold and the red Arrears text must survive, while cells whose colours the callback leaves
  // alone get the highlight.
  v.SelectRow(charge);
  for (int row : {charge, payment}) {
    SCOPED_TRACE(row == charge ? "charge (selected)" : "payment");
    for (const char* field : {"Tenant", "AmountDue", "Reference"})
      EXPECT_EQ(Role(row, Col(field), Qt::FontRole).value<QFont>().bold(), row == charge) << field;
    EXPECT_EQ(Role(row, Col("Arrears"), Qt::ForegroundRole).value<QBrush>().color(), Red);
  }
  // The selected row keeps the selection colours where the drawing leaves them.
  EXPECT_EQ(Role(charge, Col("Tenant"), Qt::BackgroundRole).value<QBrush>().color(), highlight);
  EXPECT_EQ(Role(charge, Col("Tenant"), Qt::ForegroundRole).value<QBrush>().color(), highlightedText);
  // Unselected rows: the odd ones shaded, the even ones not.
  for (int row : {payment, payment + 1}) {
    // The selected charge row would show the highlight and not the shading, and payment + 1 may
    // lie past the end. Of two neighbouring rows one is odd and one even, so both branches run
    // unless a row is skipped here.
    if (row == charge || row >= v.RowCount()) continue;
    const QVariant background = Role(row, Col("Tenant"), Qt::BackgroundRole);
    if (row % 2 == 1)
      EXPECT_EQ(background.value<QBrush>().color(), alternate.Color);
    else
      EXPECT_FALSE(background.isValid());
  }
  // A drawing that sets the background itself wins over the selection.
  v.OnCustomDrawCell = [](TGridTableView&, int, TGridColumn&, bool selected, TGridCellStyle& style) {
    // Sets the background alone. The text colour is left unset and so still comes from the
    // selection, which the second check below confirms.
    if (selected) style.Color = Red;
  };
  EXPECT_EQ(Role(charge, Col("Tenant"), Qt::BackgroundRole).value<QBrush>().color(), Red);
  EXPECT_EQ(Role(charge, Col("Tenant"), Qt::ForegroundRole).value<QBrush>().color(), highlightedText);
  v.OnCustomDrawCell = IncomeCellDrawing;
  SaveScreenshot(v, "GridIncomeStyling");
}

TEST_F(GridTest, FooterSumsTheRowsShownWithTextAndColourCallbacksAndAnItemSetAfterEachSummary) {
  TGridTableView& v = IncomeView();
  // Passed as the third style, the footer's. The bold check on the item "due" further down shows
  // that it reaches an item without a drawing callback of its own.
  const TGridStyle total{.Bold = true};
  v.SetStyles(nullptr, nullptr, &total);
  // AddFooterItem returns the item's number, which the value, text and style calls take
  // afterwards. The callbacks below capture these numbers, so the items have to be added first.
  const int due =
      v.AddFooterItem({.Column = &Col("AmountDue"), .Kind = TGridSummaryKind::Sum, .Format = "0.00"});
  const int paid =
      v.AddFooterItem({.Column = &Col("AmountPaid"), .Kind = TGridSummaryKind::Sum, .Format = "0.00"});
  // Kind None sums nothing by itself. Its value is set in OnAfterSummary, and its format and
  // drawing callback then apply to that value.
  const int left = v.AddFooterItem(
      {.Column = &Col("Arrears"),
       .Kind = TGridSummaryKind::None,
       .Format = "0.00",
       .OnCustomDraw = [](TGridTableView&, int, TGridCellStyle& style) { style.TextColor = Red; }});
  const int count =
      v.AddFooterItem({.Column = &Col("Reference"),
                       .Kind = TGridSummaryKind::Count,
                       .OnGetText = [](TGridTableView&, int, QString& text) { text = "Due " + text; }});
  int summaries = 0;
  v.OnAfterSummary = [&](TGridTableView& view) {
    ++summaries;
    // FooterSummaryCurrency gives whole ten-thousandths, so the difference is exact integer
    // arithmetic before it is scaled back. With 150 due and 40 paid that is 1500000 - 400000 =
    // 1100000, divided by 10000.0 gives 110.
    view.SetFooterValue(left, static_cast<double>(tvwidgets::FooterSummaryCurrency(view, due) -
                                                  tvwidgets::FooterSummaryCurrency(view, paid)) /
                                  10000.0);
  };
  v.SetFooterVisible(true);
  const double dueSql = SqlSum("select sum(AmountDue) from Income where IsDeleted = false");
  const double paidSql = SqlSum("select sum(AmountPaid) from Income where IsDeleted = false");
  // SQL returns the sum as a double. Scaling by 10000 and rounding to the nearest integer removes
  // the binary fraction error, which plain truncation could turn into a result one unit too low.
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, due), std::llround(dueSql * 10000));
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, paid), std::llround(paidSql * 10000));
  EXPECT_EQ(v.FooterText(due), QString::number(dueSql, 'f', 2));
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, left), std::llround((dueSql - paidSql) * 10000));
  // RowCount can stand for the number of records because nothing is grouped here; group rows would
  // be counted in it too.
  EXPECT_EQ(v.FooterText(count), "Due " + QString::number(v.RowCount()));
  EXPECT_EQ(v.FooterStyle(left).TextColor, Red);
  EXPECT_EQ(v.FooterStyle(due).Bold, true);
  // Not a number reads as 0 (an item of kind none with nothing set).
  v.SetFooterValue(left, QVariant());
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, left), 0);
  // The sums are kept until the data changes; a posted amount is summed again.
  v.FooterValue(due);
  // The summaries are up to date after the call above, so asking for a text now must not run
  // OnAfterSummary again.
  const int kept = summaries;
  v.FooterText(due);
  EXPECT_EQ(summaries, kept);
  TDataSet& ds = *Module->Table("tblIncome_");
  ds.First();
  const int64_t before = ds.FieldByName("AmountDue").AsCurrency();
  ds.Edit();
  // The raw currency value is in ten-thousandths, so 12345 adds 1.2345. The sum of AmountDue and
  // the difference in "left" must both grow by exactly that, as AmountPaid is untouched.
  ds.FieldByName("AmountDue").SetAsCurrency(before + 12345);
  ds.Post();
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, due), std::llround(dueSql * 10000) + 12345);
  // Checks for more runs and not for exactly one more, because editing and posting may each cause
  // a new summary.
  EXPECT_GT(summaries, kept);
  EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, left), std::llround((dueSql - paidSql) * 10000) + 12345);
  v.show();
  // isVisible is true for a child only while its window is shown, which is why the view is shown
  // before the footer widget is checked.
  QWidget* footer = v.findChild<QWidget*>("tvMasterFooter");
  ASSERT_NE(footer, nullptr);
  EXPECT_TRUE(footer->isVisible());
  SaveScreenshot(v, "GridIncomeFooter");
  v.SetFooterVisible(false);
  EXPECT_FALSE(footer->isVisible());
}

// The sums read only the summed fields where they can: a stored and a calculated column agree with
// the dataset's own figures whether the rows were decoded before, sorted by the calculated column,
// or one of them is being edited.
TEST_F(GridTest, FooterSumsOfStoredAndCalculatedColumnsMatchTheDataSetWhateverWasReadBefore) {
  // The reference totals come from walking the records before any view is built, so the grid's own
  // summing has no part in them.
  TDataSet& ds = OpenDataSet("tblIncome_");
  int64_t dueTotal = 0, arrearsTotal = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    dueTotal += ds.FieldByName("AmountDue").AsCurrency();
    arrearsTotal += ds.FieldByName("Arrears").AsCurrency();
  }
  ds.First();
  enum class TBefore { Nothing, DecodeEveryRow, SortByArrears, EditFirstRow };
  const struct {
    const char* Name;
    TBefore Before;
  } cases[] = {{"nothing read", TBefore::Nothing},
               {"every row decoded", TBefore::DecodeEveryRow},
               {"sorted by the calculated column", TBefore::SortByArrears},
               {"a row in edit", TBefore::EditFirstRow}};
  // Every case builds a new view over the same open dataset. That is why the edited row is
  // cancelled at the end of its pass and why changes are held as differences to the totals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGridTableView& v = IncomeView();
    const int arrearsColumn = v.ColumnPosition(Col("Arrears"));
    int64_t dueChange = 0, arrearsChange = 0;
    switch (c.Before) {
      case TBefore::Nothing:
        break;
      case TBefore::DecodeEveryRow:
        // Asking the model for the cell of every row makes the dataset read the rows before the
        // footer sums them. The returned values do not matter.
        for (int r = 0; r < v.RowCount(); ++r) v.Model().data(v.Model().index(r, arrearsColumn));
        break;
      case TBefore::SortByArrears: {
        v.SortBy({{&Col("Arrears"), true}});
        // Nulls (payments) come last when descending.
        std::vector<std::pair<bool, int64_t>> shown;
        // Pairs "has a value" with the amount, since a null reads as an amount too. False sorts
        // below true, so read from the back the list must ascend: (false, 0), (true, -500), (true,
        // 300). Comparing amounts alone would put that null above the negative value.
        for (int r = 0; r < v.RowCount(); ++r)
          shown.emplace_back(v.Value(r, "Arrears").isValid(), v.CurrencyValue(r, "Arrears"));
        EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend()));
        break;
      }
      case TBefore::EditFirstRow: {
        // The change in Arrears is measured from the dataset before and after the edit and not
        // assumed to be 12345, because the field is calculated and its rule belongs to the
        // dataset.
        const int64_t arrears = ds.FieldByName("Arrears").AsCurrency();
        ds.Edit();
        ds.FieldByName("AmountDue").SetAsCurrency(ds.FieldByName("AmountDue").AsCurrency() + 12345);
        dueChange = 12345;
        arrearsChange = ds.FieldByName("Arrears").AsCurrency() - arrears;
        break;
      }
    }
    // The items are added after the preparation, so the first summing happens in the state under
    // test, including the row that is still unposted.
    const int due = v.AddFooterItem({.Column = &Col("AmountDue"), .Kind = TGridSummaryKind::Sum});
    const int arrears = v.AddFooterItem({.Column = &Col("Arrears"), .Kind = TGridSummaryKind::Sum});
    v.SetFooterVisible(true);
    EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, due), dueTotal + dueChange);
    EXPECT_EQ(tvwidgets::FooterSummaryCurrency(v, arrears), arrearsTotal + arrearsChange);
    // Drops the unposted amount, so the shared dataset is back in browse state with its original
    // figures.
    if (ds.State() == tvds::TDataSetState::dsEdit) ds.Cancel();
  }
}

// Is `texts` in order by the 1252 case table (descending when asked)?
bool InOrder(const std::vector<QString>& texts, bool descending) {
  // Compares neighbours on upper-cased 1252 bytes, so "able" and "ABLE" count as equal. Equal
  // neighbours pass in both directions, and a list of none or one is in order.
  for (size_t i = 1; i < texts.size(); ++i) {
    const std::string a = tvds::UpperCase1252(tvwidgets::QStringToText(texts[i - 1]));
    const std::string b = tvds::UpperCase1252(tvwidgets::QStringToText(texts[i]));
    if (descending ? a < b : b < a) return false;
  }
  return true;
}

TEST_F(GridTest, HeaderClicksSortThroughTheViewOrderAndShiftAddsAColumn) {
  TGridTableView& v = IncomeView();
  v.show();
  QHeaderView& header = *v.Table().horizontalHeader();
  // Clicks ten pixels into the section and halfway down. Nearer to the edge Qt's header would take
  // the press as the start of a resize and not as a click.
  auto click = [&](const std::string& field, Qt::KeyboardModifiers modifiers = {}) {
    const int section = v.ColumnPosition(Col(field));
    QTest::mouseClick(header.viewport(), Qt::LeftButton, modifiers,
                      QPoint(header.sectionViewportPosition(section) + 10, header.height() / 2));
  };
  // The first click on a column sorts it ascending and a second one turns it round. The Shift
  // click then adds IncomeDate behind Tenant, which keeps its descending order.
  click("Tenant");
  EXPECT_TRUE(InOrder(Texts("Tenant"), false));
  click("Tenant");
  EXPECT_TRUE(InOrder(Texts("Tenant"), true));
  click("IncomeDate", Qt::ShiftModifier);
  ASSERT_EQ(v.SortedColumns().size(), 2u);
  // Within each tenant the dates ascend.
  for (int r = 1; r < v.RowCount(); ++r)
    if (Text(r, "Tenant") == Text(r - 1, "Tenant")) {
      // Dates are compared as values, not as displayed texts, whose order would depend on the date
      // format.
      EXPECT_LE(v.Value(r - 1, "IncomeDate").toDate(), v.Value(r, "IncomeDate").toDate()) << r;
    }
  // The model bridge holds the same order: the dataset rows behind the view rows.
  for (int r = 0; r < v.RowCount(); ++r) EXPECT_EQ(v.SourceRow(r), r);
  // With sorting switched off the click must leave the two sorted columns as they were.
  v.SetAllowSorting(false);
  click("Property");
  EXPECT_EQ(v.SortedColumns().size(), 2u);
}

TEST_F(GridTest, GroupRowsCountTheirRowsAndRunningBalancesRestartAtEachAndFollowTheViewOrder) {
  // Two tenants of our own: charge 100, payment 40, charge 50; and one charge of 30.
  ASSERT_TRUE(
      Module->ExecSql("insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, "
                      "TenancyStart, CurrentRent, "
                      "RentPeriod) values (9001, 1, 'Able, Ann', 'A', false, true, '2014-01-01', 100, -1)"));
  ASSERT_TRUE(
      Module->ExecSql("insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, "
                      "TenancyStart, CurrentRent, "
                      "RentPeriod) values (9002, 1, 'Baker, Bo', 'B', false, true, '2014-01-01', 30, -1)"));
  // Each text fills Payment, TenantId, AmountDue, AmountPaid and IncomeDate, placed between
  // IsDeleted and the fixed tail of the statement. The order has to match the column list below,
  // as nothing names the values.
  const char* rows[] = {"false, 9001, 100, 0, '2015-01-01'", "true, 9001, 0, 40, '2015-01-05'",
                        "false, 9001, 50, 0, '2015-01-10'", "false, 9002, 30, 0, '2015-01-02'"};
  for (const char* row : rows)
    ASSERT_TRUE(Module->ExecSql(
        std::string("insert into Income (IsDeleted, Payment, TenantId, AmountDue, AmountPaid, IncomeDate, "
                    "PropertyId, ForPeriod, Reference, Category) values (false, ") +
        row + ", 1, '2015-01-01', 'Ref', 'Rent')"));
  TGridTableView& v = IncomeView();
  // Grouping by Tenant from the header's menu: every group row counts its rows as SQL does.
  QMenu& menu = v.HeaderMenu(Col("Tenant"));
  QAction* groupBy = menu.findChild<QAction*>("GroupBy");
  ASSERT_NE(groupBy, nullptr);
  groupBy->trigger();
  ASSERT_EQ(v.GroupedColumns().size(), 1u);
  int groups = 0;
  for (int r = 0; r < v.RowCount(); ++r) {
    if (v.IsDataRow(r)) continue;
    ++groups;
    // A group row is followed by its first record while the group is expanded, so the row below
    // tells which tenant the group stands for.
    ASSERT_TRUE(v.IsDataRow(r + 1));
    const int tenant = v.Value(r + 1, "TenantId").toInt();
    EXPECT_EQ(v.GroupRowCount(r),
              Module->QueryInteger("select count(*) from Income where IsDeleted = false and "
                                   "TenantId = " +
                                   std::to_string(tenant)))
        << v.GroupValue(r).toStdString();
    EXPECT_EQ(v.GroupValue(r), Text(r + 1, "Tenant"));
    EXPECT_TRUE(v.Model().data(v.Model().index(r, 0), tvwidgets::GridGroupRowRole).toBool());
  }
  // Groups are formed on the Tenant lookup but counted here by TenantId, so the check would also
  // fail if two tenants fell into one group or one tenant into two.
  EXPECT_EQ(
      groups,
      Module->OpenTempQuery("select distinct TenantId from Income where IsDeleted = false").RecordCount());

  // The running balance of the tenant tab: AmountDue - AmountPaid summed down each run.
  int amounts = 0;
  // The counter shows how often the amount of a row is asked for, which the checks on caching
  // below depend on. The result is in ten-thousandths, positive for a charge and negative for a
  // payment.
  const int balance = v.AddRunningTotal({.Amount = [&](TGridTableView& view, int row) {
    ++amounts;
    return view.CurrencyValue(row, "AmountDue") - view.CurrencyValue(row, "AmountPaid");
  }});
  TGridColumn& running = *v.ColumnByName("tvMasterRunningBalance");
  // The column is unbound, so this callback supplies its whole text. The total is in
  // ten-thousandths; 600000 divided by 10000.0 is shown as "60".
  running.OnGetDisplayText = [balance](TGridTableView& view, int row) {
    return QString::number(static_cast<double>(view.RunningTotal(balance, row)) / 10000.0);
  };
  // Narrows the dataset to the two tenants inserted above, while the grouping by Tenant set before
  // stays in force.
  Module->Table("tblIncome_")->SetFilterText("IsDeleted = false and TenantId >= 9001");
  Module->Table("tblIncome_")->SetFiltered(true);
  // Ascending, Able runs 100, then 100 - 40 = 60, then 60 + 50 = 110. Descending by date, the same
  // rows give 50, 50 - 40 = 10, 10 + 100 = 110. Baker starts again at 30 both times, so the total
  // follows the view order and restarts at each group, while the groups keep their own order.
  const struct {
    bool Descending;
    std::vector<QString> Balances;
  } cases[] = {{false, {"[Able, Ann]", "100", "60", "110", "[Baker, Bo]", "30"}},
               {true, {"[Able, Ann]", "50", "10", "110", "[Baker, Bo]", "30"}}};
  // The Tenant lookup shows the name with its property and unit.
  auto groupName = [&](int row) { return "[" + v.GroupValue(row).section(" - ", 0, 0) + "]"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Descending ? "descending" : "ascending");
    v.SortBy({{&Col("IncomeDate"), c.Descending}});
    std::vector<QString> shown;
    for (int r = 0; r < v.RowCount(); ++r)
      shown.push_back(v.IsDataRow(r) ? v.DisplayText(r, running) : groupName(r));
    EXPECT_EQ(shown, c.Balances);
    // Computed once for the row list, not once per painted cell.
    amounts = 0;
    // Three passes over the column stand for repeated painting. The totals were worked out when
    // the texts were read above, so no further amount may be asked for.
    for (int pass = 0; pass < 3; ++pass)
      for (int r = 0; r < v.RowCount(); ++r) v.Model().data(v.Model().index(r, v.ColumnPosition(running)));
    EXPECT_EQ(amounts, 0);
  }
  // Asked from the bottom after the order changed, a row's total costs the rows of its run only,
  // and the rows above it are known from then on.
  v.SortBy({{&Col("IncomeDate"), false}});
  // The rows are now 0 Able, 1 to 3 her records, 4 Baker, 5 his record. Row 5 costs one amount.
  // Row 3 needs rows 1 to 3, which makes four in all, and rows 2 and 1 are then answered from what
  // is known.
  amounts = 0;
  EXPECT_EQ(v.DisplayText(5, running), "30");
  EXPECT_EQ(amounts, 1);
  EXPECT_EQ(v.DisplayText(3, running), "110");
  EXPECT_EQ(amounts, 4);
  EXPECT_EQ(v.DisplayText(2, running), "60");
  EXPECT_EQ(v.DisplayText(1, running), "100");
  EXPECT_EQ(amounts, 4);
  // A collapsed group hides its rows; the group row and the sums stay.
  v.SetExpanded(0, false);
  // What remains is the collapsed Able row, the Baker row and Baker's one record. Expanding again
  // gives two group rows and four records, six in all, and ungrouping leaves the four records.
  EXPECT_EQ(Texts("IncomeDate").size(), 3u);
  EXPECT_EQ(v.GroupRowCount(0), 3);
  EXPECT_FALSE(v.Expanded(0));
  v.SetExpanded(0, true);
  EXPECT_EQ(v.RowCount(), 6);
  v.Ungroup(Col("Tenant"));
  EXPECT_EQ(v.RowCount(), 4);
  SaveScreenshot(v, "GridIncomeGroupedBalances");
  v.GroupBy(Col("Tenant"));
  SaveScreenshot(v, "GridIncomeGrouped");
}

TEST_F(GridTest, SelectedRowsComeBackInViewOrderWithCtrlAndShiftAndTheFocusApart) {
  TGridTableView& v = TenantView();
  v.show();
  // Sorting by name fixes which tenant stands in which row, so the names taken from rows 0 to 2
  // below can be compared with row numbers throughout the test.
  v.SortBy({{&Col("TenantName"), false}});
  ASSERT_GE(v.RowCount(), 3);
  int selectionChanges = 0;
  std::vector<int> focused;
  v.OnSelectionChanged = [&](TGridTableView&) { ++selectionChanges; };
  v.OnFocusedRecordChanged = [&](TGridTableView&, int, int row) { focused.push_back(row); };
  const QString a = Text(0, "TenantName"), b = Text(1, "TenantName"), c = Text(2, "TenantName");
  // A plain click selects row 2 alone, and the Ctrl clicks add rows 0 and 1. The selection must
  // come back as 0, 1, 2, while the focus log keeps the order of the clicks: 2, 0, 1.
  ClickRow(2);
  ClickRow(0, Qt::ControlModifier);
  ClickRow(1, Qt::ControlModifier);
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{a, b, c}));
  EXPECT_EQ(v.SelectedRowCount(), 3);
  EXPECT_EQ(v.FocusedRow(), 1);
  EXPECT_EQ(focused, (std::vector<int>{2, 0, 1}));
  EXPECT_GT(selectionChanges, 0);
  // The dataset stands on the focused row.
  TDataSet& ds = *Module->Query("sqlTenantList_");
  EXPECT_EQ(tvwidgets::TextToQString(ds.FieldByName("TenantName").AsString()), b);
  // Ctrl takes one out again; the focus stays apart from the selection.
  ClickRow(0, Qt::ControlModifier);
  EXPECT_EQ(SelectedNames(), (std::vector<QString>{b, c}));
  // Row 0 is now focused without being selected, so code that acts on the selection must not take
  // the focused row for a part of it.
  EXPECT_EQ(v.FocusedRow(), 0);
  EXPECT_FALSE(v.RowSelected(0));
  // Shift selects from the anchor to the row.
  ClickRow(2);
  // The plain click before has reset the selection and made row 2 the anchor, so the Shift click
  // on row 0 selects upwards from 2 to 0.
  ClickRow(0, Qt::ShiftModifier);
  EXPECT_EQ(v.SelectedRows(), (std::vector<int>{0, 1, 2}));
  // From code: the focus moves alone; select all and clear.
  v.SetFocusedRow(1);
  EXPECT_EQ(v.FocusedRow(), 1);
  // SetFocusedRow, unlike a click, leaves the three selected rows selected.
  EXPECT_EQ(v.SelectedRowCount(), 3);
  v.SelectAll();
  EXPECT_EQ(v.SelectedRowCount(), v.RowCount());
  v.ClearSelection();
  EXPECT_EQ(v.SelectedRowCount(), 0);
  // A dataset that moves by itself moves the focus.
  ASSERT_TRUE(ds.Locate("TenantName", tvds::TVariant(tvwidgets::QStringToText(c)), 0));
  EXPECT_EQ(v.FocusedRow(), 2);
  // ... and keeps a selection of several rows as it is (a screen locating each selected row).
  v.ClearSelection();
  v.SelectRow(0);
  v.SelectRow(1);
  ASSERT_TRUE(ds.Locate("TenantName", tvds::TVariant(tvwidgets::QStringToText(a)), 0));
  EXPECT_EQ(v.FocusedRow(), 0);
  EXPECT_EQ(v.SelectedRows(), (std::vector<int>{0, 1}));
  v.ClearSelection();
  // A right click focuses its row, then the view's menu opens.
  QMenu menu;
  menu.addAction("Edit");
  v.SetPopupMenu(&menu);
  int popups = 0;
  // Adds 1 when the focus has already moved to row 1 and 100 otherwise. The expected 1 therefore
  // proves two things at once: the event came a single time, and it came after the focus move.
  v.OnPopupMenu = [&](TGridTableView& view, bool&) { popups += view.FocusedRow() == 1 ? 1 : 100; };
  v.ClearSelection();
  QTest::mouseClick(v.Table().viewport(), Qt::RightButton, {}, RowRect(1).center());
  EXPECT_EQ(popups, 1);
  EXPECT_TRUE(v.RowSelected(1));
  EXPECT_TRUE(menu.isVisible());
  // An open popup takes mouse and keyboard input in Qt, so it is closed before the test goes on
  // with the view.
  menu.hide();
  v.SelectRow(0);
  v.SelectRow(2);
  SaveScreenshot(v, "GridTenantSelection");
}

TEST_F(GridTest, IncrementalSearchFindsAPrefixInAnyCaseAndEnterReachesTheKeyPressEvent) {
  // A name whose first letter has its case pair in the 1252 table only.
  ASSERT_TRUE(Module->ExecSql(
      "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
      "CurrentRent, "
      "RentPeriod) values (9001, 1, '\xC9mile, Zola', 'E', false, true, '2014-01-01', 100, -1)"));
  // Built after the insert, so that the new tenant is there when the view reads its list. The name
  // is given to SQL as 1252 bytes, in which \xC9 is the capital E with acute, and the escape ends
  // before the "m" because that is no hex digit.
  TGridTableView& v = TenantView();
  v.show();
  std::vector<int> keys;
  // Leaves the bool argument untouched, so the view goes on to handle the key as it would without
  // the callback.
  v.OnKeyPress = [&](TGridTableView&, QKeyEvent& event, bool&) { keys.push_back(event.key()); };
  // The search works in the focused column and moves the focused row, so both are set first, with
  // the sort by name fixing what row 0 is.
  v.SortBy({{&Col("TenantName"), false}});
  v.SetFocusedColumn(Col("TenantName"));
  v.SetFocusedRow(0);
  QWidget* table = &v.Table();
  const int emile = RowWith("TenantName", QString::fromUtf8("Émile, Zola"));
  // The two letters are typed in the opposite case to the stored name. The row is found all the
  // same, and SearchText keeps the letters as they were typed.
  Type(table, QString::fromUtf8("éM"));
  EXPECT_EQ(v.FocusedRow(), emile);
  EXPECT_EQ(v.SearchText(), QString::fromUtf8("éM"));
  // A letter no row goes on with is not taken.
  Type(table, "q");
  EXPECT_EQ(v.SearchText(), QString::fromUtf8("éM"));
  EXPECT_EQ(v.FocusedRow(), emile);
  QTest::keyClick(table, Qt::Key_Backspace);
  EXPECT_EQ(v.SearchText(), QString::fromUtf8("é"));
  // Enter is the screen's: it reaches the key-press event, and the search goes on.
  keys.clear();
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Return}));
  EXPECT_EQ(v.SearchText(), QString::fromUtf8("é"));
  EXPECT_EQ(v.FocusedRow(), emile);
  QTest::keyClick(table, Qt::Key_Escape);
  EXPECT_TRUE(v.SearchText().isEmpty());
  // Another prefix from the top, typed in the other case; a focus move ends the search.
  const QString first = Text(0, "TenantName");
  // The focus is put below the row to be found, so the search has to reach a match above the
  // focused row and not just look downwards.
  v.SetFocusedRow(1);
  Type(table, first.left(3).toLower());
  EXPECT_EQ(Text(v.FocusedRow(), "TenantName"), first);
  // After Down the search text is gone and the dataset stands on the newly focused row, so the key
  // was handled as ordinary navigation.
  QTest::keyClick(table, Qt::Key_Down);
  EXPECT_TRUE(v.SearchText().isEmpty());
  EXPECT_EQ(tvwidgets::TextToQString(Module->Query("sqlTenantList_")->FieldByName("TenantName").AsString()),
            Text(v.FocusedRow(), "TenantName"));
}

TEST_F(GridTest, AGridShowsOneVisibleLevelWithItsTabAndTellsWhenTheActiveLevelChanges) {
  tvwidgets::TGrid grid("GridChild");
  auto* photos = new QWidget;
  auto* logs = new QWidget;
  auto* tenants = new QWidget;
  tvwidgets::TGridLevel& lvPhotos = grid.AddLevel("lvPhotos", "Photos", *photos);
  tvwidgets::TGridLevel& lvLogs = grid.AddLevel("lvLogs", "Logs", *logs);
  grid.AddLevel("lvTenants", "Tenants", *tenants);
  std::vector<QString> changes;
  // The callback may be given no level, which is logged as "none". It is attached after the levels
  // were added, so the first activation does not appear in the log.
  grid.OnActiveTabChanged = [&](tvwidgets::TGrid&, tvwidgets::TGridLevel* level) {
    changes.push_back(level ? level->objectName() : "none");
  };
  auto tabs = [&] {
    std::vector<QString> texts;
    for (int t = 0; t < grid.Tabs().count(); ++t) texts.push_back(grid.Tabs().tabText(t));
    return texts;
  };
  EXPECT_EQ(tabs(), (std::vector<QString>{"Photos", "Logs", "Tenants"}));
  EXPECT_EQ(grid.ActiveLevel(), &lvPhotos);
  grid.show();
  // Tab 1 is "Logs". The grid has to be shown first, as the checks on the two pages use isVisible,
  // which is false for a child of a hidden window.
  QTest::mouseClick(&grid.Tabs(), Qt::LeftButton, {}, grid.Tabs().tabRect(1).center());
  EXPECT_EQ(grid.ActiveLevel(), &lvLogs);
  EXPECT_TRUE(logs->isVisible());
  EXPECT_FALSE(photos->isVisible());
  // Hiding the active level shows the first visible one; a hidden level cannot be activated.
  lvLogs.SetVisible(false);
  EXPECT_EQ(tabs(), (std::vector<QString>{"Photos", "Tenants"}));
  EXPECT_EQ(grid.ActiveLevel(), &lvPhotos);
  grid.SetActiveLevel(lvLogs);
  EXPECT_EQ(grid.ActiveLevel(), &lvPhotos);
  grid.SetActiveLevel(*grid.LevelByName("lvTenants"));
  // Holds three entries: the click on Logs, the fall back to Photos when Logs was hidden, and the
  // switch to Tenants. The refused attempt to activate the hidden level leaves no entry.
  EXPECT_EQ(changes, (std::vector<QString>{"lvLogs", "lvPhotos", "lvTenants"}));
  // A level put in front shows its tab first.
  grid.InsertLevel(0, "lvDetails", "Details", *new QWidget);
  EXPECT_EQ(tabs(), (std::vector<QString>{"Details", "Photos", "Tenants"}));
  // The inserted level shifts the others by one place. The active level is still Tenants, so it is
  // held as a level and not as a tab number.
  EXPECT_EQ(grid.ActiveLevel(), grid.LevelByName("lvTenants"));
  grid.resize(400, 200);
  SaveScreenshot(grid, "GridLevels");
}

TEST_F(GridTest, AColumnFilterHidesTheRowsThatDoNotMatchAndLeavesTheScreensFilterTextAlone) {
  using TMode = TGridTableView::TFilterMode;
  // Both modes go through the same steps with the same expected rows; they differ in where the
  // rows are dropped, in the view or in the dataset.
  for (const TMode mode : {TMode::View, TMode::DataSet}) {
    SCOPED_TRACE(mode == TMode::View ? "in the view" : "by the dataset");
    TGridTableView& v = IncomeView();
    v.SetFilterMode(mode);
    v.show();
    TDataSet& ds = *Module->Table("tblIncome_");
    // Plays the part of a filter the screen has set itself. The column filters must add to it
    // without changing what Filter and Filtered report.
    ds.SetFilterText("IsDeleted = false and AmountDue > 0");
    ds.SetFiltered(true);
    const std::string screenFilter = ds.Filter();
    const int all = v.RowCount();
    int before = 0;
    v.OnFilterBeforeChange = [&](TGridTableView&) { ++before; };
    // A value from the column's drop-down.
    const std::vector<QString> references = v.FilterValues(Col("Reference"));
    // With two different references at hand, choosing one must hide some rows, which the
    // comparison with the unfiltered count relies on.
    ASSERT_GE(references.size(), 2u);
    QMenu& menu = v.FilterMenu(Col("Reference"));
    QAction* item = nullptr;
    for (QAction* action : menu.actions())
      if (action->text() == references[0]) item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    const std::string reference = tvwidgets::QStringToText(references[0]);
    // Repeats the screen's condition together with the chosen reference, so the expected count
    // comes from the database in both modes.
    const int expected = Module->QueryInteger(
        "select count(*) from Income where IsDeleted = false and AmountDue > 0 and Reference = '" +
        reference + "'");
    EXPECT_EQ(v.RowCount(), expected);
    EXPECT_LT(v.RowCount(), all);
    for (int r = 0; r < v.RowCount(); ++r) ASSERT_EQ(Text(r, "Reference"), references[0]);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(ds.Filter(), screenFilter);
    EXPECT_TRUE(ds.Filtered());
    if (mode == TMode::DataSet) {
      // In this mode the dataset itself shows fewer records, even though its Filter text is still
      // the screen's alone.
      EXPECT_EQ(ds.RecordCount(), expected);
    }
    // A date column and the blanks join; the text is the engine's, dates as yyyy-mm-dd.
    const QString date = Text(0, "IncomeDate");
    // The date is given as the displayed text, yet the filter text carries it as yyyy-mm-dd.
    // Values and blanks of one column are joined by "or" in brackets, and different columns by
    // "and", so the Reference filter set before still applies.
    v.SetColumnFilter(Col("IncomeDate"), {.Values = {date}, .Blanks = true});
    const QString iso = v.Value(0, "IncomeDate").toDate().toString("yyyy-MM-dd");
    EXPECT_EQ(v.FilterText(),
              "Reference = '" + references[0] + "' and (IncomeDate = '" + iso + "' or IncomeDate is null)");
    for (int r = 0; r < v.RowCount(); ++r) ASSERT_EQ(Text(r, "IncomeDate"), date);
    QLabel* shown = v.findChild<QLabel*>("tvMasterFilterText");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), v.FilterText());
    SaveScreenshot(v, mode == TMode::View ? "GridIncomeFilter" : "GridIncomeDataSetFilter");
    // The panel's button clears it; the screen's filter is as it was.
    QTest::mouseClick(v.findChild<QWidget*>("tvMasterFilterClear"), Qt::LeftButton);
    // The clear button drops the filters of both columns together, so the count is that of the
    // screen's filter again.
    EXPECT_FALSE(v.FilterActive());
    EXPECT_EQ(v.RowCount(), all);
    EXPECT_EQ(ds.Filter(), screenFilter);
    EXPECT_TRUE(ds.Filtered());
    // The unbound column and a column that forbids it take no filter.
    Col("Reference").SetAllowFiltering(false);
    // Neither call reports anything: a request for a column that takes no filter is ignored, and
    // the view stays unfiltered.
    v.SetColumnFilter(Col("Reference"), {.Values = {references[0]}});
    v.SetColumnFilter(*v.ColumnByName("tvMasterRunningBalance"), {.Values = {"1"}});
    EXPECT_FALSE(v.FilterActive());
    // Switching the dataset's filter off keeps this pass from affecting the next. The view is
    // dropped here because its callback refers to "before", which ends with the pass.
    ds.SetFiltered(false);
    View.reset();
  }
}

TEST_F(GridTest, InGridModeTheViewOffersNoSortingGroupingOrFooterOfItsOwn) {
  TGridTableView& v = IncomeView();
  // A footer, a sort and a grouping are set up before grid mode is switched on, so the checks
  // cover the removal of existing ones as well as the refusal of new ones.
  const int due = v.AddFooterItem({.Column = &Col("AmountDue"), .Kind = TGridSummaryKind::Sum});
  v.SetFooterVisible(true);
  v.SortBy({{&Col("Tenant"), false}});
  v.GroupBy(Col("Property"));
  v.show();
  v.SetGridMode(true);
  EXPECT_TRUE(v.SourceModel().GridMode());
  EXPECT_TRUE(v.SortedColumns().empty());
  EXPECT_TRUE(v.GroupedColumns().empty());
  // Calls the header's handler directly, and GroupBy after it. Both have to leave the lists empty
  // while grid mode is on.
  v.HeaderClicked(Col("Tenant"), false);
  v.GroupBy(Col("Tenant"));
  EXPECT_TRUE(v.SortedColumns().empty());
  EXPECT_TRUE(v.GroupedColumns().empty());
  EXPECT_FALSE(v.findChild<QWidget*>("tvMasterFooter")->isVisible());
  EXPECT_FALSE(v.FooterValue(due).isValid());
  // The rows are the dataset's, in its order.
  TDataSet& ds = *Module->Table("tblIncome_");
  ds.First();
  EXPECT_EQ(v.Value(0, "IncomeId").toInt(), ds.FieldByName("IncomeId").AsInteger());
  v.SetGridMode(false);
  // The footer was asked for before grid mode and is not asked for again, so the wish to show it
  // must outlast the mode.
  EXPECT_TRUE(v.findChild<QWidget*>("tvMasterFooter")->isVisible());
  EXPECT_TRUE(v.FooterValue(due).isValid());
}

// What a layout holds of a view, as text to compare.
std::string LayoutOf(TGridTableView& v) {
  // Writes one line for each band, column, sort and group in the view's current order, so a
  // changed order shows up as a different text. A filter counts by its number of values and not by
  // the values, and footer items are left out because restoring does not touch them.
  std::string text;
  for (int b = 0; b < v.BandCount(); ++b)
    text += "band " + v.Band(b).objectName().toStdString() + (v.Band(b).Visible() ? "" : " hidden") + "\n";
  for (TGridColumn* column : v.ColumnsInOrder()) {
    text += column->objectName().toStdString() + " " + std::to_string(column->Width()) +
            (column->Visible() ? "" : " hidden") + " " + column->Band()->objectName().toStdString();
    if (const auto* filter = v.ColumnFilter(*column))
      text += " filter " + std::to_string(filter->Values.size()) + (filter->Blanks ? "+blanks" : "");
    text += "\n";
  }
  for (const auto& item : v.SortedColumns())
    text += "sort " + item.Column->objectName().toStdString() + (item.Descending ? " desc" : "") + "\n";
  for (TGridColumn* column : v.GroupedColumns()) text += "group " + column->objectName().toStdString() + "\n";
  return text;
}

TEST_F(GridTest, ALayoutStoredChangedAndRestoredComesBackAsStoredButForTheSummaries) {
  using TChange = std::function<void(GridTest&, TGridTableView&)>;
  // Change makes the layout that is stored, and Undo takes the view away from it again. Undo need
  // not bring back the original look; it has to end in a layout different from the stored one, or
  // restoring would have nothing to prove.
  const struct {
    const char* Name;
    TChange Change, Undo;
  } cases[] = {
      {"order", [](GridTest& t, TGridTableView& v) { v.MoveColumn(t.Col("Property"), 0); },
       [](GridTest& t, TGridTableView& v) { v.MoveColumn(t.Col("Property"), 1); }},
      {"width", [](GridTest& t, TGridTableView&) { t.Col("Tenant").SetWidth(222); },
       [](GridTest& t, TGridTableView&) { t.Col("Tenant").SetWidth(100); }},
      {"visibility", [](GridTest& t, TGridTableView&) { t.Col("Unit").SetVisible(false); },
       [](GridTest& t, TGridTableView&) { t.Col("Unit").SetVisible(true); }},
      {"band",
       [](GridTest& t, TGridTableView& v) { t.Col("Reference").SetBand(v.BandByName("tvMasterBandIncome")); },
       [](GridTest& t, TGridTableView& v) {
         t.Col("Reference").SetBand(v.BandByName("tvMasterBandDetails"));
       }},
      {"band order",
       [](GridTest&, TGridTableView& v) {
         // Two changes at once: Details moves to the front and Tenant is hidden. Band places count
         // from 0, so the undo puts Details back at 2, behind Tenant and Income.
         v.MoveBand(*v.BandByName("tvMasterBandDetails"), 0);
         v.BandByName("tvMasterBandTenant")->SetVisible(false);
       },
       [](GridTest&, TGridTableView& v) {
         v.MoveBand(*v.BandByName("tvMasterBandDetails"), 2);
         v.BandByName("tvMasterBandTenant")->SetVisible(true);
       }},
      {"sorting",
       [](GridTest& t, TGridTableView& v) {
         v.SortBy({{&t.Col("Tenant"), true}, {&t.Col("IncomeDate")}});
       },
       [](GridTest&, TGridTableView& v) { v.SortBy({}); }},
      {"grouping", [](GridTest& t, TGridTableView& v) { v.GroupBy(t.Col("Property")); },
       [](GridTest& t, TGridTableView& v) { v.Ungroup(t.Col("Property")); }},
      {"column filter",
       [](GridTest& t, TGridTableView& v) {
         // The value is picked from what the column offers, so the case does not depend on a
         // certain reference in the sample data. The blanks flag is set as well, so that both
         // parts of a filter have to survive.
         v.SetColumnFilter(t.Col("Reference"),
                           {.Values = {v.FilterValues(t.Col("Reference")).at(0)}, .Blanks = true});
       },
       [](GridTest&, TGridTableView& v) { v.ClearFilter(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh view for each case keeps the change of one from leaking into the next, and the name
    // below gives each its own place in the ini file.
    View.reset();
    TGridTableView& v = IncomeView();
    const std::string name = std::string("TFormIncome_tvMaster_") + c.Name;
    c.Change(*this, v);
    const std::string stored = LayoutOf(v);
    // Taken with the change in force. A restored filter or grouping has to act on the rows and not
    // merely be listed, or the count at the end would differ.
    const int rows = v.RowCount();
    tvwidgets::StoreGridLayout(*Ini, v, name);
    c.Undo(*this, v);
    // Stops the case if Undo had no effect, since the comparison after restoring would then pass
    // without anything having been restored.
    ASSERT_NE(LayoutOf(v), stored);
    tvwidgets::RestoreGridLayout(*Ini, v, name);
    EXPECT_EQ(LayoutOf(v), stored);
    EXPECT_EQ(v.RowCount(), rows);
  }
  // The summaries stay as the view has them; two names never mix.
  TGridTableView& v = IncomeView();
  v.AddFooterItem({.Column = &Col("AmountDue"), .Kind = TGridSummaryKind::Sum});
  Col("Tenant").SetWidth(150);
  tvwidgets::StoreGridLayout(*Ini, v, "A");
  Col("Tenant").SetWidth(160);
  // Layout A was stored with a sum and B with a count. The view is then set to None, and it must
  // still say None after A is restored, while the width goes from 160 back to 150.
  v.FooterItem(0).Kind = TGridSummaryKind::Count;
  tvwidgets::StoreGridLayout(*Ini, v, "B");
  v.FooterItem(0).Kind = TGridSummaryKind::None;
  tvwidgets::RestoreGridLayout(*Ini, v, "A");
  EXPECT_EQ(Col("Tenant").Width(), 150);
  EXPECT_EQ(v.FooterItem(0).Kind, TGridSummaryKind::None);
  // The summary is written to the file all the same, under the name of its column and its kind,
  // although restoring leaves the view's own in place.
  EXPECT_EQ(Ini->ReadString("A", "Summary0", ""), "tvMasterAmountDue,sum,");
  tvwidgets::RestoreGridLayout(*Ini, v, "B");
  EXPECT_EQ(Col("Tenant").Width(), 160);
}

TEST_F(GridTest, RestoringCreatesAStoredColumnTheViewLacksAndSkipsWhatIsDamaged) {
  TGridTableView& v = IncomeView();
  TGridColumn& notes = v.AddColumn("tvMasterNotes", "Notes");
  notes.SetBand(v.BandByName("tvMasterBandDetails"));
  notes.SetWidth(180);
  tvwidgets::StoreGridLayout(*Ini, v, "Made");
  const std::string stored = LayoutOf(v);
  // Ends the first view together with its Notes column, so v and notes must not be used from here
  // on. The new view knows nothing of Notes and has to learn of it from the stored layout.
  View.reset();
  TGridTableView& fresh = IncomeView();
  ASSERT_EQ(fresh.ColumnByName("tvMasterNotes"), nullptr);
  tvwidgets::RestoreGridLayout(*Ini, fresh, "Made");
  ASSERT_NE(fresh.ColumnByName("tvMasterNotes"), nullptr);
  // The stored layout has to hold the field of a column as well, as a column created from it could
  // not otherwise be bound.
  EXPECT_EQ(fresh.ColumnByName("tvMasterNotes")->FieldName(), "Notes");
  EXPECT_EQ(LayoutOf(fresh), stored);

  // Damaged values: each is skipped and the view keeps its own; the rest is taken.
  const std::string design = LayoutOf(fresh);
  // Entries for the view as a whole stand under the layout's name, and those of a column under the
  // name, a slash and the column. Sound entries are mixed in, Visible for Unit and the second sort
  // item, to show that a damaged neighbour does not cause them to be dropped.
  const struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } damage[] = {{"Bad/tvMasterTenant", "Width", "wide"},
                {"Bad/tvMasterTenant", "Position", "1x"},
                {"Bad/tvMasterUnit", "Visible", "0"},
                {"Bad/tvMasterNope", "Field", "NoSuchField"},
                {"Bad/tvMasterNope", "Width", "50"},
                {"Bad/tvMasterReference", "FilterCount", "many"},
                {"Bad/tvMasterProperty", "Band", "tvMasterBandNope"},
                {"Bad", "Sort", "tvMasterNope:asc,tvMasterTenant:desc"},
                {"Bad", "Group", ",,tvMasterNope"}};
  for (const auto& d : damage) Ini->WriteString(d.Section, d.Key, d.Value);
  tvwidgets::RestoreGridLayout(*Ini, fresh, "Bad");
  // "wide" is no number, so the width stays 100, while the sound entry for Unit is applied and
  // hides it.
  EXPECT_EQ(Col("Tenant").Width(), 100);
  EXPECT_FALSE(Col("Unit").Visible());
  // The layout describes this column, but its field does not exist in the dataset, so no column is
  // created for it even though its width is a valid number.
  EXPECT_EQ(fresh.ColumnByName("tvMasterNope"), nullptr);
  EXPECT_EQ(fresh.ColumnFilter(Col("Reference")), nullptr);
  EXPECT_EQ(Col("Property").Band()->objectName(), "tvMasterBandTenant");
  // Of the two sort items the one for an unknown column is dropped, and the one for Tenant stays
  // with its descending order. The group list holds nothing but blanks and an unknown name, so no
  // grouping results.
  ASSERT_EQ(fresh.SortedColumns().size(), 1u);
  EXPECT_TRUE(fresh.SortedColumns()[0].Descending);
  EXPECT_TRUE(fresh.GroupedColumns().empty());
  // A name with nothing stored changes nothing.
  Col("Unit").SetVisible(true);
  // Together with showing Unit again this reverses the two entries that were accepted from the
  // damaged layout, so the view must equal the text taken before the damage.
  fresh.SortBy({});
  tvwidgets::RestoreGridLayout(*Ini, fresh, "Nothing");
  EXPECT_EQ(LayoutOf(fresh), design);
}

// Adds a live query of its own to the fixture, for tests that edit, append and post through the
// grid. The helpers need View to be set, and each test builds its own view over the query.
class GridEditTest : public GridTest {
 public:
  // A live query of the test's own on the primary database.
  TDataSet& Live(const std::string& sql) {
    // Uses the module's primary database, so the SQL checks made through Module see what the grid
    // has posted. The request for a live result is made before Open, and the source is attached
    // once the query is open.
    Query.SetDatabaseName(Module->DbPrimary().DatabaseName());
    Query.SetSQL(sql);
    Query.SetRequestLive(true);
    Query.Open();
    Source.SetDataSet(&Query);
    return Query;
  }
  // The view and the source let go of the query before it is closed, and the query is closed
  // before the base fixtures tear down. The base repeats the first two steps, which by then have
  // nothing left to release.
  void TearDown() override {
    View.reset();
    Source.SetDataSet(nullptr);
    Query.Close();
    GridTest::TearDown();
  }
  // Types into the focused cell through its editor and ends it with Enter.
  void TypeIntoCell(const QString& text) {
    // The editor does not exist until a key reaches the table, so the first character is sent
    // there to open it and the rest goes to the editor. The text must not be empty, and a cell has
    // to be focused. An assertion here leaves this helper, not the test that called it.
    QTest::keyClicks(&View->Table(), text.left(1));
    QWidget* editor = Editor();
    ASSERT_NE(editor, nullptr) << "no cell editor opened";
    QTest::keyClicks(editor, text.mid(1));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits and closes the editor from the event loop.
    EXPECT_TRUE(tvtest::WaitFor([&] { return Editor() == nullptr; }));
  }
  // Qt puts cell editors under the table's viewport and deletes a closed one later, from the event
  // loop. Checking for visibility skips such a leftover. The pointer is good only while the editor
  // is open, so callers ask again each time.
  QWidget* Editor() const {
    for (QLineEdit* edit : View->Table().viewport()->findChildren<QLineEdit*>())
      if (edit->isVisible()) return edit;
    return nullptr;
  }

  // As a member of the derived class this is destroyed before Source and View of the base, which
  // is why TearDown has to detach them first.
  dezivadb::TDEZIVAQuery Query;
};

TEST_F(GridEditTest, AnOwnerAppendedWithoutANameIsRefusedAndStaysInEditAndWithANameIsStored) {
  TDataSet& ds = Live("select * from Owner where OwnerId > -1");
  ds.OnNewRecord = [](TDataSet& d) { d.FieldByName("Active").SetAsBoolean(true); };
  // Raising an error here stops the post, so the record stays in insert state. The refusals
  // further down rest on this.
  ds.BeforePost = [](TDataSet& d) {
    if (d.FieldByName("OwnerName").AsString().empty()) tvds::DatabaseError("Name must be entered");
  };
  View = std::make_unique<TGridTableView>("tvItem", true);
  TGridTableView& v = *View;
  v.AddBand("tvItemBandOwner", "Owner");
  v.AddColumn("tvItemOwnerName", "OwnerName").SetCaption("Name");
  v.AddColumn("tvItemAddress", "Address");
  v.AddColumn("tvItemActive", "Active");
  v.AddBand("tvItemBandPhones", "Phones");
  for (const char* phone : {"HomePhone", "MobilePhone", "WorkPhone"})
    v.AddColumn(QString("tvItem") + phone, phone);
  v.AddColumn("tvItemOwnerId", "OwnerId").SetVisible(false);
  v.SetEditable(true);
  v.SetAllowAppend(true);
  v.SetRowHeight(60, true);
  v.SetDataSource(&Source);
  v.resize(800, 400);
  v.show();
  // The number of rows before appending is also the index of the first appended row, since rows
  // count from 0.
  const int owners = v.RowCount();
  // One owner from an action's insert, then Down on the last row appends another; the focus
  // goes to the new row each time.
  v.AppendRow();
  ASSERT_EQ(v.RowCount(), owners + 1);
  EXPECT_EQ(v.FocusedRow(), owners);
  v.SetFocusedColumn(Col("OwnerName"));
  TypeIntoCell("First Owner");
  // Enter in the editor has posted the record, as it already has a name. The row is stored before
  // Down is pressed, so the key finds no edit left open.
  ASSERT_EQ(ds.State(), tvds::TDataSetState::dsBrowse);
  QTest::keyClick(&v.Table(), Qt::Key_Down);
  ASSERT_EQ(ds.State(), tvds::TDataSetState::dsInsert);
  ASSERT_EQ(v.RowCount(), owners + 2);
  EXPECT_EQ(v.FocusedRow(), owners + 1);
  // The phone is filled in first on purpose, so the owner's name is still empty when Enter tries
  // to post.
  v.SetFocusedColumn(Col("HomePhone"));
  // Enter in the editor posts: refused, the row stays in edit with what was typed.
  Dialogs().ExpectError("Name must be entered");
  // The expected error is announced before the typing because it appears while the key is being
  // handled.
  TypeIntoCell("0123 456");
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsInsert);
  EXPECT_EQ(Text(v.FocusedRow(), "HomePhone"), "0123 456");
  // Leaving the row is refused too; the focus comes back to it.
  Dialogs().ExpectError("Name must be entered");
  ClickRow(0);
  // The focus may return to the refused row later, from the event loop, so the test waits for it
  // and does not check at once.
  EXPECT_TRUE(tvtest::WaitFor([&] { return v.FocusedRow() == owners + 1; }));
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsInsert);
  SaveScreenshot(v, "GridOwnersRefused");
  // With a name it is stored.
  v.SetFocusedColumn(Col("OwnerName"));
  TypeIntoCell("Zed Owner");
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsBrowse);
  // Asks for name and phone in the same record. The phone was typed before the two refusals, so
  // this also proves that they did not lose it, and Active shows that OnNewRecord took part.
  EXPECT_EQ(
      Module->QueryInteger(
          "select count(*) from Owner where OwnerName = 'Zed Owner' and HomePhone = '0123 456' and Active"),
      1);
  // Escape cancels an edit; a view that is not editable takes nothing.
  v.SetFocusedRow(0);
  const QString first = Text(0, "OwnerName");
  QTest::keyClicks(&v.Table(), "X");
  ASSERT_NE(Editor(), nullptr);
  QTest::keyClick(Editor(), Qt::Key_Escape);
  EXPECT_TRUE(tvtest::WaitFor([&] { return Editor() == nullptr; }));
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsBrowse);
  EXPECT_EQ(Text(0, "OwnerName"), first);
  v.SetEditable(false);
  // Beyond the table no longer opening an editor, the model itself must refuse: the cell is not
  // flagged as editable, and setData returns false when called directly.
  EXPECT_FALSE(v.Model().flags(v.Model().index(0, v.ColumnPosition(Col("OwnerName")))) & Qt::ItemIsEditable);
  EXPECT_FALSE(v.Model().setData(v.Model().index(0, v.ColumnPosition(Col("OwnerName"))), "Y", Qt::EditRole));
}

TEST_F(GridEditTest, ALogTypedIntoTheNewItemRowIsInsertedAndPosted) {
  TDataSet& ds = Live("select * from Logs where (ParentType = 1) and (ParentId = 1)");
  // Fills in the fields the query selects on, so the new log belongs to the parent the list shows.
  // The user types the text alone, and the view has no columns for these two fields.
  ds.OnNewRecord = [](TDataSet& d) {
    d.FieldByName("ParentType").SetAsInteger(1);
    d.FieldByName("ParentId").SetAsInteger(1);
    d.FieldByName("LogTime").SetAsDateTime(tvds::EncodeDate(2015, 2, 20));
  };
  View = std::make_unique<TGridTableView>("tvLogs", false);
  TGridTableView& v = *View;
  v.AddColumn("tvLogsLogTime", "LogTime");
  v.AddColumn("tvLogsCategory", "Category");
  v.AddColumn("tvLogsLog", "Log");
  v.SetEditable(true);
  v.SetNewItemRow(true);
  v.SetDataSource(&Source);
  v.resize(600, 300);
  v.show();
  // Counted in the database before anything is typed. The view shows one row more than this,
  // because the new-item row on top is counted in RowCount.
  const int logs =
      Module->QueryInteger("select count(*) from Logs where (ParentType = 1) and (ParentId = 1)");
  ASSERT_EQ(v.RowKind(0), TGridTableView::TRowKind::NewItem);
  EXPECT_EQ(v.RowCount(), logs + 1);
  v.SetFocusedColumn(Col("Log"));
  v.SetFocusedRow(0);
  // Typing into the new-item row starts an insert, and the closing Enter posts it, so the dataset
  // is back in browse state afterwards.
  TypeIntoCell("Boiler serviced");
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsBrowse);
  EXPECT_EQ(Module->QueryInteger("select count(*) from Logs where (ParentType = 1) and (ParentId = 1)"),
            logs + 1);
  EXPECT_EQ(Text(RowWith("Log", "Boiler serviced"), "Log"), "Boiler serviced");
  // The stored logs, the one just added and the new-item row, which is there again on top and
  // ready for the next entry.
  EXPECT_EQ(v.RowCount(), logs + 2);
  EXPECT_EQ(v.RowKind(0), TGridTableView::TRowKind::NewItem);
  SaveScreenshot(v, "GridLogsNewItemRow");
}

}  // namespace
