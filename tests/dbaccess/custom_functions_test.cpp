// Custom SQL functions declared on the engine component and computed by its event.
#include <gtest/gtest.h>

#include <functional>

#include "dbaccess/engine_component.h"
#include "dbaccess/params.h"
#include "dbaccess/query.h"
#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using dezivadb::TDEZIVAFunction;
using tvds::TFieldType;

// Runs each test on the Charges table with four functions declared and one handler that serves
// them all by name. Calls records what reaches this handler as Name(argument), so a test can show
// that the engine really asked the event.
class CustomFunctionsTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    CreateCharges(TenCharges());
    dezivadb::TDEZIVAEngine& engine = dezivadb::RequireEngine();
    EXPECT_NE(DbErrorOf([&] { engine.SetFunctions({}); }), "") << "the list is fixed while the engine runs";
    // Declarations can change only on a stopped engine, hence the order: stop, declare, install
    // the event, start. Every successful restart in these tests is followed by an explicit
    // Database.Open().
    engine.SetActive(false);
    // Each entry gives the name, the result type and the parameter types in order. All four take
    // exactly one parameter, which is why the handler reads Items(0) without looking at the count.
    engine.SetFunctions({{"Twice", TFieldType::ftInteger, {TFieldType::ftInteger}},
                         {"Shout", TFieldType::ftString, {TFieldType::ftString}},
                         {"Long", TFieldType::ftString, {TFieldType::ftString}},
                         {"Fails", TFieldType::ftInteger, {TFieldType::ftInteger}}});
    engine.SetOnCustomFunction([this](dezivadb::TDEZIVAEngine&, const std::string& name,
                                      dezivadb::TDEZIVAParams& params, tvds::TVariant& result) {
      // Recorded before the branches, so a call to Fails is logged even though it then throws.
      Calls.push_back(name + "(" + params.Items(0)->AsString() + ")");
      if (name == "Twice") result = tvds::TVariant(params.Items(0)->AsInteger() * 2);
      if (name == "Shout")
        result = params.Items(0)->IsNull() ? tvds::TVariant::Null()
                                           : tvds::TVariant(params.Items(0)->AsString() + "!");
      // The argument is a length written as text: Long('512') answers 512 characters, so a
      // statement can pick a size on either side of the limit.
      if (name == "Long") result = tvds::TVariant(std::string(std::stoul(params.Items(0)->AsString()), 'x'));
      // The exception's text has to come out in the database error; the failing cases search for
      // "no answer for".
      if (name == "Fails") throw std::runtime_error("no answer for " + params.Items(0)->AsString());
    });
    engine.SetActive(true);
    Database.Open();
  }
  void TearDown() override {
    // The handler captures this fixture, so it is detached before the fixture goes away.
    dezivadb::RequireEngine().SetOnCustomFunction(nullptr);
    TDataSetTest::TearDown();
  }
  std::vector<std::string> Calls;
};

// Through a dataset's filter: the expression evaluator calls the functions for every record.
TEST_P(CustomFunctionsTest, CallsReachTheEventAndResultsComeBackInTheDeclaredType) {
  if (GetParam() == TDatabasePlace::kRemote)
    GTEST_SKIP() << "the filter is evaluated by the server's engine, which has its own functions";
  auto table = NewTable();
  table->Open();
  // Twice(Id) > 16 needs an Id above 8, which leaves 9 and 10 of the ten rows. Long('512') does
  // not depend on the row, so its comparison holds for the whole table; 512 characters still fit,
  // while the failing cases show that 513 do not.
  struct {
    std::string Filter;
    std::vector<int32_t> Ids;
  } cases[] = {
      {"Twice(Id) = 4", {2}},
      {"Twice(Id) > 16", {9, 10}},
      {"Shout(Name) = 'Jones!'", {2}},
      {"Long('512') = '" + std::string(512, 'x') + "'", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    // The filter is off while its text changes, so each round evaluates only its own expression.
    table->SetFiltered(false);
    table->SetFilterText(c.Filter);
    table->SetFiltered(true);
    EXPECT_EQ(Walk(*table, true), c.Ids) << c.Filter;
  }
  // Proves that the row's own values arrived as arguments: the Id of row 2, and its Name before
  // Shout adds the mark.
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "Twice(2)"), Calls.end());
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "Shout(Jones)"), Calls.end());

  // A failing function, or a string result longer than its declared size, fails the read with
  // its text, never a silent NULL or a cut text.
  const struct {
    // Long('2000') IS NULL is the telling case: if an oversized result were quietly turned into
    // NULL, the filter would be true and no error would appear.
    const char* Filter;
    const char* Error;
  } failing[] = {
      {"Fails(Id) = 1", "no answer for"},
      {"Long('513') = 'x'", "The custom function LONG returned a value of the wrong size"},
      {"Long('2000') IS NULL", "The custom function LONG returned a value of the wrong size"},
  };
  for (const auto& c : failing) {
    table->SetFiltered(false);
    table->SetFilterText(c.Filter);
    // Switching the filter on and walking the rows are guarded together, so the error counts
    // whichever of the two raises it.
    const std::string error = DbErrorOf([&] {
      table->SetFiltered(true);
      Walk(*table, true);
    });
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Filter << ": " << error;
  }
}

