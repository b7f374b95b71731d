// The dataset model bridge on the sample database: columns and values, lazy reads that leave the
// dataset alone, notices, the current record both ways, edits, the view order, detail datasets
// and cell errors.

#include "platform/widgets/dataset_model.h"

#include <QDate>
#include <algorithm>
#include <string>
#include <vector>

#include "data/data_catalogue.h"
#include "dbaccess/query.h"
#include "dbaccess/table.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"
#include "platform/widgets/application.h"
#include "platform/widgets/text_bridge.h"
#include "tests/support/ui/screen_fixture.h"

namespace {

using tvds::TDataSet;
using tvtest::Dialogs;
using tvwidgets::TDataSetModel;

// Each test joins Model to a dataset through Source, mostly by calling Open, and then works from
// either side: it moves or edits the dataset and looks at the model, or the reverse. Decodes
// counts the rows the model decodes, which is how the tests tell a cached read from a new one.
class DataSetModelTest : public tvtest::TScreenTest {
 protected:
  // The module's dataset by name, open, with a source the model is joined to.
  TDataSet& Open(const std::string& name) {
    // A module that is already open is kept, so a test can call OpenModule, add rows and only then
    // open the dataset that should contain them.
    tvdata::TDataModuleData& module = Module ? *Module : OpenModule();
    TDataSet* ds = module.Table(name);
    if (!ds) ds = module.Query(name);
    EXPECT_NE(ds, nullptr) << name;
    if (!ds->Active()) ds->Open();
    Source.SetDataSet(ds);
    // Set before the model is joined to the source, so any row decoded during the joining would be
    // counted too. The check for zero decodes in the big-table test depends on this.
    Model.OnDecodeRow = [this](int) { ++Decodes; };
    Model.SetDataSource(&Source);
    return *ds;
  }

  // Goes through data() as a view does, so a call may make the model decode a block of rows.
  QString Cell(int row, int column, int role = Qt::DisplayRole) const {
    return Model.data(Model.index(row, column), role).toString();
  }
  // Searches the model's columns and not the dataset's field list, because fields that are not
  // visible have no column and the two numberings can differ. An unknown name is reported as a
  // failure and gives 0, so the test carries on.
  int Column(const std::string& field) const {
    for (int c = 0; c < Model.columnCount(); ++c)
      if (Model.ColumnField(c)->FieldName() == field) return c;
    ADD_FAILURE() << "no column " << field;
    return 0;
  }
  // The big fixture: 1,000 more tenants and 10,000 more charges, spread over them.
  void AddTenantsAndIncome() {
    // Fill numbers :Id from 0, so the tenants get the ids 1000 to 1999. The charges below use 1000
    // + i % 1000, which gives each of those tenants ten: charge 1234 goes to tenant 1234, and so
    // does charge 234.
    Fill(
        1000,
        "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
        "CurrentRent, RentPeriod) values (:Id + 1000, 1, 'Tenant ' + Cast(:Id as char(6)), 'U', false, true, "
        "'2014-01-01', 500, -1)");
    Fill(10000,
         "insert into Income (IsDeleted, Payment, PropertyId, TenantId, AmountDue, IncomeDate, ForPeriod, "
         "Reference, Category) values (false, false, 1, :Tenant, 500, '2014-01-01', '2014-01-01', "
         "'Rent Due', 'Rent')");
  }
  // Runs one statement count times inside a single transaction, through a query of its own, so
  // open datasets are not told of the change. A parameter is set only if the SQL names it, which
  // lets the tests use this for plain updates and deletes with a count of 1.
  void Fill(int count, const std::string& sql) {
    dezivadb::TDEZIVAQuery insert;
    insert.SetDatabaseName(Module->DbPrimary().DatabaseName());
    insert.SetSQL(sql);
    Module->DbPrimary().StartTransaction();
    for (int i = 0; i < count; ++i) {
      if (sql.find(":Id") != std::string::npos) insert.ParamByName("Id")->SetAsInteger(i);
      if (sql.find(":Tenant") != std::string::npos)
        insert.ParamByName("Tenant")->SetAsInteger(1000 + i % 1000);
      insert.ExecSQL();
    }
    Module->DbPrimary().Commit();
  }

  void TearDown() override {
    // The model lets go of its source first, so that whatever the base fixture does to the
    // datasets no longer reaches it.
    Model.SetDataSource(nullptr);
    tvtest::TScreenTest::TearDown();
  }

