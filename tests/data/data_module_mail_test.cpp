// E-mail of the data module on the sample database, with the mail programs replaced by a
// recording runner: the tenants of the screen's selection, the two routes and what the user hears.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/data_action.h"
#include "data/flows/mail_sender.h"
#include "data/sql_runner.h"
#include "tests/data/sample_copy_fixture.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using tvdata::TDataModuleData;
using Args = std::vector<std::string>;

// Each test chooses tenants through the screen's filter, runs a mail action and reads the result
// from the recorded command lines and the messages shown. No mail program starts.
class DataModuleMailTest : public tvtest::TSampleCopyTest {
 protected:
  void SetUp() override {
    OpenSampleCopy();
    // Set after the sample copy is open, because it goes through Module. From here on each command
    // line lands in Runner.Runs.
    Module->Mail().SetMailRunner(&Runner);
    // Three tenants of property 3: A pays rent and has an address, B pays none and has one, C
    // has none. Tenant 6 of property 9 has an address and pays rent.
    for (const char* sql :
         {"update Tenant set PropertyId = 3, Active = true, IsDeleted = false where TenantId in (5, 7)",
          "update Tenant set Email = 'ann@example.com', CurrentRent = 500 where TenantId = 5",
          "update Tenant set Email = 'bob@example.com', CurrentRent = 0 where TenantId = 7",
          "insert into Tenant (PropertyId, TenantName, TenancyStart, RentPeriod, Email, CurrentRent, Active, "
          "IsDeleted) values (3, 'Cy', '2024-1-1', -1, null, 300, true, false)"})
      ASSERT_TRUE(Module->ExecSql(sql)) << sql;
    // The insert gives no TenantId, so the highest id straight after it is the new tenant's. It is
    // kept as text because the tests only join it into filters.
    TenantC = std::to_string(Module->QueryInteger("select max(TenantId) from Tenant"));
  }
  // The form name stays the same whatever the filter, so the tests vary only the filter text.
  void OnScreen(const std::string& filter) { Shell.Screen = tvdata::TScreenInfo{"TFormTenant", filter}; }
  // Holds the messages of the whole test so far, so later checks count on from earlier ones or
  // look at the last.
  std::vector<tvtest::TShellCall> Messages() const { return Shell.CallsOf("ShowMessage"); }

  tvtest::TRecordingRunner Runner;
  std::string TenantC;
};

