/*
 * Exercises the session component on a local engine, from its default settings through activation
 * and password requests to temporary databases. The component keeps its settings and hands them to
 * an engine session when it becomes active; from then on connection settings are refused, while
 * local ones go straight through to the engine session. Activating a named session starts the
 * engine and the default session first, so the engine's session count includes that one. The tests
 * share the fixture's engine, default session and folder. Prompts and key settings are not tied to
 * a session, so a test that changes them has to put them back.
 */
#include "dbaccess/session_component.h"

#include <gtest/gtest.h>

#include "dbaccess/key_settings.h"
#include "engine/storage/session.h"
#include "tests/dbaccess/dbaccess_fixture.h"

namespace dezivadb {
namespace {

using tvtest::DbErrorOf;

class SessionComponentTest : public tvtest::TComponentTest {};

TEST_F(SessionComponentTest, DefaultsAndClampedSettings) {
  TDEZIVASession s(nullptr);
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteTimeout(), 300);
  EXPECT_EQ(s.RemotePingInterval(), 60);
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.SessionType(), TSessionType::stLocal);
  EXPECT_EQ(s.EngineVersion(), "4.26 Build 1");

  // Values below the minimum are raised to it: a timeout of 10 becomes 60 and a ping interval of 5
  // becomes 30.
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  // A step count out of range is not cut to the limit: 200 leaves 20, while 100 itself is
  // accepted.
  s.SetProgressSteps(200);
  EXPECT_EQ(s.ProgressSteps(), 20);
  s.SetProgressSteps(100);
  EXPECT_EQ(s.ProgressSteps(), 100);
}

TEST_F(SessionComponentTest, TheEncryptionKeyStartsFromTheKeySetting) {
  // A copy by value, needed to restore the shared settings at the end; the function returns a
  // reference that the test writes through.
  const TDEZIVAKeySettings saved = DefaultKeySettings();
  TDEZIVASession standard(nullptr);
  EXPECT_TRUE(standard.RemoteEncryptionPasswordIsDefault());
  DefaultKeySettings().RemoteEncryptionPassword = "site key";
  // The key is taken when a session is constructed, so this one has to be created after the
  // change. It reports no default key although it matches the current setting: default means the
  // built-in key.
  TDEZIVASession configured(nullptr);
  EXPECT_FALSE(configured.RemoteEncryptionPasswordIsDefault());
  DefaultKeySettings() = saved;
}

