// The data-aware editors on fixture fields: the value in from the record, a typed value out to
// the field, null, read-only, the 1252 refusal; the lookup combo bound and unbound, the money
// edit's currency setting, the date edit's check box, the check box on a text field; the factory
// over the whole catalogue; the memo dialog and the shell's memo slot. Each kind is saved as a
// screenshot.

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>

#include "data/catalogue.h"
#include "data/data_catalogue.h"
#include "data/data_module.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/combo_dialog.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/editor_factory.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/memo_dialog.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/text_editors.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/editor_context.h"

namespace {

using namespace tvwidgets;
using tvds::TDataSetState;
using tvtest::Dialogs;
using tvtest::SaveScreenshot;

// "1.234,50 $": separators the process locale (en_US) does not use.
const TMoneyFormat Euro{
    .Symbol = "$", .Decimals = 2, .Placement = 3, .ThousandSeparator = '.', .DecimalSeparator = ','};

// Fixture for the editor tests. SetUp builds two small tables in the module's primary database,
// opens them as Table and Kinds, and points Source at Table; editors bind to Source and are
// usually children of Form. Row 1 holds a value in each column and row 2 only its Id, so moving
// from one to the other switches an editor between a value and null.
class EditorsTest : public tvtest::TScreenTest {
 protected:
  void SetUp() override {
    OpenModule();
    Exec(
        "CREATE TABLE Fixture (Id INTEGER, Name VARCHAR(20), Notes MEMO, Amount MONEY, Units INTEGER, Moved "
        "DATE, "
        "Called TIMESTAMP, Opens TIME, Flag BOOLEAN, Keep VARCHAR(5), Grade INTEGER, Category VARCHAR(20), "
        "KindId "
        "INTEGER)");
    Exec("CREATE TABLE Kind (Code INTEGER, Caption VARCHAR(20), Remark VARCHAR(20))");
    Exec("INSERT INTO Kind VALUES (1, 'Rent', 'Monthly')");
    Exec("INSERT INTO Kind VALUES (2, 'Repairs', 'Fixed')");
    Exec("INSERT INTO Kind VALUES (3, 'Fees', 'Late')");
    // The later expectations depend on these values: Grade 5 is the second radio button, KindId 2
    // is the Kind row captioned Repairs, and Keep holds the text 'True' because the check box
    // compares a text field with its checked value.
    Exec(
        "INSERT INTO Fixture VALUES (1, 'Alpha', 'one', 1234.5, 7, '2015-02-20', '2015-02-20 13:45:00', "
        "'13:45:00', true, 'True', 5, 'Repairs', 2)");
    // The other columns stay null, which makes this the row where editors must show their null
    // form.
    Exec("INSERT INTO Fixture (Id) VALUES (2)");
    for (dezivadb::TDEZIVATable* table : {&Table, &Kinds})
      table->SetDatabaseName(Module->DbPrimary().DatabaseName());
    Table.SetTableName("Fixture");
    Kinds.SetTableName("Kind");
    Table.Open();
    Kinds.Open();
    // The memo's lines as the program stores them.
    Table.Edit();
    // The field holds a carriage return and line feed, while the memo editor shows a lone line
    // feed. Tests therefore expect "\r\n" from the field and "\n" from the widget.
    Table.FieldByName("Notes").SetAsString("line one\r\nline two");
    Table.Post();
    Table.First();
    Source.SetDataSet(&Table);
    Form = std::make_unique<QWidget>();
    Form->resize(320, 200);
  }
  void TearDown() override {
    // The form goes first, taking its child editors with it while the source and table they are
    // bound to still exist. The source is then detached from the table before the base class tears
    // down the rest.
    Form.reset();
    Source.SetDataSet(nullptr);
    tvtest::TScreenTest::TearDown();
  }
  // Runs one statement through a query of its own. It names the same database as Table and Kinds,
  // so the tables created here are the ones they open.
  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Module->DbPrimary().DatabaseName());
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // Reads through to the current record, so the same call gives another value after First or Next,
  // and shows unposted changes while the table is in edit.
  tvds::TField& Field(const std::string& name) { return Table.FieldByName(name); }

  dezivadb::TDEZIVATable Table;
  dezivadb::TDEZIVATable Kinds;
  tvds::TDataSource Source;
  std::unique_ptr<QWidget> Form;
};

// Key presses carrying text, for characters the key table of QTest does not know.
void SendText(QWidget& widget, const QString& text) {
  // The key code is 0 and the character travels only in the event's text. sendEvent delivers
  // directly, so the widget has handled each press before the next one is built.
  for (QChar character : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
    QApplication::sendEvent(&widget, &release);
  }
}

// Types into a line edit as the user does: the old text selected and replaced.
void TypeInto(QWidget& widget, const QString& text) {
  // A widget that is not a line edit gets the keys at its caret with nothing selected. An empty
  // text presses no key at all, so it selects the old text but does not remove it.
  if (auto* edit = qobject_cast<QLineEdit*>(&widget)) edit->selectAll();
  QTest::keyClicks(&widget, text);
}

