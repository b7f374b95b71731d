// The units dialog reached through the property dialog's "Units" button (the module's
// EditProperty): units of a new property moved to it on OK and gone on Cancel, Close posting a
// pending edit, Delete at once, the rent periods offered and a name taken twice refused; and the
// property dialog's own refusal of an empty name.

#include "ui/dialogs/units_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>

#include "data/data_module.h"
#include "data/flows/property_editor.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/widgets/editors/combo_dialog.h"
#include "platform/widgets/grid/grid_table_view.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/shared_images.h"

namespace {

using tvtest::Dialogs;
using tvui::TfrmUnits;

class UnitsDialogTest : public tvtest::TScreenTest {
 protected:
  UnitsDialogTest() {
    Shared = std::make_unique<tvui::TDataModuleShared>();
    OpenModule();
    tvdata::SetDataModuleData(Module.get());
  }
  ~UnitsDialogTest() override { tvdata::SetDataModuleData(nullptr); }

  int Count(const std::string& sql) { return Module->QueryInteger(sql); }
  static TfrmUnits& Form(QWidget& dialog) { return dynamic_cast<TfrmUnits&>(dialog); }
  // A unit appended and named through the module's table, as the grid's editor leaves it: in edit.
  static void AddUnit(QWidget& dialog, const char* name) {
    tvtest::Find<QAction>(dialog, "ActionAddUnit").trigger();
    Form(dialog).dscUnits.DataSet()->FieldByName("Name").SetAsString(name);
  }
  // The property dialog with the name typed; `units` runs in the units dialog opened from it.
  void ExpectProperty(const char* name, const char* end, tvtest::TDialogHandler units) {
    Dialogs().Expect("rvProperty", [=](QWidget& dialog) {
      auto& property = tvtest::Find<QLineEdit>(dialog, "EditPropertyName");
      property.setFocus();
      QTest::keyClicks(&property, name);
      Dialogs().Expect("frmUnits", units);
      tvtest::Find<tvwidgets::TDBComboDialog>(dialog, "ComboPropertyUnits").Button().click();
      if (std::string(end) == "ButtonCancel")
        Dialogs().Expect("MessageConfirm", [](QWidget& box) { tvtest::Click(box, "ButtonYes"); });
      tvtest::Click(dialog, end);
    });
  }

