/*
 * Drives a client session against a loopback server in the same process and checks both ends: what
 * the client reports, and which requests with which parameters reached the server. A test usually
 * takes a session from the fixture, may install a script that replaces or withholds a reply, calls
 * the session or a database, and then reads the server's request log. The working order is
 * connect, log in, open a database, then use it. Handlers for login, reconnect, time-out and
 * progress run inside those calls, so counters captured by reference show how often the client
 * asked.
 */
#include "engine/storage/remote_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/storage/directory.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "platform/os/os_misc.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

using tvtest::ErrorOf;
using tvtest::TLoopbackOptions;
using tvtest::TLoopbackServer;
using tvtest::TServerRequest;
using TAction = TLoopbackServer::TAction;
using TConnection = TLoopbackServer::TConnection;

// Takes pairs of hex digits with no spaces between them. Numbers on the wire are little-endian, so
// "01000000" is a four-byte 1 and "c800" a two-byte 200.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

const tvtest::TTableSpec NameTable{.Fields = {{"Name", ftString, 20}}};

// The requests of one code, in the order they came.
std::vector<TServerRequest> RequestsOf(const TLoopbackServer& server, uint16_t code) {
  std::vector<TServerRequest> found;
  for (const TServerRequest& request : server.Requests())
    if (request.Code == code) found.push_back(request);
  return found;
}

// Owns the server for one test. Sessions are locals of the test body, so they are destroyed before
// this fixture and its server.
class RemoteSessionTest : public ::testing::Test {
 protected:
  // Replaces the server and destroys the previous one. References taken earlier through Server()
  // dangle afterwards, so call this before creating tables, scripts or sessions.
  void UseServer(const TLoopbackOptions& options) { FServer = std::make_unique<TLoopbackServer>(options); }
  TLoopbackServer& Server() { return *FServer; }
  std::unique_ptr<TDataSession> LoggedIn() {
    std::unique_ptr<TDataSession> session = FServer->NewClient();
    session->Remote().Connect();
    session->Remote().Login();
    return session;
  }
  // Answers the first request of `code` with `script`, the rest normally.
  void OnFirst(uint16_t code, std::function<void(TConnection&, const TServerRequest&)> script) {
    // The flag lives behind a shared pointer because std::function copies its target: all copies
    // of the script then agree on whether the first request has been seen. Each call of OnFirst
    // installs a new script with a flag of its own.
    auto done = std::make_shared<std::atomic<bool>>(false);
    FServer->SetScript([=](TConnection& connection, const TServerRequest& request) {
      // The code is compared first, so a request of another code does not use up the one scripted
      // answer. exchange returns the old value: false for the first match, true for later ones.
      if (request.Code != code || done->exchange(true)) return TAction::Normal;
      script(connection, request);
      return TAction::Handled;
    });
  }

  std::unique_ptr<TLoopbackServer> FServer = std::make_unique<TLoopbackServer>();
};

TEST_F(RemoteSessionTest, ConnectAnnouncesTheClientAndKeepsTheServersAnswer) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  session->Remote().Connect();
  EXPECT_TRUE(session->Remote().IsConnected());
  // The session id and version come out of the server's reply. The id is needed again later, as a
  // reconnect sends it back to resume the session.
  EXPECT_EQ(session->Remote().RemoteSessionId(), 7u);
  EXPECT_EQ(session->Remote().ServerVersion(), 42600);
  const std::vector<TServerRequest> requests = Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const TServerRequest& connect = requests[0];
  EXPECT_EQ(connect.Code, REQUEST_CONNECTPARAMS);
  ASSERT_EQ(connect.Params.size(), 4u);
  // 0xa668 is 42600, sent as an eight-byte number. The third parameter joins the computer name and
  // process id without a separator, and the fourth is the calling thread's id in four bytes.
  EXPECT_EQ(connect.Params[0], Hex("68a6000000000000"));
  EXPECT_EQ(connect.Params[1], std::vector<uint8_t>{0});
  EXPECT_EQ(connect.Text(2), tvos::LocalComputerName() + std::to_string(tvos::ProcessIdentifier()));
  ASSERT_EQ(connect.Params[3].size(), 4u);
  EXPECT_EQ(connect.Int(3), tvos::ThreadIdentifier());
}

// Two ways to fail: the server answers the connect request with an error, or no connection comes
// about at all. The first passes on the server's own code and closes the open socket; the second
// reports DEZIVA_REMOTECONNECT. Both leave the session disconnected.
TEST_F(RemoteSessionTest, ConnectFailuresCloseTheConnection) {
  OnFirst(REQUEST_CONNECTPARAMS,
          [](TConnection& c, const TServerRequest&) { c.ReplyError(DEZIVA_REMOTEENCRYPTREQ); });
  std::unique_ptr<TDataSession> session = Server().NewClient();
  std::string text;
  EXPECT_EQ(ErrorOf([&] { session->Remote().Connect(); }, &text), DEZIVA_REMOTEENCRYPTREQ);
  EXPECT_NE(text.find("The database server at '127.0.0.1' requires an encrypted connection"),
            std::string::npos);
  EXPECT_FALSE(session->Remote().IsConnected());

  session->Remote().RemotePort = 1;  // nobody listens there
  EXPECT_EQ(ErrorOf([&] { session->Remote().Connect(); }), DEZIVA_REMOTECONNECT);
  EXPECT_FALSE(session->Remote().IsConnected());
}