// One row of the table that drives the first test. The editor must show In on row 1, Change alters
// it as a user would, the field must then read Out, and the editor must show Posted for that value
// and Null on the row of nulls. Kind also names the widget and its screenshot.
struct TEditorCase {
  const char* Kind;
  const char* Field;
  // The returned editor belongs to the parent widget; the test deletes it early, at the end of its
  // case.
  std::function<QWidget*(QWidget& parent, tvds::TDataSource& source)> Make;
  // The text (or state) the editor shows.
  std::function<QString(QWidget& editor)> Shown;
  QString In;
  std::function<void(QWidget& editor)> Change;
  std::string Out;  // the field's AsString after the post
  QString Posted;   // shown for it
  QString Null;
};

// Builds a Make function for an editor type whose constructor takes only a parent. T cannot be
// deduced from the arguments and has to be written out.
template <typename T>
std::function<QWidget*(QWidget&, tvds::TDataSource&)> Bound(const char* field,
                                                            std::function<void(T&)> setUp = nullptr) {
  return [field, setUp](QWidget& parent, tvds::TDataSource& source) {
    auto* editor = new T(&parent);
    // The set-up runs before Bind, so a format, range or item list is already in place when the
    // editor first shows the field.
    if (setUp) setUp(*editor);
    editor->Bind(&source, field);
    return editor;
  };
}

// The date editor needs its kind in the constructor, which Bound has no way to pass, hence this
// separate maker.
std::function<QWidget*(QWidget&, tvds::TDataSource&)> DateBound(TDateEditKind kind, const char* field) {
  return [kind, field](QWidget& parent, tvds::TDataSource& source) {
    auto* edit = new TDBDateEdit(kind, &parent);
    edit->Bind(&source, field);
    return edit;
  };
}

// The cast is to a reference, so a widget of the wrong type throws std::bad_cast instead of
// yielding a null pointer.
template <typename T>
T& As(QWidget& widget) {
  return dynamic_cast<T&>(widget);
}

QString LineText(QWidget& w) {
  return qobject_cast<QLineEdit*>(&w) ? qobject_cast<QLineEdit*>(&w)->text() : QString();
}

// The cases share one table that is not reset between them, so their order matters: what an
// earlier case posts is what a later case on the same field starts from. Out is the field's
// neutral text and Posted the formatted one, as with "99.95" against "99,95 $".
std::vector<TEditorCase> EditorCases() {
  return {
      {"Text", "Name", Bound<TDBEdit>("Name"), LineText, "Alpha", [](QWidget& w) { TypeInto(w, "Bravo"); },
       "Bravo", "Bravo", ""},
      {"Memo", "Notes", Bound<TDBMemo>("Notes", [](TDBMemo& m) { m.SetLines(3); }),
       [](QWidget& w) { return As<TDBMemo>(w).toPlainText(); }, "line one\nline two",
       [](QWidget& w) {
         // Control+End puts the caret after the last line, so the new line is appended to the old
         // text instead of replacing it.
         QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClick(&w, Qt::Key_Return);
         QTest::keyClicks(&w, "three");
       },
       "line one\r\nline two\r\nthree", "line one\nline two\nthree", ""},
      {"Money", "Amount", Bound<TDBMoneyEdit>("Amount", [](TDBMoneyEdit& e) { e.SetFormat(Euro); }), LineText,
       "1.234,50 $", [](QWidget& w) { TypeInto(w, "99,95"); }, "99.95", "99,95 $", ""},
      {"Spin", "Units", Bound<TDBSpinEdit>("Units", [](TDBSpinEdit& e) { e.SetRange(0, 10); }),
       [](QWidget& w) { return As<TDBSpinEdit>(w).text().trimmed(); }, "7",
       [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Up); }, "8", "8", ""},
      {"Date", "Moved", DateBound(TDateEditKind::Date, "Moved"),
       [](QWidget& w) { return As<TDBDateEdit>(w).Text(); }, "02/20/2015",
       [](QWidget& w) { As<TDBDateEdit>(w).Edit().setDate(QDate(2015, 3, 4)); }, "2015-03-04", "03/04/2015",
       ""},
      {"DateTime", "Called", DateBound(TDateEditKind::DateTime, "Called"),
       [](QWidget& w) { return As<TDBDateEdit>(w).Text(); }, "02/20/2015 1:45 PM",
       [](QWidget& w) {
         // The field must end up with the same clock reading that is given here, 09:30:00, with no
         // shift into a local time zone.
         As<TDBDateEdit>(w).Edit().setDateTime(QDateTime(QDate(2015, 3, 4), QTime(9, 30), Qt::UTC));
       },
       "2015-03-04 09:30:00", "03/04/2015 9:30 AM", ""},
      {"Time", "Opens", DateBound(TDateEditKind::Time, "Opens"),
       [](QWidget& w) { return As<TDBDateEdit>(w).Text(); }, "1:45 PM",
       [](QWidget& w) { As<TDBDateEdit>(w).Edit().setTime(QTime(9, 30)); }, "09:30:00", "9:30 AM", ""},
      {"Radio", "Grade",
       Bound<TDBRadioGroup>("Grade",
                            [](TDBRadioGroup& g) {
                              // Captions and stored values pair up by position. Row 1 holds 5, the
                              // second value, so the index shown is 1; the buttons are named from
                              // zero, so clicking Radio2 stores "10" and gives index 2. Null
                              // selects no button and reads as -1.
                              g.SetItems({"Good", "Fair", "Poor"}, {"1", "5", "10"});
                            }),
       [](QWidget& w) { return QString::number(As<TDBRadioGroup>(w).ItemIndex()); }, "1",
       [](QWidget& w) { w.findChild<QRadioButton*>("Radio2")->click(); }, "10", "2", "-1"},
      {"CheckBoolean", "Flag", Bound<TDBCheckBox>("Flag"),
       [](QWidget& w) { return As<TDBCheckBox>(w).isChecked() ? QString("ticked") : QString("clear"); },
       "ticked", [](QWidget& w) { As<TDBCheckBox>(w).click(); }, "False", "clear", "clear"},
      {"CheckText", "Keep", Bound<TDBCheckBox>("Keep"),
       [](QWidget& w) { return As<TDBCheckBox>(w).isChecked() ? QString("ticked") : QString("clear"); },
       "ticked", [](QWidget& w) { As<TDBCheckBox>(w).click(); }, "False", "clear", "clear"},
      {"ComboBox", "Category",
       Bound<TDBComboBox>("Category",
                          [](TDBComboBox& c) {
                            // The list only offers suggestions: the case types "Gardening", which
                            // is not among the items, and expects it to be stored. The typing goes
                            // to the combo's inner line edit, because TypeInto can select old text
                            // only in a QLineEdit.
                            c.SetItems({"Rent", "Repairs", "Fees"}, true);
                          }),
       [](QWidget& w) { return As<TDBComboBox>(w).currentText(); }, "Repairs",
       [](QWidget& w) { TypeInto(*As<TDBComboBox>(w).lineEdit(), "Gardening"); }, "Gardening", "Gardening",
       ""},
      {"ComboDialog", "Name", Bound<TDBComboDialog>("Name"),
       // The text case before it typed "Bravo".
       [](QWidget& w) { return As<TDBComboDialog>(w).Edit().text(); }, "Bravo",
       [](QWidget& w) { As<TDBComboDialog>(w).Button().click(); }, "Chosen", "Chosen", ""},
      // An amount in the currency form, as the money case before it posted it.
      {"ComboDialogMoney", "Amount",
       Bound<TDBComboDialog>("Amount", [](TDBComboDialog& c) { c.SetMoneyFormat(Euro); }),
       [](QWidget& w) { return As<TDBComboDialog>(w).Edit().text(); }, "99,95 $",
       [](QWidget& w) { TypeInto(As<TDBComboDialog>(w).Edit(), "1.250,5"); }, "1250.5", "1.250,50 $", ""},
  };
}