// Through SQL: the statement's columns, WHERE and grouping call the same event.
TEST_P(CustomFunctionsTest, SqlStatementsCallTheFunctionsAndFailWithThem) {
  if (GetParam() == TDatabasePlace::kRemote)
    GTEST_SKIP() << "a remote statement runs in the server's engine, which has its own functions";
  dezivadb::TDEZIVAQuery query(nullptr);
  query.SetDatabaseName("DB");
  query.SetSQL("SELECT Id, Twice(Id) AS Doubled, Shout(Name) AS Loud FROM Charges WHERE Twice(Id) > 16");
  query.Open();
  EXPECT_EQ(Walk(query, true), (std::vector<int32_t>{9, 10}));
  // Back on the first row after the walk, which is Id 9, so Doubled is 2 * 9 = 18.
  query.First();
  EXPECT_EQ(query.FieldByName("Doubled").AsInteger(), 18);
  EXPECT_EQ(query.FieldByName("Loud").AsString().back(), '!');
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "Twice(9)"), Calls.end());
  query.Close();

  // The Ids 1 to 10 add up to 55, so the sum of the doubled values is 110.
  query.SetSQL("SELECT SUM(Twice(Id)) AS Total FROM Charges");
  query.Open();
  EXPECT_EQ(query.FieldByName("Total").AsInteger(), 110);
  query.Close();

  // One statement returns rows and the other changes them. The walk runs only if a result set was
  // left open, so an error raised while reading rows is caught as well as one raised by execution.
  for (const auto& [sql, expected] : {std::pair{"SELECT Fails(Id) FROM Charges", "no answer for"},
                                      std::pair{"UPDATE Charges SET Name = Long('600')", "wrong size"}}) {
    query.SetSQL(sql);
    const std::string error = DbErrorOf([&] {
      query.ExecSQL();
      if (query.Active()) Walk(query, true);
    });
    EXPECT_NE(error.find(expected), std::string::npos) << sql << ": " << error;
  }
  // Long answers only x characters, so a cut value stored by the failed UPDATE would match this
  // pattern.
  query.SetSQL("SELECT COUNT(*) AS N FROM Charges WHERE Name LIKE 'xxx%'");
  query.Open();
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 0) << "a refused result changes no row";
}