TEST_F(DataModuleMailTest, TheScreensTenantsGoToAndCcByTheirRent) {
  struct TCase {
    // An empty text and no value are different cases: a screen without a filter, and no screen at
    // all.
    std::optional<std::string> Filter;  // none: no screen
    Args Arguments;
  };
  // The compose window still opens when no tenant is chosen, only without addresses.
  const Args none{"xdg-email", "--utf8"};
  // In the first case tenant 5 pays 500 and becomes a recipient at the end of the line, tenant 7
  // pays 0 and goes to --cc, and tenant C has no address and is missing.
  const TCase cases[] = {
      {"TenantId in (5,7," + TenantC + ")",
       {"xdg-email", "--utf8", "--cc", "bob@example.com", "ann@example.com"}},
      {"TenantId=7", {"xdg-email", "--utf8", "--cc", "bob@example.com"}},
      {"PropertyId in (3,9)",
       {"xdg-email", "--utf8", "--cc", "bob@example.com", "ann@example.com", "grace.okafor@example.com"}},
      {"PropertyId=9", {"xdg-email", "--utf8", "grace.okafor@example.com"}},
      // Only the screens' own forms of filter reach the statement.
      {"OwnerId=1", none},
      {"IncomeId=5", none},
      {"TenantId in (5) or 1 = 1", none},
      {"TenantId=5; drop table Tenant", none},
      {"tenantid=5", none},
      {"", none},
      {std::nullopt, none},
  };
  for (const TCase& c : cases) {
    // Without the reset, the case that has no screen would still see the filter of the case before
    // it.
    Shell.Screen.reset();
    if (c.Filter) OnScreen(*c.Filter);
    Runner.Runs.clear();
    EXPECT_TRUE(Module->Action("ActionTenantEmail")->Execute());
    EXPECT_THAT(Runner.Runs, testing::ElementsAre(c.Arguments)) << c.Filter.value_or("<no screen>");
  }
  // A tenant of a listed property that is inactive or deleted is left out; by its own key it is not.
  Module->ExecSql("update Tenant set Active = false where TenantId = 5");
  // The two runs below are collected together, so the expected list checks their order too. Tenant
  // 5, now inactive, is missing from the first and present in the second.
  Runner.Runs.clear();
  OnScreen("PropertyId=3");
  Module->Action("ActionTenantEmail_Property")->Execute();
  OnScreen("TenantId=5");
  Module->Action("ActionTenantEmail_Property")->Execute();
  EXPECT_THAT(Runner.Runs, testing::ElementsAre(Args{"xdg-email", "--utf8", "--cc", "bob@example.com"},
                                                Args{"xdg-email", "--utf8", "ann@example.com"}));
  // A filter that is not accepted is passed over silently: the user gets an empty message window
  // and no error.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DataModuleMailTest, AReportGoesWithItsAttachmentAndTheTenantsOnlyWhenAsked) {
  tvtest::TTempDir dir;
  const std::string pdf = dir.File("Rent Roll.pdf");
  // The file has to exist, since a message with a missing attachment is refused before any program
  // starts.
  tvtest::WriteFileText(pdf, "%PDF");
  OnScreen("TenantId in (5,7)");
  // The last argument decides whether the screen's tenants are added. With false only the given
  // address is used, although a screen with two tenants is set.
  EXPECT_TRUE(Module->SendMail("owner@example.org", "Rent roll", "Attached.", {pdf}, false));
  EXPECT_TRUE(Module->SendMail("owner@example.org", "Rent roll", "Attached.", {pdf}, true));
  EXPECT_THAT(Runner.Runs,
              testing::ElementsAre(
                  Args{"xdg-email", "--utf8", "--subject", "Rent roll", "--body", "Attached.", "--attach",
                       pdf, "owner@example.org"},
                  Args{"xdg-email", "--utf8", "--cc", "bob@example.com", "--subject", "Rent roll", "--body",
                       "Attached.", "--attach", pdf, "owner@example.org", "ann@example.com"}));
  // This call hands its reason back in the error text and shows no message, as the last check of
  // the test confirms. An exit code other than 0 makes it return false.
  std::string error;
  EXPECT_TRUE(Module->Mail().SendMailMapi("", "", "", {}, false, error));
  Runner.Exits = {3};
  EXPECT_FALSE(Module->Mail().SendMailMapi("", "", "", {}, false, error));
  EXPECT_EQ(error, "xdg-email ended with exit code 3");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DataModuleMailTest, AFailedComposeFallsBackToAMailLinkAndThenTellsTheUser) {
  tvtest::TTempDir dir;
  const std::string pdf = dir.File("Report.pdf");
  tvtest::WriteFileText(pdf, "%PDF");
  OnScreen("TenantId in (5,7," + TenantC + ")");
  // The body is empty, so the command line has no --body at all.
  const Args compose{"xdg-email",   "--utf8",   "--cc", "bob@example.com", "--subject",
                     "Rent & fees", "--attach", pdf,    "ann@example.com"};
  // The blanks and the "&" of the subject are encoded, because a bare "&" would begin the next
  // field of the link. The attachment has no place in it.
  const Args link{"xdg-open", "mailto:ann@example.com?subject=Rent%20%26%20fees&cc=bob@example.com"};

  // The compose window exits non-zero: the link opens, and the user is told the file stayed out.
  Runner.Exits = {4};
  // The answer is queued before the call that shows the message.
  Shell.AnswerMessage();
  // Returns true although the compose window failed, because the link that followed did open.
  EXPECT_TRUE(Module->SendMail("", "Rent & fees", "", {pdf}, true));
  EXPECT_THAT(Runner.Runs, testing::ElementsAre(compose, link));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(
      Messages()[0].Args,
      (Args{"Warning",
            "The mail client was opened by a mail link, which carries no attachment. Please attach these "
            "files yourself:\n" +
                pdf}));

  // Neither route starts: false, and the user hears both reasons.
  Runner.Runs.clear();
  // One code for each run in turn: -1 makes the first program fail to start, and 1 is the exit
  // code of the second. The two give differently worded reasons in the message.
  Runner.Exits = {-1, 1};
  Shell.AnswerMessage();
  EXPECT_FALSE(Module->SendMail("", "Rent & fees", "", {pdf}, true));
  EXPECT_THAT(Runner.Runs, testing::ElementsAre(compose, link));
  // Two, because the warning from the first half of the test is still counted.
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1].Args, (Args{"Error",
                                      "The message could not be handed to the mail client.\n"
                                      "Could not start xdg-email: No such file or directory\n"
                                      "xdg-open ended with exit code 1"}));
}