TEST_F(EditorsTest, EachEditorShowsTheFieldWritesWhatIsTypedAndFollowsTheRecord) {
  for (const TEditorCase& c : EditorCases()) {
    SCOPED_TRACE(c.Kind);
    Table.First();
    QWidget* editor = c.Make(*Form, Source);
    editor->setObjectName(c.Kind);
    // The cast gives null for the other editor types, so only the two combo dialog cases get a
    // handler. Clicking the button in the ComboDialog case runs it, and the text it sets must
    // reach the field like typed text.
    if (auto* dialog = dynamic_cast<TDBComboDialog*>(editor))
      dialog->OnCustomDlg = [](TDBComboDialog& combo) { combo.SetText("Chosen"); };
    editor->setGeometry(10, 10, 300, editor->sizeHint().height());
    Form->show();
    editor->show();
    EXPECT_EQ(c.Shown(*editor), c.In);
    SaveScreenshot(*Form, std::string("Editor") + c.Kind);

    c.Change(*editor);
    EXPECT_EQ(Table.State(), TDataSetState::dsEdit) << "the change put the dataset into edit";
    // Focus has not been moved away from the editor, so the post itself has to bring any text
    // still held in the editor into the record.
    Table.Post();
    EXPECT_EQ(Field(c.Field).AsString(), c.Out);

    // Scrolling to the row of nulls shows null, and back the value posted.
    Table.Next();
    EXPECT_EQ(c.Shown(*editor), c.Null);
    Table.First();
    EXPECT_EQ(c.Shown(*editor), c.Posted);

    // A read-only field takes no change and leaves the dataset browsing.
    Field(c.Field).SetReadOnly(true);
    Table.Refresh();
    TEditorLink& link = *EditorLinkOf(*editor);
    // Both calls have to refuse: CanModify only answers the question, while BeginChange is the
    // attempt that would otherwise put the dataset into edit. The preceding post left it browsing,
    // and it must still be browsing afterwards.
    EXPECT_FALSE(link.CanModify());
    EXPECT_FALSE(link.BeginChange());
    EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
    // The field object outlives the case, and Name and Amount come up again in the combo dialog
    // cases, which need to write to them.
    Field(c.Field).SetReadOnly(false);
    // Left on the form, the editor would stay bound to the source and follow the posts and
    // scrolling of the following cases.
    delete editor;
  }
}