// The declarations are checked when the engine starts; results take the declared type, and one
// that does not convert is NULL.
TEST_P(CustomFunctionsTest, DeclarationsAreCheckedAtStartAndResultsConvertOrBecomeNull) {
  if (GetParam() == TDatabasePlace::kRemote)
    GTEST_SKIP() << "a remote statement runs in the server's engine, which has its own functions";
  dezivadb::TDEZIVAEngine& engine = dezivadb::RequireEngine();
  // Lookup ignores case and returns the declared spelling. For an unknown name FindFunction
  // answers null, while FunctionByName raises.
  EXPECT_EQ(engine.FunctionByName("twice").Name, "Twice");
  EXPECT_EQ(engine.FindFunction("Nope"), nullptr);
  EXPECT_EQ(DbErrorOf([&] { engine.FunctionByName("Nope"); }), "Function 'Nope' not found");

  // A copy of the fixture's declarations, put back at the end of the test.
  const std::vector<TDEZIVAFunction> declared = engine.Functions();
  engine.SetActive(false);
  // F has no result type. G fails on its second parameter: ftVariant is reported as a missing
  // type, just as ftUnknown is for a parameter in the collection test.
  const struct {
    TDEZIVAFunction Function;
    std::string Error;
  } refused[] = {
      {{"F", TFieldType::ftUnknown, {}}, "No function result type for function 'F'"},
      {{"G", TFieldType::ftInteger, {TFieldType::ftInteger, TFieldType::ftVariant}},
       "Function parameter data type missing for function 'G'"},
  };
  for (const auto& c : refused) {
    // A bad declaration is accepted here and refused only by the start, which leaves the engine
    // stopped so that the next round can replace the list.
    engine.SetFunctions({c.Function});
    EXPECT_EQ(DbErrorOf([&] { engine.SetActive(true); }), c.Error);
    EXPECT_FALSE(engine.Active());
  }
  // Here SetFunctions itself refuses; no start is attempted.
  EXPECT_NE(DbErrorOf([&] {
              engine.SetFunctions(std::vector<TDEZIVAFunction>(1024, {"H", TFieldType::ftInteger}));
            }),
            "")
      << "more than the engine's table holds";

  engine.SetFunctions({{"AsInt", TFieldType::ftInteger, {TFieldType::ftString}},
                       {"AsFloat", TFieldType::ftFloat, {}},
                       {"AsMemo", TFieldType::ftMemo, {}}});
  // The answers deliberately differ from the declared types: text for an integer, currency for a
  // float and text for a memo.
  engine.SetOnCustomFunction([](dezivadb::TDEZIVAEngine&, const std::string& name,
                                dezivadb::TDEZIVAParams& params, tvds::TVariant& result) {
    if (name == "AsInt") result = tvds::TVariant(params.Items(0)->AsString());
    // Currency is held in ten-thousandths, so 15000 is the 1.5 expected in column C.
    if (name == "AsFloat") result = tvds::TVariant::FromCurrency(15000);
    if (name == "AsMemo") result = tvds::TVariant("abc");
  });
  engine.SetActive(true);
  Database.Open();
  dezivadb::TDEZIVAQuery query(nullptr);
  query.SetDatabaseName("DB");
  query.SetSQL(
      "SELECT AsInt('12') AS A, AsInt('x') AS B, AsFloat() AS C, AsMemo() AS D FROM Charges WHERE Id = 1");
  query.Open();
  // '12' converts to the declared integer; 'x' does not, and gives NULL instead of failing the
  // statement.
  EXPECT_EQ(query.FieldByName("A").AsInteger(), 12);
  EXPECT_TRUE(query.FieldByName("B").IsNull());
  EXPECT_DOUBLE_EQ(query.FieldByName("C").AsFloat(), 1.5);
  EXPECT_EQ(query.FieldByName("D").AsString(), "abc");
  query.Close();

  // Puts the fixture's declarations back. The handler installed above stays until TearDown and may
  // do so, since it captures nothing.
  engine.SetActive(false);
  engine.SetFunctions(declared);
  engine.SetActive(true);
  Database.Open();
}

