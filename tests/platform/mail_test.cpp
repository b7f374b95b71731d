// Mail messages: the address checks, the xdg-email argument vector, the mailto encoding, and the
// system runner starting programs without a shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mail/mail_message.h"
#include "tests/support/recording_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using tvmail::EMailError;
using tvmail::TMailMessage;
using Args = std::vector<std::string>;

// The message of the error the action raises, "" when it raises none.
template <typename Action>
std::string MailErrorOf(Action action) {
  // Only EMailError is caught, so an exception of another type leaves this helper and fails the
  // test.
  try {
    action();
  } catch (const EMailError& e) {
    return e.what();
  }
  return "";
}

TEST(MailMessageTest, RefusedAddressesAreNamedInTheError) {
  // An empty Error marks an address that must be accepted, which matches what MailErrorOf returns
  // when nothing is raised.
  struct TCase {
    std::string Address;
    std::string Error;
  };
  const std::string prefix = "The e-mail address \"";
  const TCase cases[] = {
      {"", "An e-mail address is empty"},
      {"-oProxyCommand=x@y.z", prefix + "-oProxyCommand=x@y.z\" is not valid: it begins with \"-\""},
      {"a@b.c\nBcc: e@f.g", prefix + "a@b.c\\x0ABcc: e@f.g\" is not valid: it holds a control character"},
      {"a@b.c\t", prefix + "a@b.c\\x09\" is not valid: it holds a control character"},
      {"a@b.c\x7F", prefix + "a@b.c\\x7F\" is not valid: it holds a control character"},
      {"a@b.c\x81", prefix + "a@b.c\\x81\" is not valid: it holds a control character"},
      {"a b@c.d", prefix + "a b@c.d\" is not valid: it holds a blank"},
      {"a@b.c\xA0", prefix + "a@b.c\xA0\" is not valid: it holds a blank"},
      {"a@b.c,d@e.f", prefix + "a@b.c,d@e.f\" is not valid: it holds \",\""},
      {"a@b.c;d@e.f", prefix + "a@b.c;d@e.f\" is not valid: it holds \";\""},
      {"Ann <a@b.c>", prefix + "Ann <a@b.c>\" is not valid: it holds a blank"},
      {"<a@b.c>", prefix + "<a@b.c>\" is not valid: it holds \"<\""},
      {"a@b.c>", prefix + "a@b.c>\" is not valid: it holds \">\""},
      {"\"a\"@b.c", prefix + "\"a\"@b.c\" is not valid: it holds \"\"\""},
      {"mailto:a@b.c?attach=/etc/passwd",
       prefix + "mailto:a@b.c?attach=/etc/passwd\" is not valid: it holds \":\""},
      {"nobody", prefix + "nobody\" is not valid: it needs one \"@\" between a name and a domain"},
      {"@b.c", prefix + "@b.c\" is not valid: it needs one \"@\" between a name and a domain"},
      {"a@", prefix + "a@\" is not valid: it needs one \"@\" between a name and a domain"},
      {"a@b@c", prefix + "a@b@c\" is not valid: it needs one \"@\" between a name and a domain"},
      // Accepted: an ordinary address, a plus tag, a 1252 letter, a hyphen inside.
      {"ann.lee+rent@example.com", ""},
      {"ren\xE9@example.fr", ""},
      {"a-b@c-d.e", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MailErrorOf([&] { tvmail::CheckAddress(c.Address); }), c.Error) << c.Address;
    // The same address is refused wherever it stands in a message, before anything starts.
    for (auto list : {&TMailMessage::Recipients, &TMailMessage::CopyTo, &TMailMessage::BlindCopyTo}) {
      // The address stands alone in one of the three lists, chosen by member pointer, so a list
      // that went unchecked would show.
      TMailMessage message;
      (message.*list).push_back(c.Address);
      // A new runner for each list, so the count of runs below starts at zero.
      tvtest::TRecordingRunner runner;
      EXPECT_EQ(MailErrorOf([&] { tvmail::ComposeMail(runner, message); }), c.Error) << c.Address;
      // The link is built inside the action, so a refusal counts whether it comes from building
      // the link or from opening it.
      EXPECT_EQ(MailErrorOf([&] { tvmail::OpenMailLink(runner, tvmail::MailToLink(message)); }), c.Error);
      // An accepted address gives two runs, one from ComposeMail and one from OpenMailLink. A
      // refused one must give none, which shows that the check comes before the start.
      EXPECT_EQ(runner.Runs.size(), c.Error.empty() ? 2u : 0u) << c.Address;
    }
  }
}

