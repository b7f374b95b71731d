// The grid's editor kinds on a small table of the test's own in the sample database: each kind
// drawn in its cells and edited in place on the focused row, the edit buttons of the focused
// row, and the row heights (memo lines, automatic memo height, rows the user may resize).

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/query.h"
#include "platform/image/image.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvds::TDataSet;
using tvwidgets::TGridColumn;
using tvwidgets::TGridColumnProperties;
using tvwidgets::TGridEditorKind;
using tvwidgets::TGridTableView;

// Fills 40 x 20 = 800 opaque red pixels, four bytes each in RGBA order, so Rgba ends up 3200 bytes
// long to match Width and Height before it is encoded.
std::string RedJpeg() {
  tvimage::TImage image;
  image.Width = 40;
  image.Height = 20;
  for (int i = 0; i < image.Width * image.Height; ++i) image.Rgba.insert(image.Rgba.end(), {255, 0, 0, 255});
  return tvimage::EncodeJpeg(image, 95);
}

// Tells whether the opened editor is a T or derives from it; a null editor gives false. Each
// instance has the plain signature bool(QWidget*), so its address fits the function pointer in the
// case table.
template <class T>
bool IsA(QWidget* editor) {
  return dynamic_cast<T*>(editor) != nullptr;
}

// Holds one GridKinds table, the live Query over it and the Source that feeds the view under test.
// Tests act on the view through Col, Cell, OpenEditor and CommitEditor, then check the result with
// Stored, which reads the table again. A test must make View, with KindsView or by itself, before
// it calls the helpers that use it.
class GridEditorsTest : public tvtest::TScreenTest {
 public:
  GridEditorsTest() {
    OpenModule();
    ExecSql(
        "CREATE TABLE GridKinds (Id INTEGER, Note MEMO, Done BOOLEAN, Flag VARCHAR(5), Kind VARCHAR(20), "
        "PropertyId INTEGER, Amount MONEY, Due DATE, Stamp TIMESTAMP, Condition INTEGER, Site VARCHAR(40), "
        "Photo BLOB, PRIMARY KEY (Id))");
    // The three rows differ on purpose. Row 1 has a value for most kinds, with PropertyId and
    // Stamp left null; row 2 starts with both check boxes true.
    ExecSql(
        "INSERT INTO GridKinds (Id, Note, Done, Flag, Kind, Amount, Due, Condition, Site) VALUES "
        "(1, 'Boiler', false, 'False', 'Gas', 10, '2015-02-20', 1, 'example.org')");
    ExecSql("INSERT INTO GridKinds (Id, Note, Done, Flag, Kind) VALUES (2, 'One', true, 'True', 'Water')");
    // Row 3 has an empty note and a null Kind, which gives the filter menu its blanks entry.
    ExecSql("INSERT INTO GridKinds (Id, Note) VALUES (3, '')");
    OpenLive(Query, "select * from GridKinds order by Id");
    Query.First();
    Query.Edit();
    // The picture is binary, so it goes in through the field of the record in edit and not through
    // the SQL text above.
    Query.FieldByName("Photo").SetAsString(RedJpeg());
    Query.Post();
    Query.Next();
    Query.Edit();
    // Replaces the 'One' inserted for row 2 with three lines, which the automatic row height is
    // measured against.
    Query.FieldByName("Note").SetAsString("One\r\nTwo\r\nThree");
    Query.Post();
    // Query goes back to row 1 before Source is attached, so the view does not start on the row
    // edited last.
    Query.First();
    Source.SetDataSet(&Query);
    // Supplies the lookup column's keys and names; the order by key makes the last record the one
    // with the highest PropertyId.
    OpenLive(Properties, "select PropertyId, PropertyName from Property order by PropertyId");
  }