TEST_F(SessionComponentTest, ConnectionSettingsAreFixedWhileActiveLocalOnesReachTheEngineSession) {
  Default().SetActive(true);
  EXPECT_EQ(DbErrorOf([&] { Default().SetRemoteHost("x"); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(Default().RemoteHost(), "");
  // Assigning the value already held is allowed while active. DbErrorOf gives an empty text when
  // nothing was raised.
  EXPECT_EQ(DbErrorOf([&] { Default().SetRemoteAddress("127.0.0.1"); }), "");  // unchanged
  EXPECT_NE(DbErrorOf([&] { Default().SetSessionType(TSessionType::stRemote); }), "");
  EXPECT_NE(DbErrorOf([&] { Default().SetRemotePassword("secret"); }), "");
  // The name is fixed as well while the session is active.
  EXPECT_NE(DbErrorOf([&] { Default().SetSessionName("Other"); }), "");

  // From here each setter has to reach the running engine session at once, without a reactivation;
  // the handle is read to prove it.
  Default().SetLockWaitTime(250);
  EXPECT_EQ(Default().Handle().GetLockWaitTime(), 250);
  Default().SetLockRetryCount(3);
  Default().SetProgressSteps(10);
  Default().SetForceBufferFlush(true);
  Default().SetLockProtocol(TLockProtocol::lpOptimistic);
  Default().SetPrivateDir(Dir.Path());
  const deziva::TDataSession& engineSession = Default().Handle();
  EXPECT_EQ(engineSession.GetLockRetryCount(), 3);
  EXPECT_EQ(engineSession.GetProgressSteps(), 10);
  EXPECT_TRUE(engineSession.GetForceBufferFlush());
  EXPECT_EQ(engineSession.GetLockProtocol(), deziva::lpOptimistic);
  // The engine keeps the folder with a final separator, which the caller did not give.
  EXPECT_EQ(engineSession.GetPrivateDir(), Dir.Path() + "/");
}

TEST_F(SessionComponentTest, ActivationHandsTheSettingsOverAndNamesTheEngineSession) {
  TDEZIVASession s(nullptr);
  s.SetSessionName("S2");
  s.SetLockWaitTime(7);
  s.SetStrictChangeDetection(true);
  int started = 0;
  // The startup event falls between two states: the engine is already running, but the session
  // does not count as active yet.
  s.OnStartup = [&](TDEZIVASession& sender) {
    ++started;
    EXPECT_TRUE(Engine().Active());
    EXPECT_FALSE(sender.Active());
  };
  s.SetActive(true);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(Engine().Active());
  EXPECT_TRUE(Default().Active());  // the default session first
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // next check makes sure that something follows the prefix.
  EXPECT_EQ(s.Handle().SessionName.rfind("S2_", 0), 0u);
  EXPECT_NE(s.Handle().SessionName, "S2_");
  EXPECT_EQ(s.Handle().GetLockWaitTime(), 7);
  EXPECT_TRUE(s.Handle().GetStrictChangeDetection());
  EXPECT_TRUE(s.Handle().GetDirectAccess());
  // The default session and this one.
  EXPECT_EQ(Engine().Core().SessionCount(), 2u);
  bool shut = false;
  // The event runs when the session is already inactive, so a handler can no longer use its engine
  // session.
  s.OnShutdown = [&](TDEZIVASession& sender) { shut = !sender.Active(); };
  s.SetActive(false);
  EXPECT_TRUE(shut);
  EXPECT_EQ(Engine().Core().SessionCount(), 1u);
}

TEST_F(SessionComponentTest, NameRules) {
  TDEZIVASession s(nullptr);
  // A session may be created without a name, but it cannot be activated until it has one.
  EXPECT_EQ(DbErrorOf([&] { s.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(DbErrorOf([&] { s.SetSessionName("Default"); }), "Session name 'Default' already exists");
  // Names are compared ignoring case, while the message repeats the spelling the caller used. A
  // refused name leaves the old one in place.
  EXPECT_EQ(DbErrorOf([&] { s.SetSessionName("DEFAULT"); }), "Session name 'DEFAULT' already exists");
  EXPECT_EQ(s.SessionName(), "");
  s.SetSessionName("S2");
  EXPECT_EQ(Engine().FindSession("s2"), &s);
  EXPECT_EQ(Engine().FindSession("Nope"), nullptr);
  // FindSession reports an unknown name with null, GetSession by raising.
  EXPECT_EQ(DbErrorOf([&] { Engine().GetSession("Nope"); }), "Session name 'Nope' is not valid");
}

TEST_F(SessionComponentTest, PasswordsNeedAnActiveSession) {
  // Passwords are held by the engine session, which exists only while the component is active.
  EXPECT_EQ(DbErrorOf([&] { Default().AddPassword("pw"); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_NE(DbErrorOf([&] { Default().RemovePassword("pw"); }), "");
  EXPECT_NE(DbErrorOf([&] { Default().RemoveAllPasswords(); }), "");
  Default().SetActive(true);
  Default().AddPassword("pw");
  EXPECT_TRUE(Default().Handle().HasPassword("pw"));
  Default().RemovePassword("pw");
  EXPECT_FALSE(Default().Handle().HasPassword("pw"));
}

TEST_F(SessionComponentTest, ThePasswordRequestAsksTheEventThenThePromptThenGivesUp) {
  Default().SetActive(true);
  EXPECT_FALSE(Default().Handle().RequestPassword());  // nothing installed

  int prompted = 0;
  // The prompt adds the password to the session itself; its result only says whether to go on.
  SetPasswordPrompt([&](TDEZIVASession& session) {
    ++prompted;
    session.AddPassword("from prompt");
    return true;
  });
  EXPECT_TRUE(Default().Handle().RequestPassword());
  EXPECT_TRUE(Default().Handle().HasPassword("from prompt"));

  Default().OnPassword = [](TDEZIVASession&, bool& continueOn) {
    // This event starts with continueOn false, so a handler that does nothing gives up. The login
    // event starts with true.
    EXPECT_FALSE(continueOn);
    continueOn = false;
  };
  // The handler's refusal is final: the request does not fall back to the prompt that is still
  // installed.
  EXPECT_FALSE(Default().Handle().RequestPassword());
  EXPECT_EQ(prompted, 1);  // the event wins over the prompt
  SetPasswordPrompt(nullptr);
}

TEST_F(SessionComponentTest, TheLoginRequestCopiesTheTextsBackAlsoWhenTheHandlerRaises) {
  TDEZIVASession s(nullptr);
  std::string user = "u", password;
  // The login request is called directly, so neither a server nor an active session is needed.
  EXPECT_FALSE(s.AskRemoteLogin(user, password));  // no event, no prompt

  s.OnRemoteLogin = [](TDEZIVASession&, std::string& u, std::string& p, bool& continueOn) {
    EXPECT_TRUE(continueOn);
    u = "abc";
    p = "hello";
  };
  EXPECT_TRUE(s.AskRemoteLogin(user, password));
  EXPECT_EQ(user, "abc");
  EXPECT_EQ(password, "hello");

  s.OnRemoteLogin = [](TDEZIVASession&, std::string& u, std::string&, bool&) {
    // The change made before the exception has to reach the caller's string, so the texts are
    // copied back on the way out of a failed handler too.
    u = "changed";
    throw std::runtime_error("dialog failed");
  };
  EXPECT_THROW(s.AskRemoteLogin(user, password), std::runtime_error);
  EXPECT_EQ(user, "changed");

  // Too long to send whole: refused with a clear message instead of cut.
  s.OnRemoteLogin = [](TDEZIVASession&, std::string&, std::string& p, bool&) { p = std::string(256, 'x'); };
  EXPECT_EQ(DbErrorOf([&] { s.AskRemoteLogin(user, password); }),
            "The remote user name and password may have at most 255 characters");
}

TEST_F(SessionComponentTest, OpenDatabaseMakesTemporaryDatabasesThatGoWhenUnused) {
  Default().SetKeepConnections(false);
  // The folder is passed with a final separator and stored without it, yet a lookup with the
  // separator still finds the database.
  TDEZIVADatabase& db = Default().OpenDatabase(Dir.Path() + "/");
  EXPECT_TRUE(db.Temporary());
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Directory(), Dir.Path());
  EXPECT_EQ(db.UseCount(), 1);
  EXPECT_EQ(db.Owner(), &Default());
  EXPECT_EQ(Default().FindDatabase(Dir.Path() + "/"), &db);
  // Opening the same folder again gives the same object and raises its use count from 1 to 2. Each
  // open therefore needs its own close; the database is freed at the second one, and the reference
  // must not be used after that.
  EXPECT_EQ(&Default().OpenDatabase(Dir.Path() + "/"), &db);
  EXPECT_EQ(db.UseCount(), 2);
  Default().CloseDatabase(&db);
  EXPECT_EQ(Default().FindDatabase(Dir.Path() + "/"), &db);
  Default().CloseDatabase(&db);
  EXPECT_EQ(Default().FindDatabase(Dir.Path() + "/"), nullptr);
  EXPECT_EQ(Default().DatabaseCount(), 0);

  // "Memory" is a reserved name for a database without a folder.
  TDEZIVADatabase& memory = Default().OpenDatabase("Memory");
  EXPECT_EQ(memory.Directory(), "");
  EXPECT_TRUE(memory.Handle()->IsMemory());
  Default().CloseDatabase(&memory);

  // Folder names differ by case on this system: another case is another database.
  EXPECT_EQ(Default().FindDatabase("/x/DB"), nullptr);
}

TEST_F(SessionComponentTest, DeactivationFreesTemporaryDatabasesAndClosesTheOthers) {
  TDEZIVADatabase named(nullptr);
  named.SetDatabaseName("Main");
  named.SetDirectory(Dir.Path());
  named.Open();
  // Left open on purpose: the deactivation has to find a temporary database still in use.
  Default().OpenDatabase("Memory");
  ASSERT_EQ(Default().DatabaseCount(), 2);
  Default().SetActive(false);
  // Only the temporary database is freed. The named one belongs to the test, so it is closed but
  // stays registered.
  EXPECT_EQ(Default().DatabaseCount(), 1);
  EXPECT_FALSE(named.Connected());
  EXPECT_EQ(Engine().Core().SessionCount(), 0u);
}

TEST_F(SessionComponentTest, GetTableNamesListsTheTablesOfAFolder) {
  {
    TDEZIVADatabase db(nullptr);
    db.SetDatabaseName("Main");
    db.SetDirectory(Dir.Path());
    db.Open();
    tvtest::CreateIdNameTable(*db.Handle(), "Income");
    tvtest::CreateIdNameTable(*db.Handle(), "Expense");
  }
  tvds::TStringList list;
  // An old entry shows that the list is replaced and not added to.
  list.Add("stale");
  Default().SetKeepConnections(false);
  Default().GetTableNames(Dir.Path(), list);
  // The names come back sorted, not in the order of creation.
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Expense", "Income"}));
  EXPECT_EQ(Default().DatabaseCount(), 0);
}

TEST_F(SessionComponentTest, AutoSessionNamesFollowTheComponentName) {
  tvds::TComponent owner;
  // The owner frees its components when it is destroyed, so the raw pointers are not deleted here.
  auto* s = new TDEZIVASession(&owner);
  s->SetName("DEZIVASession1");
  auto* db = new TDEZIVADatabase(&owner);
  s->SetAutoSessionName(true);
  // The name is made of the component name, an underscore and a number.
  EXPECT_EQ(s->SessionName(), "DEZIVASession1_1");
  // The database took the session's name through the common owner, although it was created before
  // the switch was turned on.
  EXPECT_EQ(db->SessionName(), "DEZIVASession1_1");
  EXPECT_EQ(db->Session(), s);
  EXPECT_EQ(DbErrorOf([&] { s->SetSessionName("x"); }),
            "DEZIVASession1: Cannot perform this operation on the active auto-session");
  s->SetName("Mod");
  // Renaming the component makes the session name anew, while setting it by hand stays refused.
  EXPECT_EQ(s->SessionName(), "Mod_1");
  // An owner with an auto-session accepts no second session. The constructor raises, so the
  // language releases the memory and nothing is left to delete.
  EXPECT_EQ(DbErrorOf([&] { new TDEZIVASession(&owner); }), "This auto-session already exists");
}

}  // namespace
}  // namespace dezivadb