// Takes the same two bound editors through four conditions: automatic edit off, the dataset put
// into edit by its owner, a read-only dataset, and a closed one. The editors are never bound
// again, so they have to notice each change through the source.
TEST_F(EditorsTest, AChangeIsTakenOnlyWhereTheSourceMayPutTheDataSetIntoEdit) {
  TDBEdit name(Form.get());
  name.Bind(&Source, "Name");
  TDBCheckBox flag(Form.get());
  flag.Bind(&Source, "Flag");
  // No automatic edit: the typing is dropped and the field shown again.
  Source.SetAutoEdit(false);
  TypeInto(name, "Zulu");
  flag.click();
  EXPECT_EQ(name.text(), "Alpha");
  EXPECT_TRUE(flag.isChecked());
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
  // Once the owner has put it into edit the same typing goes in.
  Table.Edit();
  TypeInto(name, "Zulu");
  Table.Post();
  EXPECT_EQ(Field("Name").AsString(), "Zulu");
  Source.SetAutoEdit(true);

  // A read-only dataset: every editor read-only, nothing changes.
  Table.Close();
  // The flag is set while the table is closed and takes effect with the next Open, after which the
  // editors must have turned read-only by themselves.
  Table.SetReadOnly(true);
  Table.Open();
  EXPECT_TRUE(name.isReadOnly());
  EXPECT_FALSE(name.Link().CanModify());
  flag.click();
  EXPECT_TRUE(flag.isChecked());
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
  // A closed dataset leaves the editors empty and read-only.
  Table.Close();
  EXPECT_EQ(name.text(), "");
  EXPECT_TRUE(name.isReadOnly());
}

TEST_F(EditorsTest, EnterExitAndChangeEventsRunAndLeavingWritesTheField) {
  TDBEdit name(Form.get());
  name.setObjectName("EditName");
  name.Bind(&Source, "Name");
  TDBEdit other(Form.get());
  std::vector<std::string> events;
  name.Link().OnEnter = [&](QWidget& editor) {
    events.push_back("enter " + editor.objectName().toStdString());
  };
  name.Link().OnExit = [&](QWidget&) { events.push_back("exit"); };
  name.Link().OnChange = [&](QWidget&) { events.push_back("change"); };
  Form->show();
  Form->activateWindow();
  // Focus events reach a widget only in an active window; without this wait the enter and exit
  // events might not arrive.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  name.setFocus();
  TypeInto(name, "Yo");
  // The second edit is unbound and serves only to take the focus, which triggers the exit event
  // and the write to the field.
  other.setFocus();
  // Two keys give two change events: "Y" replaces the selected "Alpha" in one step and "o"
  // follows. Setting the text during Bind adds no event, since the handlers are attached
  // afterwards.
  EXPECT_EQ(events, (std::vector<std::string>{"enter EditName", "change", "change", "exit"}));
  EXPECT_EQ(Field("Name").AsString(), "Yo") << "written on leaving, before any post";
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
  Table.Cancel();
  EXPECT_EQ(name.text(), "Alpha") << "the cancel shows the field again";

  // A focused editor with a typed value that goes away writes nothing on its way out.
  auto* leaving = new TDBMemo(Form.get());
  leaving->Bind(&Source, "Notes");
  leaving->show();
  leaving->setFocus();
  // The memo must really hold the focus, or deleting it would not exercise the path of a focused
  // editor going away.
  ASSERT_TRUE(tvtest::WaitFor([&] { return leaving->hasFocus(); }));
  QTest::keyClicks(leaving, "gone");
  delete leaving;
  // Checked before the cancel, while the edit buffer would still reveal a value written by the
  // dying editor. The cancel would hide it.
  EXPECT_EQ(Field("Notes").AsString(), "line one\r\nline two");
  Table.Cancel();
}