TEST_F(RemoteSessionTest, LoginSendsTheBlockUnderTheDefaultKeyWithoutAskingWhenBothTextsAreSet) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  int asked = 0;
  // The comma expression counts the call and then returns true, so an unexpected question would
  // show up in `asked` without ending the login.
  session->Remote().SetRemoteLoginHandler([&](std::string&, std::string&) { return ++asked, true; });
  session->Remote().Connect();
  session->Remote().Login();
  EXPECT_TRUE(session->Remote().IsLoggedIn());
  EXPECT_EQ(asked, 0);
  const std::vector<TServerRequest> logins = RequestsOf(Server(), REQUEST_LOGIN);
  ASSERT_EQ(logins.size(), 1u);
  ASSERT_EQ(logins[0].Params.size(), 2u);
  // 0x10 = 16 is the length of the block that follows. The block is pinned byte for byte, so a
  // change to its layout, padding or key fails here even if client and loopback server still agree
  // with each other.
  EXPECT_EQ(logins[0].Params[0], Hex("10000000"));
  EXPECT_EQ(logins[0].Params[1], Hex("05280965d0f1b28bdcc3868bea242e79"));
}

TEST_F(RemoteSessionTest, LoginWithAMissingTextAndNoHandlerSendsNothing) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  session->Remote().RemotePassword.clear();
  session->Remote().Connect();
  // The missing text is noticed before anything is sent, hence no login request in the log. The
  // connection that was already open is closed as well, so a caller has to connect again after
  // this error.
  EXPECT_EQ(ErrorOf([&] { session->Remote().Login(); }), DEZIVA_REMOTEINVLOGIN);
  EXPECT_EQ(Server().CountOf(REQUEST_LOGIN), 0u);
  EXPECT_FALSE(session->Remote().IsConnected());
}

TEST_F(RemoteSessionTest, ThreeRefusedLoginsEndTheConnection) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  session->Remote().RemotePassword = "wrong";
  int asked = 0;
  session->Remote().SetRemoteLoginHandler([&](std::string& user, std::string& password) {
    ++asked;
    EXPECT_TRUE(user.empty() && password.empty());  // cleared after a refusal
    user = "abc";
    password = "still wrong";
    return true;
  });
  session->Remote().Connect();
  std::string text;
  // The first attempt uses the texts already set. Each of the first two refusals clears them and
  // asks the handler, which gives attempts two and three; the third refusal ends the login without
  // another question. That makes three requests but two questions.
  EXPECT_EQ(ErrorOf([&] { session->Remote().Login(); }, &text), DEZIVA_REMOTEINVLOGIN);
  EXPECT_NE(text.find("the login information provided is invalid"), std::string::npos);
  EXPECT_EQ(Server().CountOf(REQUEST_LOGIN), 3u);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(session->Remote().IsConnected());
  EXPECT_FALSE(session->Remote().IsLoggedIn());
}

// The first attempt goes out with the wrong password, and the handler then writes the right texts
// through its references. Its return value of true means try again, so the server sees two login
// requests and the second one succeeds.
TEST_F(RemoteSessionTest, TheLoginHandlerCanMendTheTexts) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  session->Remote().RemotePassword = "wrong";
  session->Remote().SetRemoteLoginHandler([&](std::string& user, std::string& password) {
    user = "abc";
    password = "hello";
    return true;
  });
  session->Remote().Connect();
  session->Remote().Login();
  EXPECT_TRUE(session->Remote().IsLoggedIn());
  EXPECT_EQ(Server().CountOf(REQUEST_LOGIN), 2u);
}

TEST_F(RemoteSessionTest, LogoutSendsItsFrameAndCloses) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  session->Remote().Logout();
  EXPECT_FALSE(session->Remote().IsLoggedIn());
  EXPECT_FALSE(session->Remote().IsConnected());
  // Logout does not wait for a reply, so the client may be done before the server has read the
  // frame. Without this wait, logouts[0] below could index an empty list.
  ASSERT_TRUE(Server().WaitFor(REQUEST_LOGOUT, 1));
  const std::vector<TServerRequest> logouts = RequestsOf(Server(), REQUEST_LOGOUT);
  EXPECT_TRUE(logouts[0].Params.empty());
}

TEST_F(RemoteSessionTest, ChangedLockSettingsAreSentOnceAndEncryptionIsFrozenWhileConnected) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  session->SetLockWaitTime(200);
  // Setting the same value again sends nothing, so one request is expected for two calls.
  session->SetLockWaitTime(200);
  const std::vector<TServerRequest> sent = RequestsOf(Server(), REQUEST_SESSIONPARAMS);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].Params.size(), 6u);
  // The request carries all six session parameters even when one changes: 0xc8 = 200 is the new
  // wait time, while 0x14 = 20 is a value that was not touched.
  EXPECT_EQ(sent[0].Params[3], Hex("c800"));
  EXPECT_EQ(sent[0].Params[5], Hex("1400"));
  // While connected, both setters leave the session as it was and raise no error. Encryption
  // therefore has to be chosen before Connect, and a session cannot turn local under an open
  // connection.
  session->Remote().SetRemoteEncryption(true);
  EXPECT_FALSE(session->Remote().GetRemoteEncryption());
  session->SetRemote(false);
  EXPECT_TRUE(session->IsRemote());
}