  // Declared before Model, so it is destroyed after it and the model never outlives the source it
  // was joined to.
  tvds::TDataSource Source;
  TDataSetModel Model;
  int Decodes = 0;
};

TEST_F(DataSetModelTest, CellsShowTheFieldsTextsAndTypedValuesOfEveryRow) {
  TDataSet& ds = Open("tblIncome_");
  ASSERT_GT(Model.rowCount(), 3);
  int visible = 0;
  // Fields that are not visible must not appear as columns, so the expected number is counted from
  // the dataset.
  for (tvds::TField* field : ds.Fields().List()) visible += field->Visible() ? 1 : 0;
  ASSERT_EQ(Model.columnCount(), visible);
  for (int c = 0; c < Model.columnCount(); ++c)
    EXPECT_EQ(Model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
              tvwidgets::TextToQString(Model.ColumnField(c)->DisplayLabel()));
  // Every cell of the first rows reads as the dataset shows the row itself, lookups and
  // calculated fields included.
  ds.First();
  // The dataset steps along with the row number. ColumnField returns the dataset's own field,
  // whose DisplayText belongs to the current record, so the comparison holds only while both stand
  // on the same row.
  for (int row = 0; row < 4; ++row, ds.Next()) {
    for (int c = 0; c < Model.columnCount(); ++c) {
      tvds::TField& field = *Model.ColumnField(c);
      EXPECT_EQ(Cell(row, c).toStdString(), tvwidgets::TextToQString(field.DisplayText()).toStdString())
          << row << " " << field.FieldName();
      // A null must give an invalid variant for editing, not an empty text or a zero; the sort
      // test relies on the same rule to recognise nulls.
      EXPECT_EQ(Model.data(Model.index(row, c), Qt::EditRole).isValid(), !field.IsNull())
          << field.FieldName();
    }
  }
  // Back to the first record, because the checks below read row 0 of the model and compare it with
  // the dataset's current record.
  ds.First();
  const struct {
    const char* Field;
    QMetaType::Type Type;
    bool Right;
  } typed[] = {{"IncomeDate", QMetaType::QDate, false},
               {"AmountDue", QMetaType::QString, true},
               {"TenantId", QMetaType::Int, true},
               {"IsDeleted", QMetaType::Bool, false},
               {"Tenant", QMetaType::QString, false}};
  // Right stands for the alignment role being given at all; for the other fields the model returns
  // nothing for it.
  for (const auto& t : typed) {
    const QModelIndex index = Model.index(0, Column(t.Field));
    EXPECT_EQ(Model.data(index, Qt::EditRole).typeId(), t.Type) << t.Field;
    EXPECT_EQ(Model.data(index, Qt::TextAlignmentRole).isValid(), t.Right) << t.Field;
  }
  // Currency is an exact decimal.
  const QString due = Model.data(Model.index(0, Column("AmountDue")), Qt::EditRole).toString();
  EXPECT_DOUBLE_EQ(due.toDouble(), ds.FieldByName("AmountDue").AsFloat());
  EXPECT_TRUE(due.contains('.')) << due.toStdString();
}

TEST_F(DataSetModelTest, ReadingRowsLeavesTheDataSetItsLinksAndScrollEventsAlone) {
  TDataSet& ds = Open("tblTenant");
  // Away from the first row, so a read that lost the position and ended at the start would be
  // noticed.
  ds.MoveBy(2);
  const tvds::TBookmark current = ds.GetBookmark();
  int scrolls = 0, changes = 0;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  tvds::TDataSource other;
  // A second link beside the model's own, to catch notices that other controls on the dataset
  // would receive.
  other.SetDataSet(&ds);
  other.OnDataChange = [&](tvds::TDataSource&, tvds::TField*) { ++changes; };
  for (int row = Model.rowCount() - 1; row >= 0; --row)
    for (int c = 0; c < Model.columnCount(); ++c) Cell(row, c);
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ds.GetBookmark(), current);
  EXPECT_EQ(Model.CurrentRow(), 2);
  // Removed because the handler refers to locals of this test, while the dataset lives on into the
  // tear-down.
  ds.AfterScroll = nullptr;
}