TEST(MailMessageTest, ComposeHandsEveryPartToXdgEmailInItsOwnArgument) {
  tvtest::TTempDir dir;
  // The attachments have to exist, because ComposeMail raises an error for a missing one.
  tvtest::WriteFileText(dir.File("Report.pdf"), "%PDF");
  tvtest::WriteFileText(dir.File("rent; roll.csv"), "a,b");
  TMailMessage message;
  message.Recipients = {"ann@example.com", "bob@example.com"};
  message.CopyTo = {"cy@example.com"};
  message.BlindCopyTo = {"dee@example.com"};
  message.Subject = "Rent for Caf\xE9 & \"Flat 2\"";
  // The quotes, semicolon, $( ) and backticks would mean something to a shell. They must arrive
  // unchanged inside one argument.
  message.Body = "Hello;\r\n$(rm -rf ~) `x`";
  message.AttachedFiles = {dir.File("Report.pdf"), dir.File("rent; roll.csv")};
  tvtest::TRecordingRunner runner;
  tvmail::ComposeMail(runner, message);
  ASSERT_EQ(runner.Runs.size(), 1u);
  // Options come first and the plain recipients last. The subject's 1252 byte E9 becomes the UTF-8
  // pair C3 A9, in keeping with --utf8, while the body keeps its CRLF.
  EXPECT_EQ(runner.Runs[0], (Args{"xdg-email", "--utf8", "--cc", "cy@example.com", "--bcc", "dee@example.com",
                                  "--subject", "Rent for Caf\xC3\xA9 & \"Flat 2\"", "--body",
                                  "Hello;\r\n$(rm -rf ~) `x`", "--attach", dir.File("Report.pdf"), "--attach",
                                  dir.File("rent; roll.csv"), "ann@example.com", "bob@example.com"}));
  EXPECT_EQ(message.DisplayFileName(), (Args{"Report.pdf", "rent; roll.csv"}));

  // Empty texts are left out (xdg-email refuses an empty one); a message to nobody is an empty
  // compose window.
  tvmail::ComposeMail(runner, TMailMessage{});
  // The second run of the same runner: with all parts empty, just the program and --utf8 are left.
  EXPECT_EQ(runner.Runs[1], (Args{"xdg-email", "--utf8"}));
}

TEST(MailMessageTest, AttachmentsAreCheckedAndMadeAbsolute) {
  tvtest::TTempDir dir;
  TMailMessage message;
  message.AttachedFiles = {dir.File("missing.pdf")};
  tvtest::TRecordingRunner runner;
  EXPECT_EQ(MailErrorOf([&] { tvmail::ComposeMail(runner, message); }),
            "The attachment \"" + dir.File("missing.pdf") + "\" does not exist");
  message.AttachedFiles = {dir.Path()};  // a folder is no attachment
  EXPECT_EQ(MailErrorOf([&] { tvmail::ComposeMail(runner, message); }),
            "The attachment \"" + dir.Path() + "\" does not exist");
  // Neither failed attempt may have started the program.
  EXPECT_TRUE(runner.Runs.empty());

  // A relative path cannot pass for an option.
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is changed so that the bare name "-x.pdf"
  // resolves here, and restored before the result is compared.
  std::filesystem::current_path(dir.Path());
  tvtest::WriteFileText(dir.File("-x.pdf"), "%PDF");
  message.AttachedFiles = {"-x.pdf"};
  // Has to run before the folder is restored, because the relative name is made absolute against
  // the current one. The result begins with a slash, not a hyphen.
  const Args arguments = tvmail::ComposeArguments(message);
  std::filesystem::current_path(before);
  EXPECT_EQ(arguments, (Args{"xdg-email", "--utf8", "--attach", dir.File("-x.pdf")}));
}