TEST_F(RemoteSessionTest, DatabasesOpenOnTheServerAndCloseWithTheLastUse) {
  Server().Local().CreateTable("Tenant", NameTable);
  Server().Local().CreateTable("Owner", NameTable);
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, true);
  EXPECT_TRUE(database.IsRemote());
  EXPECT_TRUE(TDataTable(database, "Tenant", "Tenant", false, false, false).IsRemote());
  // The same table opened through the server's own local database counts as local; being remote
  // comes from the directory, not the table.
  EXPECT_FALSE(TDataTable(Server().Local().Database(), "Tenant", "Tenant", false, false, false).IsRemote());
  EXPECT_EQ(database.RemoteHandle(), 1u);
  EXPECT_EQ(database.GetDisplayName(), "DB");
  EXPECT_EQ(database.Locks(), nullptr);
  const std::vector<std::string> names = database.GetTableNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Owner", "Tenant"}));
  EXPECT_TRUE(database.TableExists("Tenant", false, false));
  EXPECT_FALSE(database.TableExists("Nobody", false, false));
  EXPECT_FALSE(database.TableExists("Tenant", true, false));  // open tables only: none here

  const std::vector<TServerRequest> opens = RequestsOf(Server(), REQUEST_OPENDATADIR);
  ASSERT_EQ(opens.size(), 1u);
  ASSERT_EQ(opens[0].Params.size(), 2u);
  EXPECT_EQ(opens[0].Text(0), "DB");
  EXPECT_EQ(opens[0].Params[1], std::vector<uint8_t>{1});
  // The request names the database by the handle the server gave out on opening, 1 here, and not
  // by its name.
  const TServerRequest tables = RequestsOf(Server(), REQUEST_GETTABLENAMES).at(0);
  EXPECT_EQ(tables.Params, std::vector<std::vector<uint8_t>>{Hex("01000000")});

  // The name is matched after trimming and without regard to case, so " db " yields the same
  // object with its use count raised to 2.
  EXPECT_EQ(&session->OpenDirectory(" db ", "", false, false, true), &database);
  EXPECT_EQ(database.UseCount, 2);
  // Two uses need two closes. The first just lowers the count; the second tells the server to
  // close its handle and removes the directory from the session.
  session->CloseDirectory(&database);
  EXPECT_EQ(Server().CountOf(REQUEST_CLOSEDATADIR), 0u);
  EXPECT_EQ(session->DirectoryCount(), 1);
  session->CloseDirectory(&database);
  EXPECT_EQ(session->DirectoryCount(), 0);
  const std::vector<TServerRequest> closes = RequestsOf(Server(), REQUEST_CLOSEDATADIR);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Params, std::vector<std::vector<uint8_t>>{Hex("01000000")});

  std::string text;
  // A refused open must not leave a half-made directory behind, which the count of 0 confirms.
  EXPECT_EQ(ErrorOf([&] { session->OpenDirectory("Other", "", false, false, false); }, &text),
            DEZIVA_OSENOENT);
  EXPECT_EQ(session->DirectoryCount(), 0);
  TDataDirectory& lookedUp = session->OpenDirectory("Other", "", false, true, false);
  EXPECT_EQ(Server().CountOf(REQUEST_OPENDATADIR), 3u);  // the lookup asked nothing
  // Handle 0 marks a directory that has not been opened on the server; handles given out there
  // start at 1 in this test.
  EXPECT_EQ(lookedUp.RemoteHandle(), 0u);
}

TEST_F(RemoteSessionTest, ATemporaryNameOfAServersDatabaseIsProbedThereAndClaimsNothingHere) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  // Temporary names start with the first five digits of the thread id, followed by a counter. A
  // shorter id is used whole, because substr stops at the end of the string.
  const std::string prefix = std::to_string(gettid()).substr(0, 5);
  // Taking name 0 on the server forces the probe on to 1. A probe of the local disk would find 0
  // free and return that instead.
  Server().Local().CreateTable(prefix + "0", NameTable);
  const tvtest::TTempDir here;
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working directory becomes an empty one, so a file claimed locally would be visible there.
  // It belongs to the whole process and has to be put back before `here` goes away.
  std::filesystem::current_path(here.Path());
  const std::string name = database.GetTempTableName();
  std::filesystem::current_path(saved);
  EXPECT_EQ(name, prefix + "1");
  EXPECT_TRUE(std::filesystem::is_empty(here.Path()));
  session->CloseDirectory(&database);
}

TEST_F(RemoteSessionTest, TransactionsRunOnTheServersDatabase) {
  Server().Local().CreateTable("Tenant", NameTable);
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  // The server runs in this process, so its database object can be inspected directly. Each step
  // below is checked on the client's copy of the state and on the served database.
  TDataDirectory& served = Server().Local().Database();

  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  EXPECT_TRUE(served.InTransaction());
  EXPECT_FALSE(served.Restricted());
  // With both flags false the changes are committed but the transaction stays open on both sides,
  // so the next Commit needs no new start.
  database.Commit(false, false);
  EXPECT_TRUE(database.InTransaction());
  EXPECT_TRUE(served.InTransaction());
  database.Commit(true, true);
  EXPECT_FALSE(database.InTransaction());
  EXPECT_FALSE(served.InTransaction());
  const std::vector<TServerRequest> commits = RequestsOf(Server(), REQUEST_COMMITTRANS);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].Params, (std::vector<std::vector<uint8_t>>{Hex("01000000"), {0}, {0}}));
  EXPECT_EQ(commits[1].Params, (std::vector<std::vector<uint8_t>>{Hex("01000000"), {1}, {1}}));

  database.StartTransaction({"Tenant"});
  EXPECT_TRUE(database.Restricted());
  EXPECT_TRUE(served.Restricted());
  ASSERT_EQ(served.TransactionTables().size(), 1u);
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_FALSE(served.InTransaction());
  const std::vector<TServerRequest> starts = RequestsOf(Server(), REQUEST_STARTTRANS);
  ASSERT_EQ(starts.size(), 2u);
  // The parameters are the handle, a count of tables and then their names. A count of 0 starts an
  // unrestricted transaction; {"Tenant"} gives a count and one name, three parameters in all.
  EXPECT_EQ(starts[0].Params, (std::vector<std::vector<uint8_t>>{Hex("01000000"), Hex("00000000")}));
  EXPECT_EQ(starts[1].Params.size(), 3u);
  EXPECT_EQ(starts[1].Text(2), "Tenant");
}