TEST_F(DataSetModelTest, TenThousandRowsDecodeOnlyTheBlocksTheViewAsksFor) {
  OpenModule();
  // Must come before Open, so that the row list already holds the added charges when the model
  // first reads it.
  AddTenantsAndIncome();
  TDataSet& ds = Open("tblIncome_");
  const int rows = Model.rowCount();
  ASSERT_GE(rows, 10000);
  EXPECT_EQ(Decodes, 0) << "the row list decodes no field";
  Cell(5000, 0);
  // One cell costs one block and no more: Decodes counts rows, so it now equals the block size.
  EXPECT_EQ(Decodes, TDataSetModel::BlockSize);
  Cell(5001, 1);
  EXPECT_EQ(Decodes, TDataSetModel::BlockSize) << "the block is cached";
  Model.SetCacheLimit(200);
  // At least 100 reads spread over the whole table, each far from the one before, so the cache has
  // to drop rows to stay within its limit.
  for (int row = 0; row < rows; row += 100) Cell(row, 0);
  EXPECT_LE(Model.CachedRowCount(), 200);

  // A scroll, a post, a delete: no notice re-reads every row.
  Model.SetCacheLimit(TDataSetModel::DefaultCacheLimit);
  // Brings the first block into the cache before the counter is cleared. From here on Decodes
  // shows only what the notices cause.
  Cell(0, 0);
  Decodes = 0;
  ds.First();
  ds.Next();
  EXPECT_EQ(Model.CurrentRow(), 1);
  ds.Edit();
  ds.FieldByName("Reference").SetAsString("posted");
  ds.Post();
  EXPECT_EQ(Cell(1, Column("Reference")), "posted");
  // The post made the model forget the one row it changed; its neighbours came from the cache.
  EXPECT_EQ(Decodes, 1);
  ds.Delete();
  EXPECT_EQ(Model.rowCount(), rows - 1);
  Cell(0, 0);
  // Row 0 survived the delete of row 1, so reading it costs nothing.
  EXPECT_EQ(Decodes, 1);
  // A refresh drops the decoded rows; only the rows asked for are read again.
  ds.Refresh();
  // Still 1, since the refresh decodes nothing by itself; the next read brings in a whole block,
  // hence 1 + BlockSize below.
  EXPECT_EQ(Decodes, 1);
  Cell(0, 0);
  EXPECT_EQ(Decodes, 1 + TDataSetModel::BlockSize);

  // Grid mode reads the row list in blocks; a jump to the last row reads the list, not the rows.
  Model.SetGridMode(true);
  // In this mode the row count is what has been fetched so far, not the size of the table.
  EXPECT_EQ(Model.rowCount(), TDataSetModel::BlockSize);
  EXPECT_TRUE(Model.canFetchMore({}));
  Model.fetchMore({});
  EXPECT_EQ(Model.rowCount(), 2 * TDataSetModel::BlockSize);
  Decodes = 0;
  ds.Last();
  // The jump makes the list complete. One row was deleted above, so rows - 1 remain and the last
  // has the index rows - 2.
  EXPECT_EQ(Model.rowCount(), rows - 1);
  EXPECT_EQ(Model.CurrentRow(), rows - 2);
  EXPECT_EQ(Decodes, 0);
}

TEST_F(DataSetModelTest, TheCurrentRecordFollowsBothWaysWithoutAMoveBack) {
  TDataSet& ds = Open("tblTenant");
  ASSERT_GT(Model.rowCount(), 3);
  int scrolls = 0;
  std::vector<int> moves;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  Model.OnCurrentRowChanged = [&](int row) { moves.push_back(row); };
  ASSERT_TRUE(Model.SetCurrentRow(3));
  EXPECT_EQ(scrolls, 1);
  // OnCurrentRowChanged tells the view of moves that began in the dataset. Calling it for the
  // view's own move would send the view a move back.
  EXPECT_TRUE(moves.empty()) << "no move back to the view";
  EXPECT_EQ(ds.FieldByName("TenantId").AsString(), Cell(3, Column("TenantId")).toStdString());
  EXPECT_TRUE(Model.SetCurrentRow(3));
  // Choosing the row that is already current does not move the dataset a second time.
  EXPECT_EQ(scrolls, 1);
  ds.First();
  const std::string name = Cell(2, Column("TenantName")).toStdString();
  ASSERT_TRUE(ds.Locate("TenantName", tvds::TVariant(name), 0));
  ds.Last();
  // One entry for each dataset move: First gives 0, Locate gives 2, Last gives the final row. The
  // two SetCurrentRow calls left none.
  EXPECT_EQ(moves, (std::vector<int>{0, 2, Model.rowCount() - 1}));
  ds.AfterScroll = nullptr;
}