TEST_F(EditorsTest, ATypedCharacterWithoutA1252FormIsRefusedWithAMessageNamingIt) {
  const QString message = "The character U+0101 cannot be stored in this program's text";
  struct TCase {
    const char* Kind;
    std::function<QWidget*()> Make;
    // Where the keys go.
    std::function<QWidget&(QWidget&)> Target;
  };
  // Plain editors take the keys themselves; the two combo kinds supply a function that returns
  // their inner line edit.
  auto self = [](QWidget& w) -> QWidget& { return w; };
  const TCase cases[] = {
      {"Text", [&] { return Bound<TDBEdit>("Name")(*Form, Source); }, self},
      {"Memo", [&] { return Bound<TDBMemo>("Notes")(*Form, Source); }, self},
      {"Money", [&] { return Bound<TDBMoneyEdit>("Amount")(*Form, Source); }, self},
      {"ComboBox", [&] { return Bound<TDBComboBox>("Category")(*Form, Source); },
       [](QWidget& w) -> QWidget& { return *As<TDBComboBox>(w).lineEdit(); }},
      {"ComboDialog", [&] { return Bound<TDBComboDialog>("Name")(*Form, Source); },
       [](QWidget& w) -> QWidget& { return As<TDBComboDialog>(w).Edit(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    QWidget* editor = c.Make();
    Dialogs().ExpectMessage("MessageWarning", message);
    // A digit suits every case: a text editor takes it as an ordinary character, and the money
    // edit must still be able to read its text as an amount when the table is posted.
    SendText(c.Target(*editor), QString("5\u0101"));
    ASSERT_TRUE(tvtest::WaitFor([] { return Dialogs().Pending() == 0; }));
    // The representable "5" went in; the refused character did not.
    QWidget& target = c.Target(*editor);
    const QString shown = qobject_cast<QLineEdit*>(&target) ? qobject_cast<QLineEdit*>(&target)->text()
                                                            : As<TDBMemo>(target).toPlainText();
    EXPECT_TRUE(shown.contains('5')) << shown.toStdString();
    // Zero means that no character without a 1252 form was found in the text.
    EXPECT_EQ(FirstUnrepresentable(shown), 0u);
    Table.Post();
    delete editor;
  }
}

TEST_F(EditorsTest, UnboundEditorsHoldTheirOwnValue) {
  TDBEdit text(Form.get());
  text.SetText("Own");
  TypeInto(text, "Typed");
  EXPECT_EQ(text.Text(), "Typed");

  TDBMoneyEdit money(Form.get());
  money.SetFormat(Euro);
  // Amounts are whole numbers of ten-thousandths: 12345000 is 1234.50, and the 2.500,25 typed
  // below comes back as 25002500.
  money.SetAmount(12345000);
  EXPECT_EQ(money.text(), "1.234,50 $");
  TypeInto(money, "2.500,25");
  EXPECT_EQ(money.Amount(), 25002500);
  TypeInto(money, "");
  // The empty TypeInto above pressed no key and left the old amount selected, so this call is what
  // empties the edit.
  money.clear();
  EXPECT_EQ(money.Amount(), std::nullopt) << "empty is null";
  TypeInto(money, "12x");
  // A letter is not stopped while typing; the text is parsed when the amount is asked for, and
  // that is where the exception comes from.
  EXPECT_THROW(money.Amount(), tvds::EDatabaseError);

  // The check box's tick enables the date; unticked is null.
  TDBDateEdit date(TDateEditKind::Date, Form.get());
  date.setObjectName("DatePickerFirstFullPeriod");
  date.SetShowCheckBox(true);
  date.SetValue(tvds::EncodeDate(2015, 2, 1));
  EXPECT_TRUE(date.CheckBox().isChecked());
  EXPECT_TRUE(date.Edit().isEnabled());
  date.CheckBox().click();
  EXPECT_EQ(date.Value(), std::nullopt);
  EXPECT_FALSE(date.Edit().isEnabled());
  SaveScreenshot(date, "EditorDateUnticked");
  date.CheckBox().click();
  EXPECT_EQ(date.Value(), tvds::EncodeDate(2015, 2, 1)) << "ticking brings the last date back";

  EXPECT_TRUE(date.Edit().calendarPopup());

  TDBComboBox sorted(Form.get());
  // The lower-case "rent" shows the difference: a sort by character code would put it after
  // "Repairs", because capitals come first.
  sorted.SetItems({"rent", "Fees", "Repairs"}, true);
  QStringList items;
  for (int i = 0; i < sorted.count(); ++i) items << sorted.itemText(i);
  EXPECT_EQ(items, (QStringList{"Fees", "rent", "Repairs"})) << "sorted ignoring case";
  sorted.SetText("Repairs");
  EXPECT_EQ(sorted.Text(), "Repairs");

  TDBSpinEdit spin(Form.get());
  spin.SetRange(1, 5);
  // Null is kept as null and not raised to the lower bound of 1, whereas the 9 set below is cut to
  // the upper bound of 5.
  spin.SetValue(std::nullopt);
  EXPECT_EQ(spin.Value(), std::nullopt);
  spin.SetValue(9);
  EXPECT_EQ(spin.Value(), 5);
}

TEST_F(EditorsTest, TheDateEditGivesNullOnlyWhereTheFieldIsNotRequired) {
  TDBDateEdit date(TDateEditKind::Date, Form.get());
  date.Bind(&Source, "Moved");
  date.SetShowCheckBox(true);
  date.CheckBox().click();
  Table.Post();
  EXPECT_TRUE(Field("Moved").IsNull());

  Field("Moved").SetRequired(true);
  // The first half posted a null, so a date is needed again before Delete can be tried. With the
  // field now required, the key must leave that date in place.
  date.Edit().setDate(QDate(2015, 5, 6));
  QTest::keyClick(&date.Edit(), Qt::Key_Delete);
  EXPECT_EQ(date.Value(), tvds::EncodeDate(2015, 5, 6));
  Table.Post();
  EXPECT_EQ(Field("Moved").AsString(), "2015-05-06");
}

// A day that does not exist is refused where it is typed, by name, and changes nothing.
TEST_F(EditorsTest, TheDateEditRefusesATypedDayThatDoesNotExist) {
  // The editor takes the program's short date form.
  const tvtest::TShortDateFormat format("dd/mm/yyyy");
  struct TCase {
    const char* Typed;
    bool Refused;
  };
  // 2024 is a leap year and 2023 is not, so 29 February is accepted in one and refused in the
  // other. The entry with a month name checks that a date typed in words gets the same test.
  const TCase cases[] = {
      {"31/02/2020", true}, {"31 Feb 2026", true}, {"30/02/2024", true},
      {"29/02/2023", true}, {"29/02/2024", false},
  };
  // Runs the cases over row 1, which has a date, and row 2, where it is null, since a refused text
  // must leave either one as it was.
  for (const int row : {1, 2}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Typed) + (row == 1 ? " over a date" : " over null"));
      Table.First();
      if (row == 2) Table.Next();
      const std::string before = Field("Moved").AsString();
      Table.Edit();
      auto date = std::make_unique<TDBDateEdit>(TDateEditKind::Date, Form.get());
      date->Bind(&Source, "Moved");
      auto* other = new QLineEdit(Form.get());
      Form->show();
      date->show();
      other->show();
      QApplication::setActiveWindow(Form.get());  // the message box of the case before took it
      ASSERT_TRUE(tvtest::TypeDate(*date, c.Typed));
      if (c.Refused) {
        EXPECT_EQ(date->Edit().text(), c.Typed) << "kept as typed until it is left";
        Dialogs().ExpectMessage("MessageWarning", QString("'") + c.Typed + "' is not a valid date");
      }
      // Leaving the editor is what triggers the check, so the expected message has to be
      // registered before this line.
      other->setFocus();
      if (c.Refused) {
        ASSERT_TRUE(tvtest::WaitFor([] { return Dialogs().Pending() == 0; }));
        // Asks the form for its focus child instead of calling hasFocus, which would also require
        // the window to be active just after a message box was open.
        EXPECT_EQ(Form->focusWidget(), &date->Edit()) << "the focus stays";
        EXPECT_EQ(Field("Moved").AsString(), before);
      } else {
        EXPECT_EQ(Field("Moved").AsString(), "2024-02-29");
      }
      // Drops the accepted 29 February as well, so the next case starts from the row's original
      // value.
      Table.Cancel();
      date.reset();
      delete other;
    }
  }
  // Other tests in this process expect US forms such as 02/20/2015, so the default locale is set
  // to US English again.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(EditorsTest, TheLookupComboStoresTheKeyAndShowsTheDisplayField) {
  TDBLookupCombo combo(Form.get());
  combo.setObjectName("lookupKind");
  // The two display fields become the two columns of the drop-down, while the closed box shows
  // only the first, Caption. Code is the value stored in KindId.
  combo.SetLookup(&Kinds, "Code", "Caption;Remark");
  combo.Bind(&Source, "KindId");
  combo.resize(200, combo.sizeHint().height());
  EXPECT_EQ(combo.DropDownRows(), 12);
  EXPECT_EQ(combo.DropDownWidth(), 200);
  EXPECT_EQ(combo.RowCount(), 3);
  EXPECT_EQ(combo.currentText(), "Repairs");

  QTest::keyClick(&combo, Qt::Key_Down);  // the next row: Fees, key 3
  EXPECT_EQ(combo.currentText(), "Fees");
  Table.Post();
  EXPECT_EQ(Field("KindId").AsInteger(), 3);
  EXPECT_EQ(Kinds.FieldByName("Code").AsInteger(), 1) << "bound, the lookup dataset stays where it was";
  Table.Next();
  EXPECT_EQ(combo.currentText(), "") << "null";
  QTest::keyClick(&combo, Qt::Key_Delete);
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse) << "nothing to clear";

  // The drop-down: two columns; a row chosen closes it with the close-up event.
  std::vector<bool> closeUps;
  // The flag tells a row being chosen from a list that was merely closed; both paths must raise
  // the event once.
  combo.OnCloseUp = [&](TDBLookupCombo&, bool chosen) { closeUps.push_back(chosen); };
  Form->show();
  combo.DropDown();
  ASSERT_TRUE(tvtest::WaitFor([&] { return combo.view()->isVisible(); }));
  EXPECT_EQ(combo.model()->columnCount(), 2);
  EXPECT_GE(combo.view()->width(), 200);
  SaveScreenshot(*combo.view()->window(), "EditorLookupDropDown");
  QTest::keyClick(combo.view(), Qt::Key_Return);
  ASSERT_TRUE(tvtest::WaitFor([&] { return closeUps.size() == 1; }));
  EXPECT_TRUE(closeUps[0]);
  combo.DropDown();
  combo.CloseUp();
  ASSERT_TRUE(tvtest::WaitFor([&] { return closeUps.size() == 2; }));
  EXPECT_FALSE(closeUps[1]) << "closed from code, nothing chosen";
  SaveScreenshot(combo, "EditorLookup");
}