// The layouts that change with the server's version, each side of its switch.
TEST_F(RemoteSessionTest, RequestAndReplyLayoutsFollowTheServerVersion) {
  // Neighbouring versions straddle a switch: 40500 and 40600 the table list of a transaction,
  // 40800 and 40900 the line and column of an error, 41000 and 41100 small frames in clear, 41600
  // and 41700 the second parameter of an open.
  for (const int64_t version :
       {40500, 40600, 40800, 40900, 41000, 41100, 41600, 41700, 42200, 42300, 42600}) {
    SCOPED_TRACE(version);
    UseServer({.ServerVersion = version});
    Server().Local().CreateTable("Tenant", NameTable);
    Server().SetScript([](TConnection& c, const TServerRequest& request) {
      if (request.Code != REQUEST_TABLEEXISTS) return TAction::Normal;
      c.ReplyError(DEZIVA_KEYVIOL, {"", "", "Tenant", "", "ByName", "", "", ""}, 3, 4);
      return TAction::Handled;
    });
    std::unique_ptr<TDataSession> session = Server().NewClient();
    session->Remote().RemoteCompression = 6;
    session->Remote().Connect();
    EXPECT_EQ(session->Remote().ServerVersion(), version);
    session->Remote().Login();
    TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
    database.StartTransaction({"Tenant"});
    database.Rollback();
    bool raised = false;
    try {
      database.TableExists("Tenant", false, false);
    } catch (const EDEZIVAEngineError& e) {
      raised = true;
      EXPECT_EQ(e.ErrorCode(), DEZIVA_KEYVIOL);
      EXPECT_EQ(e.Line(), version >= 40900 ? 3 : 0);
      EXPECT_EQ(e.Column(), version >= 40900 ? 4 : 0);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(RequestsOf(Server(), REQUEST_OPENDATADIR).at(0).Params.size(), version >= 41700 ? 2u : 1u);
    EXPECT_EQ(RequestsOf(Server(), REQUEST_STARTTRANS).at(0).Params.size(), version >= 40600 ? 3u : 1u);
    // Before the version is known every frame goes at the session's level; then small ones go
    // in clear for servers that take that.
    EXPECT_EQ(RequestsOf(Server(), REQUEST_CONNECTPARAMS).at(0).CompressionByte, 6);
    EXPECT_EQ(RequestsOf(Server(), REQUEST_ROLLBACKTRANS).at(0).CompressionByte, version >= 41100 ? 60 : 6);
    session.reset();
  }
}

TEST_F(RemoteSessionTest, AnErrorReplyCarriesTheServersContext) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  // The eight texts are read by position: the first is the user, the second the database, the
  // third the table and the fifth the index. The client combines them with its own host name to
  // fill the exception and its message.
  OnFirst(REQUEST_TABLEEXISTS, [](TConnection& c, const TServerRequest&) {
    c.ReplyError(DEZIVA_KEYVIOL, {"abc", "DB", "Tenant", "", "ByName", "", "", ""});
  });
  std::string text;
  try {
    database.TableExists("Tenant", false, false);
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_KEYVIOL);
    EXPECT_NE(std::string(e.what()).find("Duplicate key found in the index 'ByName' of the table 'Tenant'"),
              std::string::npos);
    EXPECT_EQ(e.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(e.UserName(), "abc");
  }
  EXPECT_TRUE(session->Remote().IsConnected());  // an answer is not a lost connection
  // One text where eight are due. The client has to stop at the end of the payload and report that
  // the reply cannot be decoded, not the error code in the header.
  OnFirst(REQUEST_TABLEEXISTS, [](TConnection& c, const TServerRequest&) {
    c.Reply(DEZIVA_KEYVIOL, [](TFrameBuilder& f) { f.AddText("abc"); });
  });
  EXPECT_EQ(ErrorOf([&] { database.TableExists("Tenant", false, false); }), DEZIVA_UNCOMPRESS);
}

TEST_F(RemoteSessionTest, APasswordCallBackIsAnsweredAndTheOriginalRequestIsTheOneResent) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  int asked = 0;
  session->SetPasswordHandler([&](TDataSession& s) {
    ++asked;
    // AddPassword sends its own request while TableExists still waits for its reply. The client
    // must keep the outer request apart from the nested one, or a later resend would repeat the
    // wrong frame.
    s.AddPassword("secret");  // a nested exchange inside the call-back
    return true;
  });
  // The server asks for a password, serves the nested request, takes the answer and then drops the
  // connection: the resend after the reconnect must be the original request.
  OnFirst(REQUEST_TABLEEXISTS, [](TConnection& c, const TServerRequest&) {
    c.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& f) { f.AddU16(0); });
    TServerRequest next;
    // Serves the nested request until the call-back's answer arrives. Next returning false also
    // ends the loop, so a client that hangs up does not leave the server spinning.
    while (c.Next(next) && next.Code != REQUEST_CALLBACKRESPONSE)
      if (next.Code == REQUEST_ADDPASSWORD) c.Reply(0);
    c.Close();
  });
  EXPECT_FALSE(database.TableExists("Tenant", false, false));
  EXPECT_EQ(asked, 1);
  const std::vector<TServerRequest> answers = RequestsOf(Server(), REQUEST_CALLBACKRESPONSE);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Params, std::vector<std::vector<uint8_t>>{{1}});
  EXPECT_EQ(RequestsOf(Server(), REQUEST_ADDPASSWORD).at(0).Text(0), "secret");
  // Connections are numbered from 1, so this picks what came after the drop: the reconnect, then
  // the outer request. Neither the password nor the call-back answer is sent again.
  std::vector<uint16_t> second;
  for (const TServerRequest& r : Server().Requests())
    if (r.Connection == 2) second.push_back(r.Code);
  EXPECT_EQ(second, (std::vector<uint16_t>{REQUEST_RECONNECT, REQUEST_TABLEEXISTS}));
}