TEST(MailMessageTest, DisplayNamesAreTheFileNames) {
  // The display name is what follows the last slash, with its blanks and letter case kept; a path
  // without a slash is already the name.
  const std::pair<std::string, std::string> cases[] = {{"/srv/x/Report.pdf", "Report.pdf"},
                                                       {"Report.pdf", "Report.pdf"},
                                                       {"/tmp/a b/Rent Roll.PDF", "Rent Roll.PDF"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(tvmail::AttachmentDisplayName(path), name) << path;
}

TEST(MailMessageTest, MailLinksEncodeEveryTextAsUtf8) {
  struct TCase {
    Args To;
    std::string Subject;
    std::string Body;
    Args Cc;
    std::string Link;
  };
  // The texts go from 1252 to UTF-8 and are then percent-encoded, so the euro byte 80 becomes
  // %E2%82%AC. A lone LF, a CRLF and a lone CR each become %0D%0A. In addresses "@" stays as it is
  // while "+" becomes %2B, and the commas between addresses stay plain. Empty parts are left out,
  // yet a link without recipients still begins with "mailto:?".
  const TCase cases[] = {
      {{"a@b.c"}, "Hi & bye", "", {}, "mailto:a@b.c?subject=Hi%20%26%20bye"},
      {{"a@b.c"}, "Why? #1 at 100%", "", {}, "mailto:a@b.c?subject=Why%3F%20%231%20at%20100%25"},
      {{"a@b.c"}, "Caf\xE9 \x80 5", "", {}, "mailto:a@b.c?subject=Caf%C3%A9%20%E2%82%AC%205"},
      {{"a@b.c"},
       "a=b+c/d",
       "line 1\nline 2\r\nend\r",
       {},
       "mailto:a@b.c?subject=a%3Db%2Bc%2Fd&body=line%201%0D%0Aline%202%0D%0Aend%0D%0A"},
      {{"a@b.c", "d+e@f.g"}, "", "", {"h@i.j", "k@l.m"}, "mailto:a@b.c,d%2Be@f.g?cc=h@i.j,k@l.m"},
      {{}, "", "Body only", {}, "mailto:?body=Body%20only"},
      {{"ren\xE9@example.fr"}, "", "", {}, "mailto:ren%C3%A9@example.fr"},
  };
  for (const TCase& c : cases) {
    TMailMessage message;
    message.Recipients = c.To;
    message.Subject = c.Subject;
    message.Body = c.Body;
    message.CopyTo = c.Cc;
    EXPECT_EQ(tvmail::MailToLink(message), c.Link) << c.Subject;
  }
}

TEST(MailMessageTest, ARouteThatFailsIsAnError) {
  TMailMessage message;
  message.Recipients = {"a@b.c"};
  tvtest::TRecordingRunner runner;
  // Used up one per run, in order: 3 and -1 for the two ComposeMail calls, 4 and -1 for the two
  // links. Here -1 plays a program that could not be started, and the other values are exit codes.
  runner.Exits = {3, -1, 4, -1};
  EXPECT_EQ(MailErrorOf([&] { tvmail::ComposeMail(runner, message); }), "xdg-email ended with exit code 3");
  EXPECT_EQ(MailErrorOf([&] { tvmail::ComposeMail(runner, message); }),
            "Could not start xdg-email: No such file or directory");
  EXPECT_EQ(MailErrorOf([&] { tvmail::OpenMailLink(runner, "mailto:a@b.c"); }),
            "xdg-open ended with exit code 4");
  EXPECT_EQ(MailErrorOf([&] { tvmail::OpenMailLink(runner, "mailto:a@b.c"); }),
            "Could not start xdg-open: No such file or directory");
  // An attempt that could not start is recorded too, so the last run shows the link passed as a
  // single argument.
  EXPECT_EQ(runner.Runs.back(), (Args{"xdg-open", "mailto:a@b.c"}));
}

TEST(SystemProgramRunnerTest, StartsTheProgramWithItsArgumentsAsGiven) {
  tvmail::TProgramRunner& runner = tvmail::SystemProgramRunner();
  // No shell reads the arguments: "test" sees the texts exactly as given.
  EXPECT_EQ(runner.Run({"test", "a; b $(x) `y` *", "=", "a; b $(x) `y` *"}), 0);
  // Exit code 1 means that "test" found the texts unequal. The runner hands it back as a result
  // and raises nothing; judging it is left to the caller.
  EXPECT_EQ(runner.Run({"test", "a", "=", "b"}), 1);
  // A program that cannot be found has no exit code to return, so this is an error instead.
  EXPECT_EQ(MailErrorOf([&] { runner.Run({"tenvora-no-such-program"}); }),
            "Could not start tenvora-no-such-program: No such file or directory");
  // The shell runs here because it is the program asked for. $$ is its own process id, so it ends
  // itself with SIGTERM, signal 15, and again there is no exit code to hand back.
  EXPECT_EQ(MailErrorOf([&] { runner.Run({"sh", "-c", "kill -TERM $$"}); }), "sh was ended by signal 15");
}

}  // namespace
