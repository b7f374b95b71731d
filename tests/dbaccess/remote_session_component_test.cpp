// The session and database components against the loopback database server.
#include <gtest/gtest.h>

#include "dbaccess/database_component.h"
#include "dbaccess/session_component.h"
#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "tests/dbaccess/dbaccess_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_server.h"

namespace dezivadb {
namespace {

using tvtest::DbErrorOf;
using tvtest::ErrorOf;
using tvtest::TLoopbackServer;

// Each test gets its own loopback server, started when the fixture is built, so the port is known
// before the test body runs. Server belongs to the derived class and is therefore destroyed before
// the members of the base fixture.
class RemoteComponentTest : public tvtest::TComponentTest {
 protected:
  // The default session pointed at the server with its login data.
  void PointAtServer(TDEZIVASession& session, const std::string& user = "abc",
                     const std::string& password = "hello") {
    // Has to run before the session is activated, because an active session refuses a change of
    // its type or password. The port belongs to one server object, so a test that replaces Server
    // has to call this again.
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(Server->Port());
    session.SetRemoteUser(user);
    session.SetRemotePassword(password);
  }
  // Held by pointer so that a test can put a server with other options in its place.
  std::unique_ptr<TLoopbackServer> Server = std::make_unique<TLoopbackServer>();
};

TEST_F(RemoteComponentTest, ActivationConnectsLogsInAndSendsTheSessionParameters) {
  PointAtServer(Default());
  // Set before activation, so the value travels with the first parameters request and causes none
  // of its own; the count is still 1 after the login.
  Default().SetLockWaitTime(250);
  Default().SetActive(true);
  ASSERT_TRUE(Default().Handle().IsRemote());
  EXPECT_TRUE(Default().Handle().Remote().IsLoggedIn());
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_LOGIN), 1u);
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_SESSIONPARAMS), 1u);
  Default().SetLockRetryCount(4);  // a local setting is sent again while logged in
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_SESSIONPARAMS), 2u);
  Default().SetActive(false);
  // The logout is waited for and not counted at once, since the server may record it only after
  // SetActive(false) has returned here.
  EXPECT_TRUE(Server->WaitFor(deziva::REQUEST_LOGOUT, 1));
  EXPECT_EQ(Engine().Core().SessionCount(), 0u);
}

TEST_F(RemoteComponentTest, NoListenerGives11280AndLeavesNoEngineSession) {
  PointAtServer(Default());
  // Has to follow PointAtServer, which would otherwise put the server's real port back.
  Default().SetRemotePort(1);  // nobody listens there
  EXPECT_EQ(ErrorOf([&] { Default().SetActive(true); }), deziva::DEZIVA_REMOTECONNECT);
  EXPECT_FALSE(Default().Active());
  // A failed connect has to undo the whole activation: neither the component nor the engine core
  // may keep a half-started session.
  EXPECT_EQ(Engine().Core().SessionCount(), 0u);
}

TEST_F(RemoteComponentTest, ARefusedLoginLeavesTheSessionInactive) {
  TDEZIVASession s(nullptr);
  s.SetSessionName("S2");
  // Only this session is remote here. The default session keeps its local type and is started
  // along with this one, which explains the one engine session left at the end.
  PointAtServer(s, "abc", "wrong");
  int asked = 0;
  s.OnRemoteLogin = [&](TDEZIVASession&, std::string&, std::string&, bool& continueOn) {
    // A refused login comes to this event even though a password was set. Once the handler gives
    // up, it is not asked again, and the caller gets the invalid login error.
    ++asked;
    continueOn = false;  // the user gives up
  };
  EXPECT_EQ(ErrorOf([&] { s.SetActive(true); }), deziva::DEZIVA_REMOTEINVLOGIN);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Engine().Core().SessionCount(), 1u);  // the default session only
  // The handler refers to the local counter, which is destroyed before the session because it was
  // declared later. Taking the handler off keeps the session from holding a dangling reference.
  s.OnRemoteLogin = nullptr;
}