TEST_F(RemoteSessionTest, ProcedureProgressAndDatabaseCallBacksReachTheirHandlers) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  std::vector<std::string> seen;
  session->Remote().SetProcedureProgressHandler(
      [&](const std::string& status, uint16_t percent, bool& abort) {
        seen.push_back(status + " " + std::to_string(percent));
        abort = true;
      });
  database.SetProgressHandler([&](const std::string& step, int32_t percent) {
    seen.push_back(step + " " + std::to_string(percent));
  });
  database.SetLogHandler([&](const std::string& message) { seen.push_back(message); });
  OnFirst(REQUEST_GETTABLENAMES, [](TConnection& c, const TServerRequest&) {
    c.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& f) {
      // The first value of a call-back is its kind. Kind 7 brings a status text, a percentage and
      // an abort byte, and the client must answer it; setting `abort` in the handler becomes the
      // {1} checked below.
      f.AddU16(7);
      f.AddText("Working");
      f.AddU16(40);
      f.AddU8(0);
    });
    // The server must take the answer to kind 7 off the stream before going on. Kinds 4 and 5 need
    // no answer, so they are sent back to back, followed by the real reply with an empty list.
    TServerRequest answer;
    c.Next(answer);
    c.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& f) {
      f.AddU16(4);
      f.AddText("Tenant (data)");
      f.AddU16(50);
    });
    c.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& f) {
      f.AddU16(5);
      f.AddText("Backup started");
    });
    c.Reply(0, [](TFrameBuilder& f) { f.AddU32(0); });
  });
  EXPECT_TRUE(database.GetTableNames().empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"Working 40", "Tenant (data) 50", "Backup started"}));
  const std::vector<TServerRequest> answers = RequestsOf(Server(), REQUEST_CALLBACKRESPONSE);
  ASSERT_EQ(answers.size(), 1u);  // kinds 4 and 5 are not answered
  EXPECT_EQ(answers[0].Params, std::vector<std::vector<uint8_t>>{{1}});
}

TEST_F(RemoteSessionTest, AReconnectAfterALostFirstConnectAnswerConnectsAfresh) {
  // The connection closes before the reply, so the client learns neither the session id nor the
  // server's version. Without an id there is nothing to resume, which is why the next attempt must
  // be a connect request and not a reconnect.
  OnFirst(REQUEST_CONNECTPARAMS, [](TConnection& c, const TServerRequest&) { c.Close(); });
  std::unique_ptr<TDataSession> session = Server().NewClient();
  EXPECT_EQ(ErrorOf([&] { session->Remote().Connect(); }), DEZIVA_REMOTECOMMLOST);
  EXPECT_FALSE(session->Remote().IsConnected());
  // The login reconnects: as a first connect, learning what the lost answer held.
  session->Remote().Login();
  EXPECT_EQ(session->Remote().ServerVersion(), 42600);
  EXPECT_EQ(session->Remote().RemoteSessionId(), 7u);
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 0u);
  EXPECT_EQ(Server().CountOf(REQUEST_CONNECTPARAMS), 2u);
  EXPECT_EQ(Server().CountOf(REQUEST_LOGIN), 1u);
  // Later requests use the layouts of that version.
  Server().Local().CreateTable("Tenant", NameTable);
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  EXPECT_EQ(database.GetTableNames(), std::vector<std::string>{"Tenant"});
}

TEST_F(RemoteSessionTest, ADroppedConnectionGivesOneReconnectAndOneResend) {
  Server().Local().CreateTable("Tenant", NameTable);
  std::unique_ptr<TDataSession> session = LoggedIn();
  int asked = 0;
  // Called once per drop, before any attempt to reconnect. Setting continueOn to true lets the
  // client go on; the lost request is then sent again and the caller sees a normal result.
  session->Remote().SetRemoteReconnectHandler([&](bool& continueOn, bool&) {
    ++asked;
    continueOn = true;
  });
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  OnFirst(REQUEST_GETTABLENAMES, [](TConnection& c, const TServerRequest&) { c.Close(); });
  EXPECT_EQ(database.GetTableNames(), std::vector<std::string>{"Tenant"});
  EXPECT_EQ(asked, 1);
  const std::vector<TServerRequest> reconnects = RequestsOf(Server(), REQUEST_RECONNECT);
  ASSERT_EQ(reconnects.size(), 1u);
  // A reconnect sends the client version first, like a connect, and then the session id 7 from the
  // first connect. The server can thereby find the session it already holds.
  ASSERT_EQ(reconnects[0].Params.size(), 5u);
  EXPECT_EQ(reconnects[0].Params[0], Hex("68a6000000000000"));
  EXPECT_EQ(reconnects[0].Params[1], Hex("07000000"));
  EXPECT_EQ(reconnects[0].Params[2], std::vector<uint8_t>{0});
  // Two arrivals for one call: the one the server dropped and its resend. Two connections in all
  // show that the client did not try more than once.
  EXPECT_EQ(Server().CountOf(REQUEST_GETTABLENAMES), 2u);
  EXPECT_EQ(Server().Connections(), 2);
}