TEST_F(EditorsTest, TheUnboundLookupComboMovesItsLookupDataSet) {
  TDBLookupCombo filter(Form.get());
  filter.setObjectName("DBLookupFilter");
  filter.SetLookup(&Kinds, "Code", "Caption");
  filter.SetHint("Choose a kind");
  EXPECT_EQ(filter.toolTip(), "Choose a kind");
  Kinds.First();
  // No row is shown at first, so the first press goes to Rent and the second to Repairs. With no
  // field to write to, the choice shows in the position of Kinds.
  QTest::keyClick(&filter, Qt::Key_Down);
  QTest::keyClick(&filter, Qt::Key_Down);
  EXPECT_EQ(filter.currentText(), "Repairs");
  EXPECT_EQ(Kinds.FieldByName("Code").AsInteger(), 2);
  EXPECT_EQ(Kinds.FieldByName("Caption").AsString(), "Repairs");
  filter.SetText("All");
  EXPECT_EQ(filter.Text(), "All");
  EXPECT_EQ(Kinds.FieldByName("Code").AsInteger(), 2) << "the owner's text moves nothing";

  // Typed text: a row's display text stores its key, other text is stored as typed.
  TDBLookupCombo typed(Form.get());
  typed.SetDropDownList(false);
  // The key is Remark and the text shown is Caption, so typing "Fees" stores "Late". "Shed"
  // matches no caption and is stored unchanged.
  typed.SetLookup(&Kinds, "Remark", "Caption");
  typed.Bind(&Source, "Category");
  TypeInto(*typed.lineEdit(), "Fees");
  Table.Post();
  EXPECT_EQ(Field("Category").AsString(), "Late") << "the key of the row shown";
  TypeInto(*typed.lineEdit(), "Shed");
  Table.Post();
  EXPECT_EQ(Field("Category").AsString(), "Shed");
  typed.lineEdit()->selectAll();
  QTest::keyClick(typed.lineEdit(), Qt::Key_Delete);
  Table.Post();
  EXPECT_TRUE(Field("Category").IsNull()) << "an empty text is null";
}