TEST_F(RemoteComponentTest, AMissingPasswordIsAskedThroughTheLoginEvent) {
  PointAtServer(Default(), "", "");
  // The handler writes into the passed strings, and the login goes on with what they hold
  // afterwards.
  Default().OnRemoteLogin = [](TDEZIVASession&, std::string& user, std::string& password, bool& continueOn) {
    user = "abc";
    password = "hello";
    continueOn = true;
  };
  Default().SetActive(true);
  EXPECT_TRUE(Default().Handle().Remote().IsLoggedIn());
  // The handler is taken off once the login is over.
  Default().OnRemoteLogin = nullptr;
}

TEST_F(RemoteComponentTest, TheLoginPromptIsUsedWhenNoEventIsSet) {
  PointAtServer(Default(), "abc", "");
  int prompted = 0;
  // The prompt is set for all sessions, not for one, so it receives the session that asks. It
  // captures a local and has to be removed before the test returns.
  SetRemoteLoginPrompt([&](TDEZIVASession& session, std::string& user, std::string& password) {
    EXPECT_EQ(&session, &Default());
    // The user name already set is offered to the prompt, which then needs to fill in only the
    // password.
    EXPECT_EQ(user, "abc");
    ++prompted;
    password = "hello";
    return true;
  });
  Default().SetActive(true);
  EXPECT_EQ(prompted, 1);
  SetRemoteLoginPrompt(nullptr);
}

// A copied connection logs in with what the other session's login used, a prompt's answer
// included, and asks nobody.
TEST_F(RemoteComponentTest, ACopiedConnectionLogsInWithoutAPrompt) {
  int prompted = 0;
  SetRemoteLoginPrompt([&](TDEZIVASession&, std::string&, std::string& password) {
    ++prompted;
    password = "hello";
    return true;
  });
  TDEZIVASession copy(nullptr);
  // The copy is created outside the inner block because it has to outlive the session it copies
  // from.
  copy.SetSessionName("Copy");
  {
    TDEZIVASession first(nullptr);
    first.SetSessionName("First");
    PointAtServer(first, "abc", "");
    first.SetActive(true);
    ASSERT_EQ(prompted, 1);
    // Must happen while the first session still exists. That session's own password setting was
    // empty, so the "hello" used by the copy can only be the prompt's answer from the first login.
    copy.CopyConnection(first);
    // The loopback server serves one connection at a time: the first one ends here.
  }
  EXPECT_EQ(copy.SessionType(), TSessionType::stRemote);
  EXPECT_EQ(copy.RemotePort(), Server->Port());
  EXPECT_EQ(copy.RemoteUser(), "abc");
  EXPECT_TRUE(copy.RemoteEncryptionPasswordIsDefault());
  copy.SetActive(true);
  EXPECT_TRUE(copy.Handle().Remote().IsLoggedIn());
  EXPECT_EQ(prompted, 1);
  // One login came from each session, yet the prompt counter stays at 1: the second login asked
  // nobody.
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_LOGIN), 2u);
  TDEZIVASession other(nullptr);
  other.SetSessionName("Other");
  // The state of the receiving session decides: the copy is active and refuses, although the
  // source was never activated.
  EXPECT_EQ(DbErrorOf([&] { copy.CopyConnection(other); }), "Cannot perform this operation on an active session");
  copy.SetActive(false);
  SetRemoteLoginPrompt(nullptr);
}

TEST_F(RemoteComponentTest, TheDefaultKeyWarnsAndTracesCarryNoPassword) {
  PointAtServer(Default());
  std::vector<std::string> warnings;
  Default().OnSecurityWarning = [&](TDEZIVASession&, const std::string& text) { warnings.push_back(text); };
  std::vector<deziva::TTraceRecord> traces;
  // Tracing is switched on before activation so that the login exchange, the one that carries the
  // password, is among the records.
  Default().SetRemoteTrace(true);
  Default().OnRemoteTrace = [&](TDEZIVASession&, const deziva::TTraceRecord& record) {
    traces.push_back(record);
  };
  Default().SetActive(true);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("hello"), std::string::npos);
  ASSERT_FALSE(traces.empty());
  bool sawLogin = false;
  for (const deziva::TTraceRecord& r : traces) {
    // Remembers whether a login record was seen at all. Without it the password check could pass
    // simply because the login was not traced.
    sawLogin |= r.RequestCode == deziva::REQUEST_LOGIN;
    for (const std::string* text : {&r.Host, &r.Address, &r.Service, &r.User, &r.RequestName, &r.ResultName})
      EXPECT_EQ(text->find("hello"), std::string::npos);
  }
  EXPECT_TRUE(sawLogin);
  // The default session outlives this test body, and its later requests would be traced into a
  // vector that is gone.
  Default().OnRemoteTrace = nullptr;
}