// A move to a record leaves the rows as read; a row another statement added meanwhile shows at the
// next notice, a move's included.
TEST_F(DataSetModelTest, AMoveKeepsTheRowsAndARowAddedElsewhereShowsAtTheNextNotice) {
  TDataSet& ds = Open("tblTenant");
  const int rows = Model.rowCount();
  ASSERT_GT(rows, 3);
  ds.MoveBy(2);
  const tvds::TBookmark mark = ds.GetBookmark();
  Cell(0, 0);
  Decodes = 0;
  // Three moves that end where they began: one row on, back by bookmark, then a search for the
  // record's own id. None of them may cost the model its decoded rows.
  ds.MoveBy(1);
  ds.GotoBookmark(mark);
  ASSERT_TRUE(ds.Locate("TenantId", ds.FieldByName("TenantId").AsInteger(), 0));
  EXPECT_EQ(Model.rowCount(), rows);
  EXPECT_EQ(Model.CurrentRow(), 2);
  Cell(0, 0);
  EXPECT_EQ(Decodes, 0) << "the decoded rows stay";
  Fill(1,
       "insert into Tenant (TenantId, PropertyId, TenantName, Unit, IsDeleted, Active, TenancyStart, "
       "CurrentRent, RentPeriod) values (:Id + 9000, 1, 'Added elsewhere', 'U', false, true, '2014-01-01', "
       "500, -1)");
  // A move to the record that is already current. Its notice is enough for the model to find the
  // row that Fill added behind the dataset's back.
  ds.GotoBookmark(mark);
  ASSERT_EQ(Model.rowCount(), rows + 1);
  EXPECT_EQ(Model.CurrentRow(), 2);
  bool shown = false;
  // The place of the new row depends on the dataset's order, so the whole list is searched.
  for (int row = 0; row < Model.rowCount(); ++row)
    shown = shown || Cell(row, Column("TenantName")) == "Added elsewhere";
  EXPECT_TRUE(shown);
}

TEST_F(DataSetModelTest, EditsPostOnLeavingTheRowAndRefusalsShowTheirMessage) {
  TDataSet& ds = Open("tblTenant");
  const int name = Column("TenantName");
  ASSERT_TRUE(Model.setData(Model.index(1, name), QString("Zoë Brown"), Qt::EditRole));
  // The edit is held in the dataset's current record and is not posted yet.
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsEdit);
  EXPECT_EQ(Cell(1, name), "Zoë Brown") << "the row in edit shows the edited value";
  // A character without a 1252 form, a bad number and a validation refusal keep the value.
  Dialogs().ExpectError("The character U+0101 cannot be stored in this program's text");
  EXPECT_FALSE(Model.setData(Model.index(1, name), QString("Mā"), Qt::EditRole));
  const int rent = Column("CurrentRent");
  Dialogs().ExpectError("'abc' is not a valid value for field 'CurrentRent'");
  EXPECT_FALSE(Model.setData(Model.index(1, rent), QString("abc"), Qt::EditRole));
  // An exception raised by the field's validation ends in a message and a false result from
  // setData, not in an exception that reaches the view.
  ds.FieldByName("TenantName").OnValidate = [](tvds::TField& f) {
    if (f.AsString().empty()) tvds::DatabaseError("Name must be entered");
  };
  Dialogs().ExpectError("Name must be entered");
  EXPECT_FALSE(Model.setData(Model.index(1, name), QString(""), Qt::EditRole));
  EXPECT_EQ(Cell(1, name), "Zoë Brown");
  // Leaving the row posts it.
  ASSERT_TRUE(Model.SetCurrentRow(2));
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsBrowse);
  EXPECT_EQ(Cell(1, name), "Zoë Brown");
  // Taken off before the next part, whose refusals are to come from BeforePost alone.
  ds.FieldByName("TenantName").OnValidate = nullptr;

  // Escape cancels; a post that fails keeps the row in edit with the view on it.
  ASSERT_TRUE(Model.setData(Model.index(2, name), QString("Changed"), Qt::EditRole));
  Model.CancelRow();
  EXPECT_NE(Cell(2, name), "Changed");
  ds.BeforePost = [](TDataSet&) { tvds::DatabaseError("Name must be entered"); };
  ASSERT_TRUE(Model.setData(Model.index(2, name), QString("Again"), Qt::EditRole));
  Dialogs().ExpectError("Name must be entered");
  // The move needs the post to succeed first. When that fails, SetCurrentRow answers false and the
  // typed value stays in edit on row 2, so the user can correct it.
  EXPECT_FALSE(Model.SetCurrentRow(0));
  EXPECT_EQ(ds.State(), tvds::TDataSetState::dsEdit);
  EXPECT_EQ(Model.CurrentRow(), 2);
  Dialogs().ExpectError("Name must be entered");
  EXPECT_FALSE(Model.CommitRow());
  ds.BeforePost = nullptr;
  // The edit that was refused twice is still there, and posts once nothing stands in its way.
  EXPECT_TRUE(Model.CommitRow());
  // Asks for the name and the id together, to prove that the value went to the row that was
  // edited.
  EXPECT_EQ(Module->QueryInteger("select count(*) from Tenant where TenantName = 'Again' and TenantId = " +
                                 ds.FieldByName("TenantId").AsString()),
            1);
}