TEST_F(EditorsTest, AMoneyTextThatIsNoAmountStopsThePostWithItsMessage) {
  TDBMoneyEdit money(Form.get());
  money.SetFormat(Euro);
  money.Bind(&Source, "Amount");
  // The comma is the decimal separator in this format, so a text with two of them is no amount.
  TypeInto(money, "12,3,4");
  try {
    Table.Post();
    ADD_FAILURE() << "posted";
  } catch (const tvds::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "'12,3,4' is not a valid amount");
  }
  // The failed post leaves the record in edit, so the text can still be corrected or the change
  // cancelled.
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Field("Amount").AsCurrency(), 12345000) << "the field keeps its value";
}

TEST_F(EditorsTest, TheRequiredFieldCheckFocusesTheEditor) {
  TDBEdit name(Form.get());
  name.Bind(&Source, "Name");
  TDBEdit other(Form.get());
  Form->show();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  other.setFocus();
  // Sends the dataset's focus request directly, without a failing post; the editor bound to the
  // named field has to answer it.
  Table.DataEvent(tvds::TDataEvent::deFocusControl, &Field("Name"));
  EXPECT_TRUE(name.hasFocus());
}

TEST_F(EditorsTest, TheFactoryMakesEveryCatalogueEditor) {
  // The context of the program: the module's components and code lists, the currency settings.
  const tvdata::TCurrencySettings saved = tvdata::CurrencySettings();
  tvdata::CurrencySettings() = {.CurrencyString = "EUR",
                                .CurrencyDecimals = 2,
                                .CurrencyFormat = 3,
                                .ThousandSeparator = '.',
                                .DecimalSeparator = ','};
  // The context is built while the euro settings are in force and the saved ones are put back
  // straight after. The editors made below must therefore take their currency format from the
  // context, not from the global settings.
  const TEditorContext context = tvui::EditorContextOf(*Module);
  tvdata::CurrencySettings() = saved;
  dezivadb::TDEZIVAQuery logCategories;
  logCategories.SetDatabaseName(Module->DbPrimary().DatabaseName());
  logCategories.SetSQL("SELECT Count(*) AS N FROM TypeCodeDescription WHERE Type = 'CTGY8'");
  logCategories.Open();
  // The expected length of a combo filled from a code list. It is compared with each combo that
  // names an ItemsType, so an editor over another code type would need a count of its own.
  const int logCategoryCount = logCategories.FieldByName("N").AsInteger();
  ASSERT_GT(logCategoryCount, 0);
  for (const tvdata::TEditorSpec& spec : tvdata::EditorCatalogue()) {
    SCOPED_TRACE(spec.Name);
    QWidget* editor = CreateEditor(spec, context, Form.get());
    EXPECT_EQ(editor->objectName().toStdString(), spec.Name);
    EXPECT_EQ(editor->isEnabled(), spec.Enabled);
    TEditorLink* link = EditorLinkOf(*editor);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->DataSource(), spec.DataSource.empty() ? nullptr : Module->DataSource(spec.DataSource));
    EXPECT_EQ(link->FieldName(), spec.Field);
    using K = tvdata::TEditorKind;
    switch (spec.Kind) {
      case K::Lookup: {
        auto* combo = dynamic_cast<TDBLookupCombo*>(editor);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->LookupDataSet(),
                  spec.LookupDataSet.empty() ? nullptr : Module->DataSet(spec.LookupDataSet));
        // The payee boxes take typed text; a box over ids only chooses.
        EXPECT_EQ(combo->DropDownList(), spec.KeyField != "Payee");
        break;
      }
      case K::MoneyEdit:
        ASSERT_NE(dynamic_cast<TDBMoneyEdit*>(editor), nullptr);
        EXPECT_EQ(dynamic_cast<TDBMoneyEdit*>(editor)->Format().Symbol, "EUR");
        EXPECT_EQ(dynamic_cast<TDBMoneyEdit*>(editor)->Format().DecimalSeparator, ',');
        break;
      case K::CheckBox:
        ASSERT_NE(dynamic_cast<TDBCheckBox*>(editor), nullptr);
        EXPECT_EQ(dynamic_cast<TDBCheckBox*>(editor)->ValueChecked(), "True");
        break;
      case K::DatePicker:
        EXPECT_NE(dynamic_cast<TDBDateEdit*>(editor), nullptr);
        break;
      case K::ComboDialog:
        ASSERT_NE(dynamic_cast<TDBComboDialog*>(editor), nullptr);
        EXPECT_EQ(dynamic_cast<TDBComboDialog*>(editor)->TextReadOnly(), spec.ReadOnly);
        break;
      case K::DropDownList:
      case K::ComboBox: {
        auto* combo = dynamic_cast<TDBComboBox*>(editor);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->DropDownList(), spec.Kind == K::DropDownList);
        // Items come either from the specification itself or, when ItemsType is set, from the code
        // list in the database.
        EXPECT_EQ(combo->count(),
                  spec.ItemsType.empty() ? static_cast<int>(spec.Items.size()) : logCategoryCount);
        break;
      }
    }
  }
  tvdata::TEditorSpec wrong{.Name = "luComboWrong",
                            .Kind = tvdata::TEditorKind::Lookup,
                            .DataSource = "DataSourceExpense",
                            .Field = "Property",
                            .LookupDataSet = "sqlNowhere_"};
  try {
    CreateEditor(wrong, context, Form.get());
    ADD_FAILURE() << "made";
  } catch (const EEditorSpecError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The editor luComboWrong names the lookup dataset sqlNowhere_, which does not exist");
  }
}