  // The kinds' view as a screen would make it: editable, its edit buttons shown.
  TGridTableView& KindsView() {
    // The fixture owns the view, so the returned reference is good until View is reset or
    // replaced. A second call destroys the first view.
    View = std::make_unique<TGridTableView>("tvLogs", false);
    TGridTableView& v = *View;
    // Names each column after the view and its field, such as tvLogsNote. Eleven columns of 90
    // take 990 of the 1050 pixels set below, which keeps the cells in reach of the mouse clicks.
    auto add = [&](const char* field, TGridColumnProperties p) {
      TGridColumn& column = v.AddColumn(QString("tvLogs") + field, field);
      column.SetProperties(std::move(p));
      column.SetWidth(90);
    };
    add("Note", {.Kind = TGridEditorKind::Memo});
    add("Done", {.Kind = TGridEditorKind::CheckBox});
    add("Flag", {.Kind = TGridEditorKind::CheckBox});
    add("Kind", {.Kind = TGridEditorKind::ComboBox,
                 .Items = {"Water", "Gas", "Power"},
                 .Sorted = true,
                 .DropDownList = true});
    // The cell stores PropertyId but shows the PropertyName of the matching row in Properties, so
    // that query has to stay open while the view is in use.
    add("PropertyId", {.Kind = TGridEditorKind::Lookup,
                       .LookupDataSet = &Properties,
                       .KeyField = "PropertyId",
                       .DisplayFields = "PropertyName"});
    tvds::TMoneyFormat money;
    money.Symbol = "$";
    add("Amount", {.Kind = TGridEditorKind::Money, .Money = money});
    add("Due", {.Kind = TGridEditorKind::Date});
    add("Stamp", {.Kind = TGridEditorKind::DateTime});
    // Captions and Values pair up by position: the second button, Fair, stores 5. Row 1 holds 1,
    // so it starts on Good.
    add("Condition", {.Kind = TGridEditorKind::RadioGroup,
                      .Captions = {"Good", "Fair", "Poor"},
                      .Values = {"1", "5", "10"}});
    add("Site", {.Kind = TGridEditorKind::Hyperlink});
    add("Photo", {.Kind = TGridEditorKind::Image});
    v.SetEditable(true);
    v.SetShowEditButtons(true);
    v.SetDataSource(&Source);
    v.resize(1050, 300);
    v.show();
    return v;
  }

  // The field must belong to a column already added to View. Id, for instance, is in the query but
  // KindsView gives it no column. The trace names the field that was not found.
  TGridColumn& Col(const std::string& field) {
    TGridColumn* column = View->ColumnByField(field);
    EXPECT_NE(column, nullptr) << field;
    return *column;
  }
  // Works out the index afresh on each call from the column's present position, so callers need
  // not keep an index across changes to the view.
  QModelIndex Cell(int row, const std::string& field) {
    return View->Model().index(row, View->ColumnPosition(Col(field)));
  }
  // Opens the in-place editor of the focused row's cell.
  QWidget* OpenEditor(int row, const std::string& field) {
    // Row and column are focused first because the editor works on the focused record; edit() then
    // asks the table for that cell's editor.
    View->SetFocusedRow(row);
    View->SetFocusedColumn(Col(field));
    View->Table().edit(Cell(row, field));
    // Gives the editor that edit() opened on this index, or null when none opened. Tests rely on
    // the null for picture cells, check boxes and a view that is not editable.
    return View->Table().indexWidget(Cell(row, field));
  }
  // Ends the edit as leaving the cell does, and posts the row.
  void CommitEditor(QWidget* editor) {
    // The two signals are those a delegate sends when an edit ends: commitData makes the table
    // store the editor's value, closeEditor takes the editor away. The order matters, since the
    // value has to be read while the editor is open, and the caller must not use the editor
    // afterwards.
    auto* delegate = View->Table().itemDelegate();
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor);
    EXPECT_TRUE(View->PostRow());
    EXPECT_EQ(Query.State(), tvds::TDataSetState::dsBrowse);
  }
  // Reads through a query of its own, so the answer comes from the table and not from Query's
  // current record. Edits have to be posted before they are checked here.
  std::string Stored(const std::string& field, int id) {
    dezivadb::TDEZIVAQuery read;
    OpenLive(read, "select " + field + " from GridKinds where Id = " + std::to_string(id));
    return read.FieldByName(field).AsString();
  }

  // The view goes first because it draws from Source, Query and Properties. Source then lets go of
  // Query before Query closes, and the base class tears down last.
  void TearDown() override {
    View.reset();
    Source.SetDataSet(nullptr);
    Query.Close();
    tvtest::TScreenTest::TearDown();
  }

  dezivadb::TDEZIVAQuery Query;
  dezivadb::TDEZIVAQuery Properties;
  tvds::TDataSource Source;
  // Declared after the queries and the source it uses, so it is also destroyed before them.
  std::unique_ptr<TGridTableView> View;
};