TEST_F(DataSetModelTest, InsertAndAppendShowTheNewRowWhereTheDataSetPutsIt) {
  TDataSet& ds = Open("tblTenant");
  const int rows = Model.rowCount();
  Model.AppendRow();
  EXPECT_EQ(Model.rowCount(), rows + 1);
  // Rows count from 0, so the appended row has the old row count as its index.
  EXPECT_EQ(Model.CurrentRow(), rows);
  ASSERT_TRUE(Model.setData(Model.index(rows, Column("TenantName")), QString("Appended"), Qt::EditRole));
  EXPECT_EQ(Cell(rows, Column("TenantName")), "Appended");
  ds.FieldByName("PropertyId").SetAsInteger(1);
  ds.FieldByName("TenancyStart").SetAsDateTime(tvds::EncodeDate(2015, 1, 1));
  ds.FieldByName("CurrentRent").SetAsFloat(100);
  ds.FieldByName("RentPeriod").SetAsInteger(1);
  ds.FieldByName("IsDeleted").SetAsBoolean(false);
  ASSERT_TRUE(Model.CommitRow());
  EXPECT_EQ(Model.rowCount(), rows + 1);
  // Looks the row up through CurrentRow, since a posted row need not stay at the index where it
  // was appended.
  EXPECT_EQ(Cell(Model.CurrentRow(), Column("TenantName")), "Appended");
  // An insert cancelled leaves no row behind.
  Model.SetCurrentRow(0);
  Model.InsertRow();
  // The original rows, the appended one and the insert still pending; cancelling takes away only
  // the last.
  EXPECT_EQ(Model.rowCount(), rows + 2);
  // The new row takes the place of the current one, which was row 0, and pushes that one down.
  EXPECT_EQ(Model.CurrentRow(), 0);
  Model.CancelRow();
  EXPECT_EQ(Model.rowCount(), rows + 1);
}

// Ascending: nulls first, text by the 1252 case table, the dataset's order breaking ties.
int Compare(const tvds::TVariant& a, const tvds::TVariant& b) {
  // Only a null gives -1, only b null gives 1, and two nulls give 0, so a null stands before any
  // text.
  if (a.IsNull() || b.IsNull()) return int(b.IsNull()) - int(a.IsNull());
  const std::string x = tvds::UpperCase1252(a.AsString()), y = tvds::UpperCase1252(b.AsString());
  return x.compare(y) < 0 ? -1 : x == y ? 0 : 1;
}