  std::unique_ptr<tvui::TDataModuleShared> Shared;
};

// Units of a new property wait under -1 and move to it with OK; Cancel leaves none.
TEST_F(UnitsDialogTest, TheUnitsOfANewPropertyFollowItsDialog) {
  const struct {
    const char* Name;
    const char* End;
    bool Stored;
  } cases[] = {{"OK", "ButtonOK", true}, {"Cancel", "ButtonCancel", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int units = Count("select count(*) from Units");
    ExpectProperty("Hill Farm", c.End, [](QWidget& dialog) {
      AddUnit(dialog, "North");
      AddUnit(dialog, "South");
      EXPECT_EQ(Form(dialog).dscUnits.DataSet()->FieldByName("PropertyId").AsInteger(), -1);
      tvtest::SaveScreenshot(dialog, "Units");
      // Close posts the unit still in edit.
      tvtest::Click(dialog, "qrwBitBtn3");
    });
    EXPECT_EQ(Module->PropertyEditor().EditProperty(-1), c.Stored);
    EXPECT_EQ(Count("select count(*) from Units where PropertyId = -1"), 0);
    if (!c.Stored) {
      EXPECT_EQ(Count("select count(*) from Units"), units);
      continue;
    }
    const int id = Module->PropertyEditor().LastPropertyId();
    EXPECT_EQ(Count("select count(*) from Units where PropertyId = " + std::to_string(id)), 2);
    EXPECT_EQ(Count("select NoUnits from Property where PropertyId = " + std::to_string(id)), 2);
  }
}

// On an existing property: Delete at once (tenants keep their unit), no rent period 0 offered, and a
// name taken in another case, added or renamed to, refused with the row kept as typed.
TEST_F(UnitsDialogTest, DeleteAndADuplicateNameOnAnExistingProperty) {
  ExecSql("insert into Units (PropertyId, Name) values (3, 'Flat 2')");
  ExecSql("insert into Units (PropertyId, Name) values (3, 'Flat 3')");
  const int flat3 = Count("select UnitId from Units where PropertyId = 3 and Name = 'Flat 3'");
  ExecSql("update Tenant set Unit = 'Flat 3', UnitId = " + std::to_string(flat3) + " where TenantId = 5");
  Dialogs().Expect("rvProperty", [&](QWidget& dialog) {
    Dialogs().Expect("frmUnits", [&](QWidget& units) {
      TfrmUnits& form = Form(units);
      form.sqlRentPeriod_.First();
      for (; !form.sqlRentPeriod_.Eof(); form.sqlRentPeriod_.Next())
        EXPECT_NE(form.sqlRentPeriod_.FieldByName("Code").AsInteger(), 0);
      tvds::TDataSet& rows = *form.dscUnits.DataSet();
      ASSERT_TRUE(rows.Locate("Name", tvds::TVariant("Flat 3"), 0));
      tvtest::Find<QAction>(units, "ActionDeleteUnit").trigger();
      EXPECT_EQ(Count("select count(*) from Units where UnitId = " + std::to_string(flat3)), 0);

      AddUnit(units, "FLAT 2");
      Dialogs().ExpectError("A unit named \"FLAT 2\" already exists for this property.");
      tvtest::Click(units, "qrwBitBtn3");
      EXPECT_TRUE(units.isVisible());
      EXPECT_EQ(rows.State(), tvds::TDataSetState::dsInsert);
      EXPECT_EQ(rows.FieldByName("Name").AsString(), "FLAT 2");
      rows.FieldByName("Name").SetAsString("Flat 4");
      rows.Post();
      // A rename is refused the same way; Cancel gives the row back its name.
      rows.Edit();
      rows.FieldByName("Name").SetAsString("flat 2");
      Dialogs().ExpectError("A unit named \"flat 2\" already exists for this property.");
      tvtest::Click(units, "qrwBitBtn3");
      EXPECT_TRUE(units.isVisible());
      EXPECT_EQ(rows.State(), tvds::TDataSetState::dsEdit);
      EXPECT_EQ(rows.FieldByName("Name").AsString(), "flat 2");
      rows.Cancel();
      tvtest::Click(units, "qrwBitBtn3");
    });
    tvtest::Find<tvwidgets::TDBComboDialog>(dialog, "ComboPropertyUnits").Button().click();
    tvtest::Click(dialog, "ButtonOK");
  });
  EXPECT_TRUE(Module->PropertyEditor().EditProperty(3));
  EXPECT_EQ(Count("select count(*) from Units where PropertyId = 3 and Upper(Name) = 'FLAT 2'"), 1);
  EXPECT_EQ(Count("select count(*) from Units where PropertyId = 3 and Name = 'Flat 4'"), 1);
  EXPECT_EQ(Count("select UnitId from Tenant where TenantId = 5"), flat3);
}

// The property dialog refuses OK without a name as every record-view dialog does: the label it shows,
// the focus in the field, and what was typed kept for the OK that follows.
TEST_F(UnitsDialogTest, ThePropertyDialogRefusesAnEmptyNameAndKeepsWhatWasTyped) {
  Dialogs().Expect("rvProperty", [&](QWidget& dialog) {
    auto& address = tvtest::Find<QWidget>(dialog, "EditAddress");
    address.setFocus();
    QTest::keyClicks(&address, "1 Mill Lane");
    auto& notes = tvtest::Find<QWidget>(dialog, "EditNotes");
    notes.setFocus();
    QTest::keyClicks(&notes, "Needs a roof");
    Dialogs().ExpectMessage("MessageWarning", "Name is required.");
    tvtest::Click(dialog, "ButtonOK");
    EXPECT_TRUE(dialog.isVisible());
    auto& name = tvtest::Find<QLineEdit>(dialog, "EditPropertyName");
    EXPECT_EQ(dialog.focusWidget(), &name);
    QTest::keyClicks(&name, "Mill House");
    tvtest::Click(dialog, "ButtonOK");
  });
  ASSERT_TRUE(Module->PropertyEditor().EditProperty(-1));
  dezivadb::TDEZIVAQuery& stored =
      Module->OpenTempQuery("select PropertyName, Address, Notes from Property where PropertyId = " +
                            std::to_string(Module->PropertyEditor().LastPropertyId()));
  EXPECT_EQ(stored.FieldByName("PropertyName").AsString(), "Mill House");
  EXPECT_EQ(stored.FieldByName("Address").AsString(), "1 Mill Lane");
  EXPECT_EQ(stored.FieldByName("Notes").AsString(), "Needs a roof");
}

}  // namespace