// Runs each case on row 0: open the editor, check its class, edit by key, mouse or setter, commit,
// and compare what the table holds for Id 1. The lookup text, the picture and the link click
// follow on the same view.
TEST_F(GridEditorsTest, EachKindEditsTheFocusedRecordInPlaceThroughItsEditor) {
  TGridTableView& v = KindsView();
  // Name and key are taken from the same record, so typing the name must lead to exactly that key.
  Properties.Last();
  const std::string lastProperty = Properties.FieldByName("PropertyName").AsString();
  const std::string lastKey = Properties.FieldByName("PropertyId").AsString();
  Properties.First();
  // Edit is a std::function because the lookup case captures lastProperty; a plain function
  // pointer could not hold that lambda. Expected is the text Stored returns after the post.
  struct TCase {
    const char* Field;
    bool (*EditorKind)(QWidget*);  // the widget that opens
    std::function<void(QWidget& editor)> Edit;
    std::string Expected;
  };
  const TCase cases[] = {
      {"Note", &IsA<tvwidgets::TDBMemo>,
       [](QWidget& e) {
         // Ctrl+End puts the caret after the existing text, so the typed line is added to Boiler
         // and does not replace it. The new line is stored as CR LF.
         QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClick(&e, Qt::Key_Return);
         QTest::keyClicks(&e, "checked");
       },
       "Boiler\r\nchecked"},
      {"Done", &IsA<tvwidgets::TDBCheckBox>, [](QWidget& e) { QTest::keyClick(&e, Qt::Key_Space); }, "True"},
      {"Flag", &IsA<tvwidgets::TDBCheckBox>, [](QWidget& e) { QTest::keyClick(&e, Qt::Key_Space); }, "True"},
      // Sorted: Gas, Power, Water; Down from Gas chooses Power.
      {"Kind", &IsA<tvwidgets::TDBComboBox>, [](QWidget& e) { QTest::keyClick(&e, Qt::Key_Down); }, "Power"},
      {"PropertyId", &IsA<tvwidgets::TDBLookupCombo>,
       [&](QWidget& e) {
         auto& combo = static_cast<QComboBox&>(e);
         // With the old text selected, typing replaces it. The editor has to turn the typed name
         // into its key, since the field stores the key.
         combo.lineEdit()->selectAll();
         QTest::keyClicks(combo.lineEdit(), tvwidgets::TextToQString(lastProperty));
       },
       lastKey},
      {"Amount", &IsA<tvwidgets::TDBMoneyEdit>,
       [](QWidget& e) {
         // Selecting all first makes the typing replace the old amount of 10.
         static_cast<QLineEdit&>(e).selectAll();
         QTest::keyClicks(&e, "12.5");
       },
       "12.5"},
      {"Due", &IsA<tvwidgets::TDBDateEdit>,
       [](QWidget& e) { static_cast<tvwidgets::TDBDateEdit&>(e).Edit().setDate(QDate(2026, 3, 4)); },
       "2026-03-04"},
      {"Condition", &IsA<tvwidgets::TDBRadioGroup>,
       [](QWidget& e) { QTest::mouseClick(e.findChild<QRadioButton*>("Radio1"), Qt::LeftButton); }, "5"},
      {"Site", &IsA<QLineEdit>,
       [](QWidget& e) {
         static_cast<QLineEdit&>(e).selectAll();
         QTest::keyClicks(&e, "example.com");
       },
       "example.com"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    QWidget* editor = OpenEditor(0, c.Field);
    // Stops the test here on a null editor, because the edit step dereferences it.
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(c.EditorKind(editor));
    c.Edit(*editor);
    CommitEditor(editor);
    std::string stored = Stored(c.Field, 1);
    // Keeps only the ten characters of the date, such as 2026-03-04, so a time part after it does
    // not matter.
    if (std::string(c.Field) == "Due") stored = stored.substr(0, 10);
    // Passing the text through a double drops trailing zeros: 12.5000 and 12.50 both become 12.5.
    if (std::string(c.Field) == "Amount")
      stored = QString::number(QString::fromStdString(stored).toDouble()).toStdString();
    EXPECT_EQ(stored, c.Expected);
  }
  // The lookup cell shows the chosen row's display field, a key no row has as it is.
  EXPECT_EQ(v.DisplayText(0, Col("PropertyId")), tvwidgets::TextToQString(lastProperty));
  // The update goes past Query straight to the table, so Query must be refreshed before the view
  // can show it. Row index 1 is Id 2.
  ExecSql("UPDATE GridKinds SET PropertyId = 99999 WHERE Id = 2");
  Query.Refresh();
  EXPECT_EQ(v.DisplayText(1, Col("PropertyId")), "99999");
  // An image cell opens no editor and shows the picture; a link cell's click reaches the owner.
  EXPECT_EQ(OpenEditor(0, "Photo"), nullptr);
  int clicks = 0;
  // The comparison adds 1 for the Site cell of row 1 and 0 for other cells, so a total of 1 means
  // exactly one click was reported there.
  v.OnCellClick = [&](TGridTableView&, int row, TGridColumn& column) {
    clicks += row == 1 && &column == &Col("Site");
  };
  QTest::mouseClick(v.Table().viewport(), Qt::LeftButton, {}, v.Table().visualRect(Cell(1, "Site")).center());
  EXPECT_EQ(clicks, 1);
  // Moves the focus off row 0, so the picture sampled there is not in the focused row.
  v.SetFocusedRow(1);
  const QImage shot = v.Table().viewport()->grab().toImage();
  const QColor photo = shot.pixelColor(v.Table().visualRect(Cell(0, "Photo")).center());
  // JPEG is lossy, so the pixel is held to limits and not to an exact 255, 0, 0.
  EXPECT_GT(photo.red(), 200);
  EXPECT_LT(photo.green(), 60);
  tvtest::SaveScreenshot(v, "GridEditorKinds");
}

// An empty rectangle stands for no button. Each kind is checked on focused row 1 and again on row
// 0, where no kind may show one.
TEST_F(GridEditorsTest, EditButtonsShowOnTheFocusedRowOfAnEditableViewOnly) {
  TGridTableView& v = KindsView();
  v.SetFocusedRow(1);
  struct TCase {
    const char* Field;
    bool Button;
  };
  // The kinds with a button are the memo, the lists and the dates. The others are edited without
  // one or, like the picture, not at all.
  const TCase cases[] = {{"Note", true},  {"Kind", true},  {"PropertyId", true}, {"Due", true},
                         {"Stamp", true}, {"Done", false}, {"Amount", false},    {"Condition", false},
                         {"Site", false}, {"Photo", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    EXPECT_EQ(!v.EditButtonRect(1, Col(c.Field)).isEmpty(), c.Button);
    EXPECT_TRUE(v.EditButtonRect(0, Col(c.Field)).isEmpty());
  }
  const QRect button = v.EditButtonRect(1, Col("Kind"));
  EXPECT_TRUE(v.Table().visualRect(Cell(1, "Kind")).contains(button));
  v.SetShowEditButtons(false);
  EXPECT_TRUE(v.EditButtonRect(1, Col("Kind")).isEmpty());
  v.SetShowEditButtons(true);
  // The buttons were switched on again first, so their absence now can come only from the view not
  // being editable.
  v.SetEditable(false);
  EXPECT_TRUE(v.EditButtonRect(v.FocusedRow(), Col("Kind")).isEmpty());
  EXPECT_EQ(OpenEditor(1, "Kind"), nullptr);
}

// Covers both ways a toggle can go: written by the view itself, or left to OnChange once a handler
// is set. The steps build on each other, as Done of Id 1 stays True from the first click to the
// last check.
TEST_F(GridEditorsTest, ACheckBoxCellTogglesOnOneClickAndItsChangeHandlerTakesTheToggleOver) {
  TGridTableView& v = KindsView();
  // visualRect gives viewport coordinates, so the click has to be sent to the viewport and not to
  // the table.
  const auto click = [&](int row, const std::string& field) {
    QTest::mouseClick(v.Table().viewport(), Qt::LeftButton, {},
                      v.Table().visualRect(Cell(row, field)).center());
  };
  // Without a handler the view writes the toggled value (a Boolean field, a text field's values);
  // the row stays in edit until it is posted, and no editor opens.
  click(0, "Done");
  // The toggle is in Query's record but not yet in the table, which is why PostRow comes before
  // Stored.
  EXPECT_EQ(Query.State(), tvds::TDataSetState::dsEdit);
  EXPECT_EQ(v.Table().indexWidget(Cell(0, "Done")), nullptr);
  EXPECT_TRUE(v.PostRow());
  EXPECT_EQ(Stored("Done", 1), "True");
  click(1, "Flag");
  EXPECT_TRUE(v.PostRow());
  EXPECT_EQ(Stored("Flag", 2), "False");
  // A double click counts as two clicks.
  QTest::mouseDClick(v.Table().viewport(), Qt::LeftButton, {},
                     v.Table().visualRect(Cell(0, "Flag")).center());
  EXPECT_TRUE(v.PostRow());
  // Flag of Id 1 starts as False, goes to True and back to False. A double click handled as a
  // single toggle would leave True.
  EXPECT_EQ(Stored("Flag", 1), "False");
  EXPECT_EQ(v.Table().indexWidget(Cell(0, "Flag")), nullptr);

  // The handler runs on the clicked row, in edit, before the field holds the new state.
  std::string seen;
  // Starts from a copy of the column's properties, so the check box kind is kept and only the
  // handler is added.
  TGridColumnProperties done = Col("Done").Properties();
  done.OnChange = [&](TGridTableView& view, int row, TGridColumn& column) {
    // Records row, state, field value and column in one text, for example "1 edit True Done". True
    // is the value from before the click.
    seen = std::to_string(row) + (Query.State() == tvds::TDataSetState::dsEdit ? " edit " : " browse ") +
           Query.FieldByName("Done").AsString() + " " + column.FieldName();
    Query.FieldByName("Note").SetAsString("handled");
    // Posts the row itself, so the dataset is back in browse when the click returns.
    Query.Post();
    (void)view;
  };
  Col("Done").SetProperties(done);
  click(1, "Done");
  EXPECT_EQ(seen, "1 edit True Done");
  EXPECT_EQ(Query.State(), tvds::TDataSetState::dsBrowse);
  // Done is still True although the box was clicked: with a handler set the view does not write
  // the new value, and this handler changes only Note.
  EXPECT_EQ(Stored("Done", 2), "True");
  EXPECT_EQ(Stored("Note", 2), "handled");
  // Space on the focused cell toggles as a click does.
  v.Table().setCurrentIndex(Cell(0, "Done"));
  QTest::keyClick(&v.Table(), Qt::Key_Space);
  EXPECT_EQ(seen, "0 edit True Done");
  EXPECT_EQ(v.Table().indexWidget(Cell(0, "Done")), nullptr);
  // A read-only field is not toggled.
  seen.clear();
  // With seen emptied just before, an empty text after the click shows that the handler did not
  // run either.
  Query.FieldByName("Done").SetReadOnly(true);
  click(0, "Done");
  EXPECT_EQ(seen, "");
  EXPECT_EQ(Stored("Done", 1), "True");
}

TEST_F(GridEditorsTest, ColumnsSizedToTheViewShareItsWidth) {
  TGridTableView& v = KindsView();
  v.SetColumnAutoWidth(true);
  // Lets pending resize and layout events run before the sections are measured.
  QApplication::processEvents();
  QHeaderView& header = *v.Table().horizontalHeader();
  int sum = 0;
  for (int section = 0; section < header.count(); ++section)
    if (!header.isSectionHidden(section)) sum += header.sectionSize(section);
  // The sum may differ by one pixel, which leaves room for rounding when the width is shared out.
  EXPECT_NEAR(sum, header.viewport()->width(), 1);
  EXPECT_EQ(header.sectionResizeMode(0), QHeaderView::Stretch);
  v.SetColumnAutoWidth(false);
  EXPECT_EQ(header.sectionResizeMode(0), QHeaderView::Interactive);
  // Section 0 is the Note column; with stretching off it must have the column's own Width again.
  EXPECT_EQ(header.sectionSize(0), Col("Note").Width());
}

// Takes one view through its height modes in turn: automatic, a set number of memo lines, a fixed
// height that can be dragged, and a fixed height that cannot.
TEST_F(GridEditorsTest, RowHeightsFollowMemoLinesOrTheirTextAndTheUserMayResizeWhereAllowed) {
  TGridTableView& v = KindsView();
  const int line = v.Table().fontMetrics().lineSpacing();
  ASSERT_EQ(Stored("Note", 2), "One\r\nTwo\r\nThree");
  EXPECT_EQ(v.Model().data(Cell(1, "Note"), Qt::EditRole).toString(), "One\r\nTwo\r\nThree");
  // Automatic: the three-line note's row is taller than the others, which keep one line.
  EXPECT_TRUE(tvtest::WaitFor([&] { return v.RowHeight(1) >= 3 * line; }));
  EXPECT_LT(v.RowHeight(0), 2 * line);
  tvtest::SaveScreenshot(v, "GridMemoAutoHeight");
  // Two lines: every row is two lines tall.
  TGridColumnProperties two = Col("Note").Properties();
  // Each row gets two text lines plus 6 pixels: with a line spacing of 16 that is 38, whatever its
  // note holds.
  two.MemoLines = 2;
  Col("Note").SetProperties(two);
  for (int r = 0; r < v.RowCount(); ++r) EXPECT_EQ(v.RowHeight(r), 2 * line + 6) << r;
  // A fixed 60 the user may resize: the row header shows and a row takes the size dragged to.
  v.SetRowHeight(60, true);
  QHeaderView& rows = *v.Table().verticalHeader();
  for (int r = 0; r < v.RowCount(); ++r) EXPECT_EQ(v.RowHeight(r), 60) << r;
  EXPECT_TRUE(rows.isVisible());
  EXPECT_EQ(rows.sectionResizeMode(0), QHeaderView::Interactive);
  // The last pixel of row 0, 59 when the row starts at 0, is where the header takes a press as a
  // resize. Dragging it 30 further turns 60 into 90.
  const int edge = rows.sectionViewportPosition(0) + rows.sectionSize(0) - 1;
  QTest::mousePress(rows.viewport(), Qt::LeftButton, {}, QPoint(rows.width() / 2, edge));
  // Built by hand so that the move carries the held left button; a header does not resize on a
  // move without one.
  QMouseEvent move(QEvent::MouseMove, QPointF(rows.width() / 2, edge + 30),
                   rows.viewport()->mapToGlobal(QPointF(rows.width() / 2, edge + 30)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(rows.viewport(), &move);
  QTest::mouseRelease(rows.viewport(), Qt::LeftButton, {}, QPoint(rows.width() / 2, edge + 30));
  EXPECT_EQ(v.RowHeight(0), 90);
  // Without user sizing the rows are fixed.
  v.SetRowHeight(60, false);
  EXPECT_EQ(rows.sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_FALSE(rows.isVisible());
}

TEST_F(GridEditorsTest, TheHeadersFilterButtonOpensTheColumnFilterWithItsTextsAndBlanksAndDoesNotSort) {
  TGridTableView& v = KindsView();
  // Site loses its button by this setting, while Photo has none without being told.
  Col("Site").SetAllowFiltering(false);
  QHeaderView& header = *v.Table().horizontalHeader();
  const QRect button = v.FilterButtonRect(Col("Kind"));
  ASSERT_FALSE(button.isEmpty());
  // The horizontal centre of the button must fall inside the Kind section.
  EXPECT_TRUE(header.visualIndexAt(button.center().x()) == v.ColumnPosition(Col("Kind")));
  EXPECT_TRUE(v.FilterButtonRect(Col("Site")).isEmpty());
  EXPECT_TRUE(v.FilterButtonRect(Col("Photo")).isEmpty());
  Col("Kind").SetVisible(false);
  EXPECT_TRUE(v.FilterButtonRect(Col("Kind")).isEmpty());
  Col("Kind").SetVisible(true);
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, v.FilterButtonRect(Col("Kind")).center());
  QMenu* menu = v.findChild<QMenu*>("tvLogsFilterMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(tvtest::WaitFor([&] { return menu->isVisible(); }));
  EXPECT_TRUE(v.SortedColumns().empty());
  std::vector<QString> items;
  for (QAction* action : menu->actions()) items.push_back(action->text());
  // The entries come from the rows, not from the column's Items: Power is a choice in the list,
  // but no row holds it. Blanks stands for Id 3.
  EXPECT_EQ(items, (std::vector<QString>{"(All)", "(Blanks)", "Gas", "Water"}));
  tvtest::SaveScreenshot(*menu, "GridHeaderFilterMenu");
  // Index 2 is Gas, after (All) and (Blanks). Triggering an action from code does not close the
  // menu, so it is hidden by hand.
  menu->actions()[2]->trigger();
  menu->hide();
  EXPECT_EQ(v.RowCount(), 1);
  EXPECT_EQ(v.DisplayText(0, Col("Kind")), "Gas");
  // Blanks too: the row with no kind comes back.
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, v.FilterButtonRect(Col("Kind")).center());
  menu->findChild<QAction*>("Blanks")->trigger();
  menu->hide();
  // Blanks adds to the Gas choice and does not replace it: Id 1 and Id 3 remain, Id 2 with Water
  // stays out.
  EXPECT_EQ(v.RowCount(), 2);
  tvtest::SaveScreenshot(v, "GridHeaderFilterButtons");
  // Beside the button the header still sorts.
  QTest::mouseClick(
      header.viewport(), Qt::LeftButton, {},
      QPoint(header.sectionViewportPosition(v.ColumnPosition(Col("Kind"))) + 10, header.height() / 2));
  ASSERT_EQ(v.SortedColumns().size(), 1u);
  EXPECT_EQ(v.SortedColumns()[0].Column, &Col("Kind"));
}

// Builds a banded view of its own and drags the right edge of band A twice, first with band sizing
// off and then with it on.
TEST_F(GridEditorsTest, BandsResizeByTheirEdgeUnlessTheLockForbidsIt) {
  View = std::make_unique<TGridTableView>("tvItem", true);
  TGridTableView& v = *View;
  v.AddBand("tvItemBandA", "A");
  v.AddColumn("tvItemKind", "Kind").SetWidth(80);
  v.AddColumn("tvItemFlag", "Flag").SetWidth(80);
  // Hidden, though last in band A, so the band's edge belongs to Flag, its last visible column.
  v.AddColumn("tvItemNote", "Note").SetVisible(false);
  v.AddBand("tvItemBandB", "B");
  v.AddColumn("tvItemSite", "Site").SetWidth(80);
  v.SetDataSource(&Source);
  v.resize(500, 200);
  v.show();
  QWidget* bands = v.findChild<QWidget*>("tvItemBands");
  ASSERT_NE(bands, nullptr);
  QHeaderView& header = *v.Table().horizontalHeader();
  // Presses, moves and releases at half the height of the band strip; from and to are x positions
  // in that widget. The move is built by hand to carry the held button.
  auto drag = [&](int from, int to) {
    const int y = bands->height() / 2;
    QTest::mousePress(bands, Qt::LeftButton, {}, QPoint(from, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(to, y), bands->mapToGlobal(QPointF(to, y)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bands, &move);
    QTest::mouseRelease(bands, Qt::LeftButton, {}, QPoint(to, y));
  };
  // Flag's start plus its width of 80, shifted by the table's frame and the header's position to
  // get from header to band strip coordinates.
  const int edge = v.Table().frameWidth() + header.pos().x() +
                   header.sectionViewportPosition(v.ColumnPosition(Col("Flag"))) + 80;
  struct TCase {
    bool Sizing;
    int Flag;  // the band's last visible column after a drag of 30
  };
  // The order matters because edge is worked out once: the forbidden drag leaves Flag at 80, so
  // the same edge is still right for the second drag, which makes it 80 + 30 = 110.
  for (const TCase& c : {TCase{false, 80}, TCase{true, 110}}) {
    SCOPED_TRACE(c.Sizing);
    v.SetBandSizing(c.Sizing);
    drag(edge, edge + 30);
    EXPECT_EQ(Col("Flag").Width(), c.Flag);
    EXPECT_EQ(Col("Kind").Width(), 80);
    EXPECT_EQ(Col("Site").Width(), 80);
    // The first band is still A, so the drag was not taken as moving the band.
    EXPECT_EQ(v.Band(0).objectName(), "tvItemBandA");
  }
  // The drawn section must follow the column's Width, not just the stored number.
  EXPECT_EQ(header.sectionSize(v.ColumnPosition(Col("Flag"))), 110);
  tvtest::SaveScreenshot(v, "GridBandResized");
}

}  // namespace