TEST_F(DataModuleMailTest, ARefusedMessageStartsNothingAndIsReported) {
  struct TCase {
    std::string TenantEmail;
    std::string Attachment;
    std::string Error;
  };
  // The first two addresses come from the tenant's row and not from the caller. A leading "-"
  // could be read as an option on the command line. The last case has a good address, so only the
  // file can be the reason.
  const TCase cases[] = {
      {"ann@example.com; ann.lee@example.com", "",
       "The e-mail address \"ann@example.com; ann.lee@example.com\" is not valid: it holds \";\""},
      {"-oX@example.com", "", "The e-mail address \"-oX@example.com\" is not valid: it begins with \"-\""},
      {"ann@example.com", "/nonexistent/Report.pdf",
       "The attachment \"/nonexistent/Report.pdf\" does not exist"},
  };
  OnScreen("TenantId=5");
  for (const TCase& c : cases) {
    Module->ExecSql("update Tenant set Email = " + tvdata::SqlQuoted(c.TenantEmail) + " where TenantId = 5");
    Shell.AnswerMessage();
    // An empty text stands for no attachment, not for one with an empty name, which would be a
    // different case.
    const std::vector<std::string> attachments =
        c.Attachment.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Attachment};
    EXPECT_FALSE(Module->SendMail("", "", "", attachments, true));
    EXPECT_EQ(Messages().back().Args, (Args{"Error", c.Error}));
  }
  // Checked after all the cases: a refused message does not fall back to the mail link either.
  EXPECT_TRUE(Runner.Runs.empty());
  // Blanks around a stored address are not part of it.
  Module->ExecSql("update Tenant set Email = '  ann@example.com ' where TenantId = 5");
  EXPECT_TRUE(Module->SendMail(" owner@example.org ", "", "", {}, true));
  EXPECT_THAT(Runner.Runs,
              testing::ElementsAre(Args{"xdg-email", "--utf8", "owner@example.org", "ann@example.com"}));
}

TEST_F(DataModuleMailTest, MailToQuotesAndEncodesSubjectAndBody) {
  struct TCase {
    std::string Address;
    std::string Subject;
    std::string Body;
    std::string Link;
  };
  // MailTo puts the subject and body in quotes (%22), which the link made by SendMail does not.
  // Byte E9 of code page 1252 becomes UTF-8 C3 A9, the line break becomes %0D%0A, and a ";" at the
  // end adds no empty address.
  const TCase cases[] = {
      {"a@b.c", "Hi & bye", "", "mailto:a@b.c?subject=%22Hi%20%26%20bye%22"},
      // Nothing to say: no subject in the link, and no quotes typed into the new message.
      {"a@b.c", "", "", "mailto:a@b.c"},
      {"a@b.c", "Flat #2? 10%", "Caf\xE9\r\nbye",
       "mailto:a@b.c?subject=%22Flat%20%232%3F%2010%25%22&body=%22Caf%C3%A9%0D%0Abye%22"},
      // The tenant screen joins its tenants' addresses with ";".
      {"ann@example.com; bob@example.com;", "Rent", "",
       "mailto:ann@example.com,bob@example.com?subject=%22Rent%22"},
  };
  for (const TCase& c : cases) {
    Runner.Runs.clear();
    Module->MailTo(c.Address, c.Subject, c.Body);
    EXPECT_THAT(Runner.Runs, testing::ElementsAre(Args{"xdg-open", c.Link})) << c.Subject;
  }
  // A refused address and a link that does not open are told to the user.
  Runner.Runs.clear();
  Shell.AnswerMessage();
  // The "?" in this address would begin the header fields of the link and add a copy to someone
  // else. It is refused before the runner is called, so Runs stays empty.
  Module->MailTo("a@b.c?cc=x@y.z", "", "");
  EXPECT_TRUE(Runner.Runs.empty());
  Runner.Exits = {3};
  Shell.AnswerMessage();
  Module->MailTo("a@b.c", "", "");
  // One message for each call, in order: the first names the fault in the address, the second says
  // that no program could be started.
  EXPECT_THAT(Messages(), testing::ElementsAre(
                              testing::Field(&tvtest::TShellCall::Args,
                                             Args{"Error",
                                                  "The e-mail address \"a@b.c?cc=x@y.z\" is not valid: it "
                                                  "needs one \"@\" between a name and a domain"}),
                              testing::Field(&tvtest::TShellCall::Args,
                                             Args{"Error",
                                                  "No mail program could be started to write to "
                                                  "a@b.c."})));
}

TEST_F(DataModuleMailTest, EmailContactOpensAMailLinkToTheContact) {
  dezivadb::TDEZIVAQuery& contacts = Module->QueryByName("sqlChildContact_");
  // Without its data source the query takes its parameters from the values set below and not from
  // another dataset's current row.
  contacts.SetDataSource(nullptr);
  for (const char* name : {"PropertyId", "TenantId", "UseProperty", "UseTenant"})
    contacts.ParamByName(name)->SetAsInteger(0);
  Module->Action("ActionContactEmail")->Execute();  // closed: nothing
  contacts.Open();
  // The action writes to the contact on which the query stands, so the row has to be found first.
  ASSERT_TRUE(contacts.Locate("ContactId", tvds::TVariant(13), 0));
  Module->Action("ActionContactEmail")->Execute();
  // Exactly one run, which also shows that the first call, on the closed query, started nothing.
  EXPECT_THAT(Runner.Runs, testing::ElementsAre(Args{"xdg-open", "mailto:daniel.moreau@example.com"}));
}

}  // namespace