TEST_F(DataSetModelTest, TheViewOrderSortsStablyByColumnsAndMapsToTheDataSetOrder) {
  TDataSet& ds = Open("tblTenant");
  // Names differing only in case, and a null, so that the rules show.
  ds.First();
  // The empty string stands for clearing the field, which gives a null. "abc" and "ABC" are equal
  // once in upper case, so they make a tie that only the dataset's order can settle.
  const char* names[] = {"abc", "ABC", "", "Abd"};
  for (const char* text : names) {
    ds.Edit();
    if (*text)
      ds.FieldByName("Unit").SetAsString(text);
    else
      ds.FieldByName("Unit").Clear();
    ds.Post();
    ds.Next();
  }
  const int unit = Column("Unit"), rent = Column("CurrentRent");
  // One key ascending, the same key descending, and two keys of which the second, descending,
  // decides only where the units are equal.
  const struct {
    std::vector<TDataSetModel::TSortKey> Keys;
  } cases[] = {{{{unit, false}}}, {{{unit, true}}}, {{{unit, false}, {rent, true}}}};
  for (const auto& c : cases) {
    Model.SortBy(c.Keys);
    for (int row = 1; row < Model.rowCount(); ++row) {
      int order = 0;
      for (const auto& key : c.Keys) {
        auto value = [&](int r) { return Model.data(Model.index(r, key.Column), Qt::EditRole); };
        auto variant = [&](const QVariant& v) {
          return v.isValid() ? tvds::TVariant(tvwidgets::QStringToText(v.toString()))
                             : tvds::TVariant::Null();
        };
        // The rent is compared as a number; as text, 1000 would come before 612.
        order = key.Column == rent ? (value(row - 1).toDouble() < value(row).toDouble()   ? -1
                                      : value(row - 1).toDouble() > value(row).toDouble() ? 1
                                                                                          : 0)
                                   : Compare(variant(value(row - 1)), variant(value(row)));
        // Turning the result round also moves the nulls to the end in a descending sort.
        if (key.Descending) order = -order;
        if (order != 0) break;
      }
      EXPECT_LE(order, 0) << "row " << row;
      if (order == 0) {
        // Equal rows keep the dataset's order even under a descending key, so the tie itself is
        // not turned round.
        EXPECT_LT(Model.DataSetRow(row - 1), Model.DataSetRow(row)) << "stable at " << row;
      }
      // The two mappings must undo each other, or a move in the dataset would mark the wrong row
      // in the view.
      EXPECT_EQ(Model.ViewRow(Model.DataSetRow(row)), row);
    }
  }
  Model.SortBy({{unit, false}});
  EXPECT_FALSE(Model.data(Model.index(0, unit), Qt::EditRole).isValid()) << "nulls first";
  // The current record maps through the view order.
  ASSERT_TRUE(Model.SetCurrentRow(0));
  EXPECT_TRUE(ds.FieldByName("Unit").IsNull());
  // Without keys the view goes back to the dataset's own order.
  Model.SortBy({});
  const int last = Model.rowCount() - 1;
  EXPECT_EQ(Model.DataSetRow(last), last);
}

// The tenant list read again after a change, as a screen's refresh reads it (a reopen): the view
// order is that of a fresh sort whether the change touched the sort column or another one.
TEST_F(DataSetModelTest, AReopenedListSortsAsAFreshSortWhateverColumnChanged) {
  OpenModule();
  AddTenantsAndIncome();
  TDataSet& ds = Open("tblTenant");
  const int name = Column("TenantName");
  // Sorted once, before any change; the model has to keep these keys through each reopen in the
  // loop.
  Model.SortBy({{name, false}});
  const auto sortedNames = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < Model.rowCount(); ++row) names.push_back(Cell(row, name).toStdString());
    return names;
  };
  // The changes add up from case to case. Tenants 1500 and 1700 come from the filled rows. The
  // third case changes nothing in the order, since names compare without regard to case, but the
  // text shown must still be the new one.
  const struct {
    const char* What;
    const char* Sql;
  } cases[] = {
      {"another column", "update Tenant set CurrentRent = 612 where TenantId = 1500"},
      {"a name moving to the top", "update Tenant set TenantName = 'Aaron First' where TenantId = 1500"},
      {"a name in other case only", "update Tenant set TenantName = 'AARON FIRST' where TenantId = 1500"},
      {"a name moving to the end", "update Tenant set TenantName = 'zz Last' where TenantId = 1500"},
      {"a row gone", "delete from Tenant where TenantId = 1700"},
  };
  for (const auto& c : cases) {
    Fill(1, c.Sql);
    ds.Close();
    ds.Open();
    const std::vector<std::string> shown = sortedNames();
    // What a model that never sorted this dataset before shows.
    TDataSetModel fresh;
    tvds::TDataSource source;
    source.SetDataSet(&ds);
    fresh.SetDataSource(&source);
    fresh.SortBy({{name, false}});
    // Fatal, because the loop below uses the same row numbers to index shown.
    ASSERT_EQ(fresh.rowCount(), static_cast<int>(shown.size())) << c.What;
    for (int row = 0; row < fresh.rowCount(); ++row)
      ASSERT_EQ(fresh.data(fresh.index(row, name), Qt::DisplayRole).toString().toStdString(),
                shown[static_cast<size_t>(row)])
          << c.What << " row " << row;
    // source is declared after fresh and so is destroyed before it; the model has to be detached
    // by then.
    fresh.SetDataSource(nullptr);
  }
  // The fourth case's name is still last after the delete in the fifth.
  EXPECT_EQ(sortedNames().back(), "zz Last");
}

