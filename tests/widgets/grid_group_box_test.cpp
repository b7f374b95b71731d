// The grid's group-by box and band captions on the sample's tenant list: the box hidden until
// shown, its hint, a header dropped on it grouping by its column (another view's refused), one
// button per grouped column opening that column's menu, and the band header hidden on request.

#include "platform/widgets/grid/grid_group_box.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "data/data_catalogue.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvwidgets::TGridColumn;
using tvwidgets::TGridGroupByBox;
using tvwidgets::TGridTableView;

class GridGroupBoxTest : public tvtest::TScreenTest {
 protected:
  GridGroupBoxTest() {
    OpenModule();
    for (const char* list : {"sqlPropertyList_", "sqlTenantList_"})
      if (!Module->Query(list)->Active()) Module->Query(list)->Open();
    Source.SetDataSet(Module->Query("sqlTenantList_"));
  }
  void TearDown() override {
    Other.reset();
    View.reset();
    Source.SetDataSet(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  std::unique_ptr<TGridTableView> MakeView(const QString& name) {
    auto view = std::make_unique<TGridTableView>(name, true);
    view->AddBand(name + "BandTenant", "Tenant");
    for (const auto& [column, field] : {std::pair<const char*, const char*>{"TenantName", "TenantName"},
                                        {"Property", "Property"},
                                        {"Unit", "Unit"}})
      view->AddColumn(name + column, field).SetBand(view->BandByName(name + "BandTenant"));
    view->SetDataSource(&Source);
    view->resize(700, 300);
    return view;
  }
  TGridGroupByBox* Box() { return View->findChild<TGridGroupByBox*>("tvMasterGroupByBox"); }
  std::vector<QString> Buttons() {
    std::vector<QString> texts;
    for (QToolButton* button : Box()->findChildren<QToolButton*>()) texts.push_back(button->text());
    return texts;
  }
  // The drag's entry, then its drop, as a drag over the box delivers them; true when the box
  // took the entry.
  bool Drop(const TGridTableView& from, const TGridColumn& column) {
    std::unique_ptr<QMimeData> data(TGridGroupByBox::ColumnMimeData(from, column));
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Box(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Box(), &drop);
    return true;
  }

  tvds::TDataSource Source;
  std::unique_ptr<TGridTableView> View;
  std::unique_ptr<TGridTableView> Other;
};

TEST_F(GridGroupBoxTest, AHeaderDroppedOnTheBoxGroupsByItsColumnAndItsButtonOpensTheColumnsMenu) {
  View = MakeView("tvMaster");
  Other = MakeView("tvOther");
  View->show();
  EXPECT_FALSE(View->GroupByBoxVisible());
  EXPECT_EQ(Box(), nullptr);
  View->SetGroupByBoxVisible(true);
  ASSERT_NE(Box(), nullptr);
  EXPECT_TRUE(Box()->isVisible());
  QLabel* hint = Box()->findChild<QLabel*>("tvMasterGroupByBoxHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "Drag a column header here to group by that column");
  EXPECT_TRUE(hint->isVisible());

  // Another view's column changes nothing; this view's groups, outermost first.
  EXPECT_FALSE(Drop(*Other, *Other->ColumnByField("Property")));
  EXPECT_TRUE(View->GroupedColumns().empty());
  EXPECT_TRUE(Drop(*View, *View->ColumnByField("Property")));
  EXPECT_TRUE(Drop(*View, *View->ColumnByField("Unit")));
  ASSERT_EQ(View->GroupedColumns().size(), 2u);
  EXPECT_EQ(View->GroupedColumns()[0]->FieldName(), "Property");
  EXPECT_EQ(Buttons(), (std::vector<QString>{"Property", "Unit"}));
  EXPECT_FALSE(hint->isVisible());
  ASSERT_TRUE(View->RowCount() > 0);
  // A property's group row, then its first unit's, then that unit's rows.
  EXPECT_EQ(View->GroupLevel(0), 0);
  EXPECT_EQ(View->GroupLevel(1), 1);
  ASSERT_TRUE(View->IsDataRow(2));
  EXPECT_EQ(View->GroupValue(0).toStdString(),
            View->DisplayText(2, *View->ColumnByField("Property")).toStdString());

  // Grouping from the header's menu shows too; the button's menu takes its column out again.
  View->Ungroup(*View->ColumnByField("Unit"));
  EXPECT_EQ(Buttons(), (std::vector<QString>{"Property"}));
  QToolButton* button = Box()->findChild<QToolButton*>("tvMasterProperty");
  ASSERT_NE(button, nullptr);
  button->click();
  QMenu* menu = View->findChild<QMenu*>("tvMasterHeaderMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  QAction* ungroup = menu->findChild<QAction*>("Ungroup");
  ASSERT_NE(ungroup, nullptr);
  menu->hide();
  ungroup->trigger();
  EXPECT_TRUE(View->GroupedColumns().empty());
  EXPECT_TRUE(Buttons().empty());
  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(View->IsDataRow(0));

  // A view that may not group takes nothing; the box hides on request.
  View->SetAllowGrouping(false);
  Drop(*View, *View->ColumnByField("Unit"));
  EXPECT_TRUE(View->GroupedColumns().empty());
  View->SetAllowGrouping(true);
  View->SetGroupByBoxVisible(false);
  EXPECT_FALSE(View->GroupByBoxVisible());
}

// A header pressed and dragged up out of the header starts a drag carrying its column (the
// drop itself is the platform's), and the header's own press ends neither sorting by the column
// nor moving it, whatever the mouse does after.
TEST_F(GridGroupBoxTest, AHeaderDraggedUpStartsTheColumnsDragWithoutSortingOrMovingIt) {
  View = MakeView("tvMaster");
  View->SetGroupByBoxVisible(true);
  View->show();
  QApplication::processEvents();
  QHeaderView& header = *View->Table().horizontalHeader();
  TGridColumn& unit = *View->ColumnByField("Unit");
  const std::vector<TGridColumn*> order = View->ColumnsInOrder();
  const int section = View->ColumnPosition(unit);
  const QPoint pressed(header.sectionViewportPosition(section) + 10, header.height() / 2);
  QTest::mousePress(header.viewport(), Qt::LeftButton, Qt::NoModifier, pressed);
  const QPointF above(pressed.x() - 30, -8);
  QMouseEvent up(QEvent::MouseMove, above, header.viewport()->mapToGlobal(above), Qt::NoButton,
                 Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header.viewport(), &up);
  const QList<QDrag*> drags = header.findChildren<QDrag*>();
  ASSERT_EQ(drags.size(), 1);
  ASSERT_NE(drags[0]->mimeData(), nullptr);
  const std::unique_ptr<QMimeData> expected(TGridGroupByBox::ColumnMimeData(*View, unit));
  EXPECT_EQ(drags[0]->mimeData()->data(TGridGroupByBox::MimeType), expected->data(TGridGroupByBox::MimeType));
  QTest::mouseRelease(header.viewport(), Qt::LeftButton, Qt::NoModifier, pressed);
  EXPECT_TRUE(View->SortedColumns().empty());
  EXPECT_EQ(View->ColumnsInOrder(), order);
}

TEST_F(GridGroupBoxTest, ABandedViewHidesItsBandCaptionsOnRequest) {
  View = MakeView("tvMaster");
  View->show();
  QApplication::processEvents();
  const int headerTop = View->Table().y();
  EXPECT_TRUE(View->BandHeaderVisible());
  View->SetBandHeaderVisible(false);
  QApplication::processEvents();
  EXPECT_FALSE(View->BandHeaderVisible());
  EXPECT_LT(View->Table().y(), headerTop);
  // A plain table view has none to show.
  TGridTableView plain("tvPlain", false);
  plain.SetBandHeaderVisible(true);
  EXPECT_FALSE(plain.BandHeaderVisible());
}

}  // namespace
