// Parameters and connections.

#include "platform/dataset/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/connection.h"
#include "platform/dataset/db_error.h"
#include "tests/dataset/mem_dataset.h"

namespace tvtest {
namespace {

// Checks how a query parameter gets its type, value and name, and how a connection orders its
// events. The parameter tests make parameters through a TParams list, feed them values and read
// back type, null state and bound flag. The connection tests drive TFakeConnection, whose
// overrides write to the same log vector as the event handlers, so the whole sequence is compared
// as one list. The log must be attached before the first connect or disconnect, because the
// overrides write to it without checking.
TEST(ParamsTest, ANewParameterIsUnboundAndTakesItsTypeFromItsFirstValue) {
  TComponent query;
  query.SetName("sqlTenant_");
  TParams params(&query);
  TParam* id = params.CreateParam(TFieldType::ftUnknown, "TenantId", TParamType::ptInput);
  EXPECT_FALSE(id->Bound());
  EXPECT_TRUE(id->IsNull());
  // An unset parameter reads as 0 here, whereas a null TVariant throws on the same conversion.
  EXPECT_EQ(id->AsInteger(), 0);
  id->SetValue(TVariant(int32_t{7}));
  EXPECT_TRUE(id->Bound());
  EXPECT_EQ(id->DataType(), TFieldType::ftInteger);
  id->SetValue(TVariant("8"));  // the type stays once known
  EXPECT_EQ(id->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(id->AsInteger(), 8);
  id->SetDataType(TFieldType::ftString);  // a new type clears the value
  EXPECT_TRUE(id->IsNull());
  // Assigning an unassigned variant takes the binding away again, so a parameter can return to its
  // unbound state.
  id->SetValue(TVariant());
  EXPECT_FALSE(id->Bound());

  struct Case {
    TVariant value;
    TFieldType type;
  };
  // Several kinds share a type: int16_t and uint8_t both become ftSmallint, and uint32_t becomes
  // ftInteger. Currency becomes ftBCD, not ftCurrency. Null tells nothing about a type, so the
  // parameter stays ftUnknown.
  std::vector<Case> cases = {
      {TVariant(int16_t{1}), TFieldType::ftSmallint}, {TVariant(uint8_t{1}), TFieldType::ftSmallint},
      {TVariant(uint32_t{1}), TFieldType::ftInteger}, {TVariant(1.5), TFieldType::ftFloat},
      {TVariant::FromCurrency(1), TFieldType::ftBCD}, {TVariant::FromDate(1), TFieldType::ftDateTime},
      {TVariant("x"), TFieldType::ftString},          {TVariant(true), TFieldType::ftBoolean},
      {TVariant(uint16_t{1}), TFieldType::ftWord},    {TVariant(int64_t{1}), TFieldType::ftLargeint},
      {TVariant::Null(), TFieldType::ftUnknown},
  };
  for (const Case& c : cases) {
    // The list accepts repeated names, since each pass adds another "P". The test keeps the
    // returned pointer because a lookup by name could not tell them apart.
    TParam* p = params.CreateParam(TFieldType::ftUnknown, "P", TParamType::ptInput);
    p->SetValue(c.value);
    EXPECT_EQ(p->DataType(), c.type) << VarTypeName(c.value.Type());
  }
}

TEST(ParamsTest, LookupByNameIgnoresCaseAndNamesTheOwnerWhenMissing) {
  TComponent query;
  query.SetName("sqlTenant_");
  TParams params(&query);
  params.CreateParam(TFieldType::ftInteger, "TenantId", TParamType::ptInput)->SetAsInteger(3);
  EXPECT_EQ(params.ParamByName("tenantid")->AsInteger(), 3);
  EXPECT_EQ(params.FindParam("Other"), nullptr);
  try {
    params.ParamByName("Other");
    // Reached only if the lookup returns, so a missing exception fails the test instead of passing
    // silently.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "sqlTenant_: Parameter 'Other' not found");
  }
  TParams other;
  other.CreateParam(TFieldType::ftString, "TENANTID", TParamType::ptInput)->SetAsString("12");
  other.CreateParam(TFieldType::ftString, "Extra", TParamType::ptInput)->SetAsString("skipped");
  // Values are matched by name without regard to case. "TENANTID" finds "TenantId" and replaces
  // the integer 3 with the string "12", type included, while "Extra" has no partner and adds
  // nothing to the list.
  params.AssignValues(other);
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Items(0)->AsInteger(), 12);
  EXPECT_EQ(params.Items(0)->DataType(), TFieldType::ftString);
}

TEST(ParamsTest, AParameterTakesAFieldsTypeValueAndName) {
  TMemDataSet data;
  data.AddColumn("Rent", TFieldType::ftCurrency);
  data.AddRow({TVariant(850.25)});
  data.Open();
  TParams params;
  TParam* p = params.CreateParam(TFieldType::ftUnknown, "", TParamType::ptInput);
  p->Assign(data.FieldByName("Rent"));
  EXPECT_EQ(p->Name(), "Rent");
  EXPECT_EQ(p->DataType(), TFieldType::ftCurrency);
  // Currency is an integer count of ten-thousandths: 850.25 * 10000 = 8502500.
  EXPECT_EQ(p->AsCurrency(), 8502500);
  EXPECT_TRUE(p->Bound());
}

// A connection whose connect step can be made to fail.
class TFakeConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  bool Fail = false;
  // Not owned; the test's vector must outlive the connection's use of it.
  std::vector<std::string>* Log = nullptr;