// The declarations as collections: every change waits for a stopped engine, and an edit of an
// item reaches the list the engine takes at start.
TEST_P(CustomFunctionsTest, FunctionCollectionsChangeOnlyWhileTheEngineIsStopped) {
  if (GetParam() == TDatabasePlace::kRemote) GTEST_SKIP() << "the declarations are the local engine's";
  dezivadb::TDEZIVAEngine& engine = dezivadb::RequireEngine();
  dezivadb::TDEZIVAFunctions& functions = engine.FunctionItems();
  ASSERT_EQ(functions.Count(), 4);
  dezivadb::TDEZIVAFunctionItem& twice = functions.FunctionByName("TWICE");
  EXPECT_EQ(DbErrorOf([&] { functions.FunctionByName("Nope"); }), "Function 'Nope' not found");

  const std::string active = "Cannot perform this operation when the engine is active";
  // The changes are only stored here; they run in the loop below, while the engine is still
  // active.
  const struct {
    const char* What;
    std::function<void()> Change;
  } refused[] = {
      {"add a function", [&] { functions.Add("New"); }},
      {"delete a function", [&] { functions.Delete(0); }},
      {"rename", [&] { twice.SetName("Thrice"); }},
      {"result type", [&] { twice.SetResultType(TFieldType::ftFloat); }},
      {"add a parameter", [&] { twice.Params().Add(TFieldType::ftInteger); }},
      {"parameter type", [&] { twice.Params().Items(0)->SetDataType(TFieldType::ftString); }},
      {"clear the parameters", [&] { twice.Params().Clear(); }},
      {"assign a function", [&] { twice.Assign(functions.FunctionByName("Shout")); }},
  };
  for (const auto& c : refused) {
    // After each refusal the state is read back through the collection and through the engine's
    // list, so a change that raised but was partly applied would show.
    EXPECT_EQ(DbErrorOf(c.Change), active) << c.What;
    EXPECT_EQ(functions.Count(), 4) << c.What;
    EXPECT_EQ(engine.Functions().size(), 4u) << c.What;
    EXPECT_EQ(twice.Name(), "Twice") << c.What;
    EXPECT_EQ(twice.ResultType(), TFieldType::ftInteger) << c.What;
    ASSERT_EQ(twice.Params().Count(), 1) << c.What;
    EXPECT_EQ(twice.Params().Items(0)->DataType(), TFieldType::ftInteger) << c.What;
  }
  twice.SetName("Twice");  // the same value changes nothing, so it needs no stopped engine
  twice.Params().Items(0)->SetDataType(TFieldType::ftInteger);

  const std::vector<dezivadb::TDEZIVAFunction> declared = engine.Functions();
  engine.SetActive(false);
  // The new name differs from the first item's only in case. Items(4) then yields that first item,
  // so the pointer returned by Add is what reaches the new one.
  dezivadb::TDEZIVAFunctionItem* copy = functions.Add("twice");
  EXPECT_EQ(functions.Items(4), &twice) << "a function shares the first of its name";
  // Assign copies the name along with the result type and parameters, so index 4 now leads to
  // Shout.
  copy->Assign(functions.FunctionByName("Shout"));
  EXPECT_EQ(functions.Items(4), &functions.FunctionByName("Shout")) << "renamed, it follows its new name";
  EXPECT_EQ(copy->Name(), "Shout");
  EXPECT_EQ(copy->ResultType(), TFieldType::ftString);
  EXPECT_EQ(copy->Params().Count(), 1);
  copy->SetName("");
  EXPECT_EQ(functions.Items(4), copy) << "an unnamed function refers to itself";
  EXPECT_EQ(copy->DisplayName(), "TDEZIVAFunction");
  copy->SetName("Pair");
  // Added without a type, the parameter is ftUnknown; the ftString before it came from Shout. The
  // list accepts this and the start refuses it.
  copy->Params().Add();
  ASSERT_EQ(engine.Functions().size(), 5u);
  EXPECT_EQ(engine.Functions()[4].Name, "Pair");
  EXPECT_EQ(engine.Functions()[4].ParamTypes,
            (std::vector<TFieldType>{TFieldType::ftString, TFieldType::ftUnknown}));
  EXPECT_EQ(DbErrorOf([&] { engine.SetActive(true); }), "Function parameter data type missing for function 'Pair'");
  // The missing type is filled in first, so that the 129-character name is what the next start
  // stumbles over.
  copy->Params().Items(1)->SetDataType(TFieldType::ftInteger);
  copy->SetName(std::string(129, 'n'));
  EXPECT_NE(DbErrorOf([&] { engine.SetActive(true); }), "") << "a name past the engine's table";
  EXPECT_FALSE(engine.Active());

  // Setting the whole list replaces the edited collection, which drops from five items to four.
  engine.SetFunctions(declared);
  EXPECT_EQ(functions.Count(), 4);
  engine.SetActive(true);
  Database.Open();
}

// Every test above skips the remote place in its first lines, but SetUp has by then already
// declared the functions and restarted the engine.
INSTANTIATE_TEST_SUITE_P(Places, CustomFunctionsTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