TEST_F(RemoteSessionTest, ARequestThatChangesDataIsNotSentAgainAfterTheConnectionDrops) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  database.StartTransaction();
  // The server closes without answering, so the client cannot tell whether the commit took effect.
  // Sending it again could apply it twice or hit a different transaction, so the error goes to the
  // caller at once.
  OnFirst(REQUEST_COMMITTRANS, [](TConnection& c, const TServerRequest&) { c.Close(); });
  std::string text;
  EXPECT_EQ(ErrorOf([&] { database.Commit(true, true); }, &text), DEZIVA_REMOTECOMMLOST);
  EXPECT_NE(text.find("The connection to the database server at '127.0.0.1' has been lost"),
            std::string::npos);
  EXPECT_EQ(Server().CountOf(REQUEST_COMMITTRANS), 1u);
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 0u);
  EXPECT_FALSE(session->Remote().IsConnected());
  EXPECT_TRUE(database.InTransaction());  // the caller decides
  // This differs from the failed commit in that the connection is known to be closed before the
  // request is sent. Nothing is in doubt, so the client reconnects first and then sends the
  // rollback for the first time.
  database.Rollback();                    // the next operation reconnects
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 1u);
  EXPECT_EQ(Server().Codes().back(), REQUEST_ROLLBACKTRANS);
}

TEST_F(RemoteSessionTest, ADeclinedReconnectIsNotAskedAgainUntilTheNextConnect) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  int asked = 0;
  bool accept = false;
  session->Remote().SetRemoteReconnectHandler([&](bool& continueOn, bool& stopAsking) {
    ++asked;
    // `accept` is captured by reference, so flipping it later changes the answers of this same
    // handler.
    continueOn = accept;
    stopAsking = !accept;
  });
  OnFirst(REQUEST_GETTABLENAMES, [](TConnection& c, const TServerRequest&) { c.Close(); });
  EXPECT_THROW(database.GetTableNames(), ESilentAbort);
  EXPECT_EQ(asked, 1);
  // stopAsking makes the refusal last: the call fails with the same silent exception, without a
  // question and without touching the network.
  EXPECT_THROW(database.TableExists("Tenant", false, false), ESilentAbort);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 0u);

  // An explicit Connect clears the earlier refusal, so the next drop asks again. The single
  // reconnect request counted at the end belongs to that second drop.
  session->Remote().Connect();
  accept = true;
  OnFirst(REQUEST_GETTABLENAMES, [](TConnection& c, const TServerRequest&) { c.Close(); });
  EXPECT_TRUE(database.GetTableNames().empty());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 1u);
}

TEST_F(RemoteSessionTest, ATimeOutAsksTheHandlerAndARefusalEndsSilently) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  session->Remote().SetRemoteTimeoutMs(100);
  int asked = 0;
  // True means keep waiting. The first time-out is extended once and the second is declined, so
  // the call ends after about two periods of 100 ms with a silent abort.
  session->Remote().SetRemoteTimeoutHandler([&] { return ++asked == 1; });
  OnFirst(REQUEST_TABLEEXISTS, [](TConnection&, const TServerRequest&) {});  // never answers
  EXPECT_THROW(database.TableExists("Tenant", false, false), ESilentAbort);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(session->Remote().IsConnected());
  EXPECT_EQ(Server().CountOf(REQUEST_TABLEEXISTS), 1u);  // no resend after the user declined
  EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 0u);

  // Without a handler a time-out counts as a lost connection and raises an ordinary engine error.
  // The transaction is not marked as started, because no reply confirmed it.
  session->Remote().SetRemoteTimeoutHandler(nullptr);
  OnFirst(REQUEST_STARTTRANS, [](TConnection&, const TServerRequest&) {});
  EXPECT_EQ(ErrorOf([&] { database.StartTransaction(); }), DEZIVA_REMOTECOMMLOST);
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(RemoteSessionTest, PingsKeepAnIdleConnectionAliveAndNeverCutIntoAnExchange) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  session->Remote().SetRemotePingIntervalMs(20);
  session->Remote().SetRemotePing(true);
  session->Remote().Connect();
  // Pings are switched on but wait for the login; a connection that is merely open sends none.
  EXPECT_EQ(Server().CountOf(REQUEST_PING), 0u);
  session->Remote().Login();
  ASSERT_TRUE(Server().WaitFor(REQUEST_PING, 3));
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  std::atomic<bool> interrupted{false};
  OnFirst(REQUEST_GETTABLENAMES, [&](TConnection& c, const TServerRequest&) {
    // Ten intervals with the request unanswered: a ping now would be waiting on the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Runs on the server's side while the client waits for its reply. It has to be read before
    // Reply, since pings may start again as soon as the exchange is over.
    interrupted = c.HasPendingInput();
    c.Reply(0, [](TFrameBuilder& f) { f.AddU32(0); });
  });
  EXPECT_TRUE(database.GetTableNames().empty());
  EXPECT_FALSE(interrupted);
  const size_t before = Server().CountOf(REQUEST_PING);
  // The new interval takes effect on a running session. Waiting for three pings beyond the earlier
  // count shows that they resumed after the long exchange.
  session->Remote().SetRemotePingIntervalMs(10);
  ASSERT_TRUE(Server().WaitFor(REQUEST_PING, before + 3));
  session->Remote().Logout();
  // Pings sent before the logout may still be on their way, so the count is taken once the logout
  // itself has arrived. The 50 ms that follow are five intervals in which a leftover timer would
  // show.
  ASSERT_TRUE(Server().WaitFor(REQUEST_LOGOUT, 1));
  const size_t after = Server().CountOf(REQUEST_PING);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Server().CountOf(REQUEST_PING), after);
}