TEST_F(RemoteComponentTest, EncryptionNeedsAKeyAndWorksWithTheServersKey) {
  PointAtServer(Default());
  Default().SetRemoteEncryption(true);
  Default().SetRemoteEncryptionPassword("");
  EXPECT_EQ(DbErrorOf([&] { Default().SetActive(true); }),
            "Cannot activate an encrypted remote session without an encryption password");
  EXPECT_FALSE(Default().Active());
  EXPECT_FALSE(Engine().Active());  // refused before anything started

  // The new server is built before the old one is released, so it listens elsewhere and the
  // session has to be pointed at it again. Encryption is still switched on from the first half.
  Server = std::make_unique<TLoopbackServer>(tvtest::TLoopbackOptions{.EncryptionPassword = "site key"});
  PointAtServer(Default());
  Default().SetRemoteEncryptionPassword("site key");
  bool warned = false;
  Default().OnSecurityWarning = [&](TDEZIVASession&, const std::string&) { warned = true; };
  Default().SetActive(true);
  EXPECT_TRUE(Default().Handle().Remote().IsLoggedIn());
  // The warning concerns the default key only; a session with its own key activates silently.
  EXPECT_FALSE(warned);
}

TEST_F(RemoteComponentTest, ARemoteDatabaseOpensByItsServerNameWithTransactionsAndTables) {
  // The table is created directly on the server's side, so the client can know of it only by
  // asking.
  Server->Local().CreateTable("Income", {.Fields = {{"Name", deziva::ftString, 20}}});
  PointAtServer(Default());
  TDEZIVADatabase db(nullptr);
  db.SetDatabaseName("Main");
  // The name between the backslashes is the one the server knows, DB; "Main" exists only on the
  // client.
  db.SetRemoteDatabase("\\DB\\");
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(db.Handle()->IsRemote());
  EXPECT_EQ(db.Handle()->GetTableNames(), (std::vector<std::string>{"Income"}));

  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  // The nested start is refused by the component under its local name and sends no request.
  EXPECT_EQ(DbErrorOf([&] { db.StartTransaction(); }), "Database 'Main' already has an active transaction");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction({"Income"});
  db.Commit(true);
  // Three starts were attempted, but only the one before the rollback and the one naming Income
  // reached the server.
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_STARTTRANS), 2u);
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_ROLLBACKTRANS), 1u);
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_COMMITTRANS), 1u);

  Default().AddPassword("table key");  // forwarded to the server
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_ADDPASSWORD), 1u);
  db.Close();
  EXPECT_EQ(Server->CountOf(deziva::REQUEST_CLOSEDATADIR), 1u);
}

TEST_F(RemoteComponentTest, OpenDatabaseOnARemoteSessionUsesTheNameOnTheServer) {
  PointAtServer(Default());
  // Without kept connections a temporary database goes as soon as its last user is done, which the
  // database counts below depend on.
  Default().SetKeepConnections(false);
  tvds::TStringList names;
  Default().GetTableNames("DB", names);
  // This test created no table on the server, so an empty list is the right answer and not a sign
  // of failure.
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(Default().DatabaseCount(), 0);

  // A database the server does not have: the error comes through and nothing is left behind.
  EXPECT_NE(ErrorOf([&] { Default().OpenDatabase("Nope"); }), 0);
  EXPECT_EQ(Default().DatabaseCount(), 0);
}

}  // namespace
}  // namespace dezivadb