TEST_F(EditorsTest, TheMemoDialogEditsTheFieldAndPlacesItsButtons) {
  // The handler is registered first because EditMemoField does not return until the dialog has
  // been closed; the checks inside run during that call.
  Dialogs().Expect("MemoDialog", [&](QWidget& dialog) {
    auto& memo = tvtest::Find<TDBMemo>(dialog, "Memo");
    EXPECT_EQ(dialog.windowTitle(), "Expense Notes");
    EXPECT_EQ(Table.State(), TDataSetState::dsEdit) << "the dataset is put into edit";
    EXPECT_EQ(memo.toPlainText(), "line one\nline two");
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, "!");
    dialog.resize(500, 260);
    auto& ok = tvtest::Find<QPushButton>(dialog, "ButtonOK");
    auto& cancel = tvtest::Find<QPushButton>(dialog, "ButtonCancel");
    // The buttons keep to the right edge after the resize: at a width of 500, Cancel ends at 484
    // and OK ends 8 pixels before Cancel starts.
    EXPECT_EQ(cancel.x(), dialog.width() - cancel.width() - 16);
    EXPECT_EQ(ok.x(), cancel.x() - ok.width() - 8);
    SaveScreenshot(dialog, "MemoDialog");
    tvtest::Click(dialog, "ButtonOK");
  });
  EXPECT_TRUE(EditMemoField("Expense Notes", Source, "Notes"));
  EXPECT_EQ(Field("Notes").AsString(), "line one\r\nline two!") << "in the field, not yet posted";
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
  Table.Post();

  Dialogs().Expect("MemoDialog", [&](QWidget& dialog) {
    QTest::keyClicks(&tvtest::Find<TDBMemo>(dialog, "Memo"), "lost");
    tvtest::Click(dialog, "ButtonCancel");
  });
  // A false result tells the caller that the dialog was cancelled; the typed "lost" must not have
  // reached the field.
  EXPECT_FALSE(EditMemoField("Expense Notes", Source, "Notes"));
  EXPECT_EQ(Field("Notes").AsString(), "line one\r\nline two!");
}

TEST_F(EditorsTest, TheShellsMemoSlotShowsTheMemoDialog) {
  std::string text = "first\r\nsecond";
  Dialogs().Expect("MemoDialog", [&](QWidget& dialog) {
    auto& memo = tvtest::Find<TDBMemo>(dialog, "Memo");
    EXPECT_EQ(memo.toPlainText(), "first\nsecond");
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "third");
    tvtest::Click(dialog, "ButtonOK");
  });
  // Works on a plain string passed by reference, with no dataset involved. The text is replaced on
  // OK, and its line breaks come back as carriage return and line feed, including the one typed in
  // the dialog.
  EXPECT_TRUE(Shell.EditMemo("Tenant Notes", text));
  EXPECT_EQ(text, "first\r\nsecond\r\nthird");
}

}  // namespace