TEST_F(RemoteSessionTest, EncryptedAndCompressedSessionsWork) {
  UseServer({.ReplyCompression = 6});
  Server().Local().CreateTable("Tenant", NameTable);
  std::unique_ptr<TDataSession> session = Server().NewClient();
  // Encryption is set before Connect because the setter has no effect on a connected session.
  session->Remote().SetRemoteEncryption(true);
  session->Remote().RemoteCompression = 6;
  session->Remote().Connect();
  session->Remote().Login();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  EXPECT_EQ(database.GetTableNames(), std::vector<std::string>{"Tenant"});
  for (const TServerRequest& request : Server().Requests()) {
    SCOPED_TRACE(request.Code);
    // Raw holds the bytes as received and Clear the same frame after decryption. They match for
    // the connect request, sent before encryption starts, and must differ for those that follow,
    // the login included.
    if (request.Code == REQUEST_CONNECTPARAMS)
      EXPECT_EQ(request.Raw, request.Clear);  // in clear while connecting
    else
      EXPECT_NE(request.Raw, request.Clear);
  }
}

TEST_F(RemoteSessionTest, TracesReportEachStepAndNeverThePassword) {
  std::unique_ptr<TDataSession> session = Server().NewClient();
  std::vector<TTraceRecord> traces;
  session->Remote().RemoteTrace = true;
  session->Remote().SetRemoteTraceHandler([&](const TTraceRecord& record) {
    traces.push_back(record);
    // The exception must be swallowed by the client: if it escaped, Connect would fail and the
    // remaining steps would be missing from the list.
    throw std::runtime_error("a failing trace changes nothing");
  });
  session->Remote().Connect();
  session->Remote().Login();
  session->Remote().Logout();
  std::vector<std::string> steps;
  for (const TTraceRecord& t : traces) {
    steps.push_back(std::to_string(t.Kind) + (t.Kind == 3 ? " " + t.RequestName : "") +
                    (t.Kind == 4 ? " " + std::to_string(t.ResponseSize) : ""));
    // The session's password is "hello", so no text of a trace record may contain it, even for the
    // login request.
    for (const std::string* text : {&t.Host, &t.Address, &t.Service, &t.User, &t.RequestName, &t.ResultName})
      EXPECT_EQ(text->find("hello"), std::string::npos);
  }
  // Kind 0 is the connect, 3 a request, 4 a reply with its size and 2 the disconnect. The connect
  // reply carries 33 bytes after the 27-byte header, while the login reply is a bare header. The
  // logout has no kind 4 because nothing answers it.
  EXPECT_EQ(steps, (std::vector<std::string>{"0", "3 REQUEST_CONNECTPARAMS", "4 " + std::to_string(27 + 33),
                                             "3 REQUEST_LOGIN", "4 27", "3 REQUEST_LOGOUT", "2"}));
}

// A session is freed with a database still open. Its destructor drops the connection without a
// close or logout request and without asking to reconnect, so freeing it cannot block on a server
// that is gone.
TEST_F(RemoteSessionTest, FreeingASessionTalksToNobody) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  session->OpenDirectory("DB", "", false, false, false);
  int asked = 0;
  session->Remote().SetRemoteReconnectHandler([&](bool&, bool&) { ++asked; });
  const size_t before = Server().Requests().size();
  session.reset();
  EXPECT_EQ(Server().Requests().size(), before);
  EXPECT_EQ(asked, 0);
}

TEST_F(RemoteSessionTest, PasswordsOfARemoteSessionAreKeptByTheServer) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  session->AddPassword("Secret");
  // Nothing is kept on the client; the password goes to the server's session, where both its
  // arrival and its removal can be seen.
  EXPECT_EQ(session->PasswordCount(), 0);
  EXPECT_TRUE(Server().Local().Session().HasPassword("Secret"));
  session->RemovePassword("Secret");
  EXPECT_FALSE(Server().Local().Session().HasPassword("Secret"));
  session->RemoveAllPasswords();
  EXPECT_EQ(Server().Codes().back(), REQUEST_DELALLPASSWORDS);
  EXPECT_TRUE(RequestsOf(Server(), REQUEST_DELALLPASSWORDS).at(0).Params.empty());
}