 protected:
  void DoConnect() override {
    Log->push_back("connect");
    // Thrown after the log entry and before FOpen is set, so a failed attempt leaves its trace in
    // the log but the connection stays closed.
    if (Fail) throw EDatabaseError("cannot reach");
    FOpen = true;
  }
  void DoDisconnect() override {
    Log->push_back("disconnect");
    FOpen = false;
  }
  bool GetConnected() override { return FOpen; }

 private:
  bool FOpen = false;
};

TEST(ConnectionTest, ConnectAndDisconnectRunTheirEventsAroundTheWork) {
  std::vector<std::string> log;
  TFakeConnection db;
  db.Log = &log;
  db.BeforeConnect = [&log](TCustomConnection&) { log.push_back("BeforeConnect"); };
  db.AfterConnect = [&log](TCustomConnection&) { log.push_back("AfterConnect"); };
  db.BeforeDisconnect = [&log](TCustomConnection&) { log.push_back("BeforeDisconnect"); };
  db.AfterDisconnect = [&log](TCustomConnection&) { log.push_back("AfterDisconnect"); };
  db.Open();
  // Opening an open connection does nothing, so the log below holds a single set of connect
  // entries.
  db.Open();
  db.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "connect", "AfterConnect", "BeforeDisconnect",
                                           "disconnect", "AfterDisconnect"}));
  log.clear();
  db.Fail = true;
  EXPECT_THROW(db.Open(), EDatabaseError);
  EXPECT_FALSE(db.Connected());
  // BeforeConnect has already run when the connect step throws; AfterConnect is skipped because it
  // reports success only.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "connect"}));
}

TEST(ConnectionTest, ConnectingWaitsForTheEndOfLoadingAndClientsLeaveWhenFreed) {
  std::vector<std::string> log;
  TFakeConnection db;
  db.Log = &log;
  db.BeginLoading();
  // While loading, the request is only remembered. Loaded() carries it out, which is why the state
  // changes between the two checks.
  db.SetConnected(true);
  EXPECT_FALSE(db.Connected());
  db.Loaded();
  EXPECT_TRUE(db.Connected());
  auto table = std::make_unique<TMemDataSet>();
  db.RegisterClient(table.get());
  // A second registration of the same dataset is not counted again; otherwise one removal would
  // leave a stale entry behind.
  db.RegisterClient(table.get());
  EXPECT_EQ(db.DataSetCount(), 1);
  // Destroying the dataset takes it off the connection's list without an explicit unregister call.
  table.reset();
  EXPECT_EQ(db.DataSetCount(), 0);
}

}  // namespace
}  // namespace tvtest