TEST_F(DataSetModelTest, ADetailModelFollowsItsMaster) {
  tvdata::TDataModuleData& module = OpenModule();
  TDataSet& detail = Open("sqlTenantIncome_");
  tvds::TDataSource* masterSource = module.DataSource("DataSourceTenantList");
  ASSERT_NE(masterSource, nullptr);
  TDataSet& master = *masterSource->DataSet();
  if (!master.Active()) master.Open();
  int checked = 0;
  // Moving the master is all that happens here; the model must pick up the detail's new rows
  // without being told. Four masters are enough.
  for (master.First(); !master.Eof() && checked < 4; master.Next(), ++checked) {
    const int expected =
        module.QueryInteger("select count(*) from Income where IsDeleted = false and TenantId = " +
                            master.FieldByName("TenantId").AsString());
    EXPECT_EQ(Model.rowCount(), expected) << master.FieldByName("TenantId").AsString();
    // A tenant without income has no first row to look at; the count above has already checked
    // that case.
    if (expected > 0) {
      EXPECT_EQ(Cell(0, Column("TenantId")).toStdString(), master.FieldByName("TenantId").AsString());
    }
  }
  // With a single master there would have been no move for the detail to follow.
  EXPECT_GT(checked, 1);
  detail.Close();
  EXPECT_EQ(Model.rowCount(), 0);
}

// A dataset opened again with its controls disabled (as a detail follows its master) makes its
// fields again: the columns are the new fields, never those of before.
TEST_F(DataSetModelTest, ADataSetReopenedWithItsControlsDisabledShowsItsNewFields) {
  OpenModule();
  dezivadb::TDEZIVAQuery query;
  query.SetDatabaseName(Module->DbPrimary().DatabaseName());
  query.SetSQL("select TenantId, TenantName from Tenant where TenantId = 5");
  query.Open();
  Source.SetDataSet(&query);
  Model.SetDataSource(&Source);
  ASSERT_EQ(Model.columnCount(), 2);
  // Keeps the close and the reopen from being announced one by one, so the model first hears of
  // them at EnableControls, when the old fields have already been replaced.
  query.DisableControls();
  query.Close();
  query.SetSQL("select PropertyId, PropertyName, Address from Property where PropertyId = 3");
  query.Open();
  query.EnableControls();
  ASSERT_EQ(Model.columnCount(), 3);
  // Compares the pointers, not the names: a column that kept an old field would point to an object
  // that no longer exists.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Model.ColumnField(c), query.Fields()[c]) << c;
  EXPECT_EQ(Cell(0, 1).toStdString(), query.FieldByName("PropertyName").AsString());
  // The query is a local while the model belongs to the fixture, so the two are parted before the
  // query goes.
  Model.SetDataSource(nullptr);
}

TEST_F(DataSetModelTest, ACellThatFailsToReadIsEmptyAndShownOnceUntilReset) {
  TDataSet& ds = Open("tblTenant");
  const int name = Column("TenantName");
  ds.FieldByName("TenantName").OnGetText = [](tvds::TField&, std::string&, bool) {
    tvds::DatabaseError("Lookup dataset is closed");
  };
  // Drops the rows already decoded, so that the cells are read again through the failing handler.
  Model.Reset();
  Dialogs().ExpectError("Lookup dataset is closed");
  // Each row fails, yet only one error is expected: a message for each cell would flood the user
  // while the grid paints.
  for (int row = 0; row < Model.rowCount(); ++row) EXPECT_EQ(Cell(row, name), "");
  EXPECT_EQ(Dialogs().Pending(), 0u);
  Dialogs().ExpectError("Lookup dataset is closed");
  // The reset also clears the note that the error has been shown, so the next failing read reports
  // it once more.
  Model.Reset();
  Cell(0, name);
  ds.FieldByName("TenantName").OnGetText = nullptr;
}

}  // namespace