TEST_F(RemoteSessionTest, BackupAndRestoreAreAskedOfTheServer) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
  std::vector<std::string> log;
  database.SetLogHandler([&](const std::string& message) { log.push_back(message); });
  Server().SetScript([](TConnection& c, const TServerRequest& request) {
    switch (request.Code) {
      case REQUEST_BACKUP:
        // A log call-back ahead of the reply: the client has to hand the message to the log
        // handler and go on reading until the real result comes.
        c.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& f) {
          f.AddU16(5);
          f.AddText("Backup of database DB started");
        });
        c.Reply(0, [](TFrameBuilder& f) { f.AddBool(true); });
        return TAction::Handled;
      case REQUEST_BACKUPINFO:
        c.Reply(0, [](TFrameBuilder& f) {
          f.AddBool(true);
          f.AddText("Monthly");
          const double when = 46000.5;
          uint64_t bits = 0;
          // The date travels as the eight raw bytes of a double. memcpy copies the bits unchanged,
          // where a cast would convert the value to an integer and lose the half day.
          std::memcpy(&bits, &when, sizeof bits);
          f.AddU64(bits);
          f.AddU32(1);
          f.AddText("Tenant");
        });
        return TAction::Handled;
      case REQUEST_RESTORE:
        c.Reply(0, [](TFrameBuilder& f) { f.AddBool(false); });
        return TAction::Handled;
      default:
        return TAction::Normal;
    }
  });
  EXPECT_TRUE(database.Backup("/srv/b.bkp", "Monthly", true, false, {"Tenant", "Owner"}, 6));
  EXPECT_EQ(log, std::vector<std::string>{"Backup of database DB started"});
  std::string description;
  std::vector<std::string> tableNames;
  double dateTime = 0;
  EXPECT_TRUE(database.GetBackupInfo("/srv/b.bkp", description, tableNames, dateTime));
  EXPECT_EQ(description, "Monthly");
  EXPECT_EQ(dateTime, 46000.5);
  EXPECT_EQ(tableNames, std::vector<std::string>{"Tenant"});
  // False here is the server's answer handed back as the result of the call, not an error; no
  // exception is raised.
  EXPECT_FALSE(database.Restore("/srv/b.bkp", {"Tenant"}, false, true));

  const TServerRequest backup = RequestsOf(Server(), REQUEST_BACKUP).at(0);
  // The nine are the handle, path, description, compression level, table count, two table names
  // and two flags. The count stands before the names, so the position of the flags depends on it.
  ASSERT_EQ(backup.Params.size(), 9u);
  EXPECT_EQ(backup.Params[0], Hex("01000000"));
  EXPECT_EQ(backup.Text(1), "/srv/b.bkp");
  EXPECT_EQ(backup.Text(2), "Monthly");
  EXPECT_EQ(backup.Params[3], std::vector<uint8_t>{6});
  EXPECT_EQ(backup.Params[4], Hex("02000000"));
  EXPECT_EQ(backup.Text(6), "Owner");
  EXPECT_EQ(backup.Params[7], std::vector<uint8_t>{0});  // flag B, then flag A
  EXPECT_EQ(backup.Params[8], std::vector<uint8_t>{1});
  const TServerRequest restore = RequestsOf(Server(), REQUEST_RESTORE).at(0);
  ASSERT_EQ(restore.Params.size(), 6u);
  // The flags were passed as false, true and arrive as 1, 0: the restore sends them in reverse
  // order too.
  EXPECT_EQ(restore.Params[4], std::vector<uint8_t>{1});
  EXPECT_EQ(restore.Params[5], std::vector<uint8_t>{0});
}

TEST_F(RemoteSessionTest, AFailedReconnectIsReportedWithoutAskingAgain) {
  struct TCase {
    const char* Name;
    std::function<void(TConnection&)> Answer;
    uint16_t Code;
  };
  const TCase cases[] = {
      {"refused", [](TConnection& c) { c.ReplyError(DEZIVA_REMOTEVERSION); }, DEZIVA_REMOTEVERSION},
      {"dropped at once", [](TConnection& c) { c.Close(); }, DEZIVA_REMOTECOMMLOST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new server for each case, so its request counts start at zero.
    UseServer({});
    std::unique_ptr<TDataSession> session = LoggedIn();
    TDataDirectory& database = session->OpenDirectory("DB", "", false, false, false);
    int asked = 0;
    // The handler leaves its arguments alone and a reconnect is still attempted, so continueOn
    // comes in as true. A second call would mean that the failed reconnect was treated as a fresh
    // drop.
    session->Remote().SetRemoteReconnectHandler([&](bool&, bool&) { ++asked; });
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    // `c` is captured by reference and belongs to the table above the loop. The first list request
    // is dropped, after which each reconnect gets the answer of the case.
    Server().SetScript([&, dropped](TConnection& connection, const TServerRequest& request) {
      if (request.Code == REQUEST_GETTABLENAMES && !dropped->exchange(true)) {
        connection.Close();
        return TAction::Handled;
      }
      if (request.Code != REQUEST_RECONNECT) return TAction::Normal;
      c.Answer(connection);
      return TAction::Handled;
    });
    // The caller gets the reason the reconnect failed, for instance DEZIVA_REMOTEVERSION, and not
    // the drop that led to it.
    EXPECT_EQ(ErrorOf([&] { database.GetTableNames(); }), c.Code);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Server().CountOf(REQUEST_RECONNECT), 1u);
    EXPECT_FALSE(session->Remote().IsConnected());
    session.reset();
  }
}

TEST_F(RemoteSessionTest, ProgressIsReportedInStepsForLargeFrames) {
  std::unique_ptr<TDataSession> session = LoggedIn();
  session->SetProgressSteps(4);
  std::vector<std::pair<uint64_t, uint16_t>> sent;
  std::vector<std::pair<uint64_t, uint16_t>> received;
  session->Remote().SetRemoteSendProgressHandler(
      [&](uint64_t bytes, uint16_t percent) { sent.emplace_back(bytes, percent); });
  session->Remote().SetRemoteReceiveProgressHandler(
      [&](uint64_t bytes, uint16_t percent) { received.emplace_back(bytes, percent); });
  session->AddPassword(std::string(300000, 'p'));
  // 27 + 4 + 300000 = 300031 bytes, rounded up to 300032.
  const size_t frameLength = RoundUpToBlock(27 + 4 + 300000);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front(), (std::pair<uint64_t, uint16_t>{0, 0}));
  EXPECT_EQ(sent.back(), (std::pair<uint64_t, uint16_t>{frameLength, 100}));
  // Four steps mean at least 25 percentage points between reports. The last one is left out, since
  // 100 is reported at the end however close the report before it was.
  for (size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_GE(sent[i].second, sent[i - 1].second + 25) << i;
    EXPECT_EQ(sent[i].second, sent[i].first * 100 / frameLength) << i;
  }
  ASSERT_FALSE(received.empty());
  // The reply has no parameters, so its 27-byte header is padded to 32. Even so small a frame ends
  // with a report of 100 percent.
  EXPECT_EQ(received.back(), (std::pair<uint64_t, uint16_t>{32, 100}));
}

}  // namespace
}  // namespace deziva
