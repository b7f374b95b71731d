// TMailSender: e-mail to the user's mail client, to an address, the tenants of
// the current screen, or with a report's file attached.

#include "data/flows/mail_sender.h"

#include <regex>

#include "data/data_catalogue.h"
#include "data/dataset_helpers.h"
#include "data/sql_runner.h"
#include "data/trace_log.h"
#include "data/utilities.h"
#include "platform/mail/mail_message.h"

namespace tvdata {

namespace {

// Ends in "and " because the screen's filter is appended directly. Head becomes the choice between
// To and Cc; a null CurrentRent fails the comparison and gives False.
const std::string TenantEmailSql =
    "select Email, case when CurrentRent > 0 then True else False end as Head "
    "from Tenant where Email is not "
    "null "
    "and Email <> '' and ";
const std::string PropertyTenantEmailSql =
    "select Email, case when CurrentRent > 0 then True else False end as Head "
    "from Tenant where Email is not "
    "null "
    "and Email <> '' and IsDeleted = 0  and Active <> 0  and ";

// The screens' selection filters are a key column with one key or a list of
// keys. The filter goes into the statement as it is, so nothing of another form
// is taken.
bool IsKeyFilter(const std::string& filter) {
  // The names are case-sensitive and a list needs at least one key: "TenantId in (1, 2)" and
  // "PropertyId=-5" fit, "tenantid=5" and "TenantId in ()" do not.
  static const std::regex form(
      R"((TenantId|PropertyId) *(= *-?[0-9]+|in *\( *-?[0-9]+( *, *-?[0-9]+)* *\)))");
  // regex_match must cover the whole text, so a valid condition followed by anything more is
  // refused.
  return std::regex_match(filter, form);
}

// The addresses of a text that may list several joined by ";", each without its
// blanks.
std::vector<std::string> AddressList(const std::string& text) {
  std::vector<std::string> addresses;
  size_t start = 0;
  // The bound includes the size itself, where substr still gives an empty piece. For "a;; b" the
  // pieces are "a", "" and " b"; the empty one is dropped, the last is trimmed to "b", and start
  // becomes 6, past the size of 5, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string address = Trim(text.substr(start, end - start));
    if (!address.empty()) addresses.push_back(address);
    start = end + 1;
  }
  return addresses;
}

}  // namespace

TMailSender::TMailSender(TServiceContext& context, TShellServices& shell) : FContext(context), FShell(shell) {
  // Both actions run the same call without an address; the current screen's filter alone decides
  // which tenants are written to.
  for (const char* name : {"ActionTenantEmail", "ActionTenantEmail_Property"})
    FContext.Catalogue.Action(name)->SetOnExecute([this](TDataAction&) { SendMail("", "", "", {}, true); });
  FContext.Catalogue.Action("ActionContactEmail")->SetOnExecute([this](TDataAction&) {
    dezivadb::TDEZIVAQuery& contact = FContext.Catalogue.sqlChildContact_();
    // A contact without an address is passed over silently, with no message to the user.
    if (!HasRecords(contact) || contact.FieldByName("Email").IsNull()) return;
    MailTo(contact.FieldByName("Email").AsString(), "", "");
  });
}

tvmail::TProgramRunner& TMailSender::MailRunner() {
  // Chosen at each call, so a runner set later takes effect at once and setting null returns to
  // the system's.
  return FMailRunner ? *FMailRunner : tvmail::SystemProgramRunner();
}

dezivadb::TDEZIVAQuery* TMailSender::TenantEmailQuery() {
  const std::optional<TScreenInfo> screen = FShell.CurrentScreen();
  if (!screen) return nullptr;
  const std::string& filter = screen->SelectionFilter;
  if (!IsKeyFilter(filter)) {
    // An empty filter is passed over quietly; only a filter of an unexpected form is logged.
    if (!filter.empty()) LogFmt("No tenants for e-mail from the selection filter \"%s\"", filter.c_str());
    return nullptr;
  }
  // After IsKeyFilter the text can begin only with TenantId or PropertyId, so one prefix test
  // settles it. Tenants named by their own key are taken even when deleted or inactive; those
  // found through a property are not.
  if (filter.starts_with("TenantId")) return &FContext.Sql.OpenTempQuery(TenantEmailSql + filter);
  return &FContext.Sql.OpenTempQuery(PropertyTenantEmailSql + filter);
}

tvmail::TMailMessage TMailSender::MailMessage(const std::string& address, const std::string& subject,
                                              const std::string& body,
                                              const std::vector<std::string>& attachments,
                                              bool includeTenants) {
  tvmail::TMailMessage message;
  message.Subject = subject;
  message.Body = body;
  if (!Trim(address).empty()) message.Recipients.push_back(Trim(address));
  if (includeTenants) {
    // Without a usable screen or filter there is no query, and the message keeps just the address
    // given, if any.
    if (dezivadb::TDEZIVAQuery* tenants = TenantEmailQuery()) {
      for (tenants->First(); !tenants->Eof(); tenants->Next()) {
        const std::string email = Trim(tenants->FieldByName("Email").AsString());
        // The statement leaves out empty addresses, but one made of blanks can become empty after
        // trimming.
        if (email.empty()) continue;
        (tenants->FieldByName("Head").AsBoolean() ? message.Recipients : message.CopyTo).push_back(email);
      }
      // The addresses are copied into the message by now, so the scratch query is not needed any
      // longer.
      tenants->Close();
    }
  }
  message.AttachedFiles = attachments;
  return message;
}

bool TMailSender::SendMailMapi(const std::string& address, const std::string& subject,
                               const std::string& body, const std::vector<std::string>& attachments,
                               bool includeTenants, std::string& error) {
  // The message is built inside the try as well. Only EMailError becomes a false answer; other
  // exceptions, such as one from the tenant query, reach the caller. On success `error` is left as
  // it was.
  try {
    tvmail::ComposeMail(MailRunner(), MailMessage(address, subject, body, attachments, includeTenants));
    return true;
  } catch (const tvmail::EMailError& e) {
    error = e.what();
    return false;
  }
}

bool TMailSender::SendMail(const std::string& address, const std::string& subject, const std::string& body,
                           const std::vector<std::string>& attachments, bool includeTenants) {
  // Built once and used for both routes, so the tenant query runs a single time and the fallback
  // writes to the same recipients.
  const tvmail::TMailMessage message = MailMessage(address, subject, body, attachments, includeTenants);
  try {
    // A refused address or a missing file fails every route alike: the user
    // hears of it at once.
    tvmail::CheckMessage(message);
  } catch (const tvmail::EMailError& e) {
    FShell.ShowMessage(TMessageKind::Error, e.what());
    return false;
  }
  std::string composeError;
  try {
    tvmail::ComposeMail(MailRunner(), message);
    return true;
  } catch (const tvmail::EMailError& e) {
    // Kept beyond the handler so that, if the link fails too, the user is shown both reasons.
    composeError = e.what();
  }
  LogFmt("E-mail by the compose window failed (%s); trying a mail link", composeError.c_str());
  try {
    tvmail::OpenMailLink(MailRunner(), tvmail::MailToLink(message));
  } catch (const tvmail::EMailError& e) {
    FShell.ShowMessage(TMessageKind::Error, "The message could not be handed to the mail client.\n" +
                                                composeError + "\n" + e.what());
    return false;
  }
  // Reached only once the link has opened. The answer is still true, since the message did get to
  // the mail client, though without its files.
  if (!message.AttachedFiles.empty()) {
    std::string files;
    for (const std::string& path : message.AttachedFiles) files += "\n" + path;
    FShell.ShowMessage(TMessageKind::Warning,
                       "The mail client was opened by a mail link, which "
                       "carries no attachment. "
                       "Please attach these files yourself:" +
                           files);
  }
  return true;
}

// Goes straight to the link without trying the compose window. Building the link and opening it
// have separate handlers: a refused message shows its own reason, while a failed start shows a
// general text and leaves the reason in the log.
void TMailSender::MailTo(const std::string& address, const std::string& subject, const std::string& body) {
  tvmail::TMailMessage message;
  message.Recipients = AddressList(address);
  // An empty subject or body stays out of the link: quotes around nothing would
  // be typed in.
  if (!subject.empty()) message.Subject = Quoted(subject);
  if (!body.empty()) message.Body = Quoted(body);
  std::string link;
  try {
    link = tvmail::MailToLink(message);
  } catch (const tvmail::EMailError& e) {
    FShell.ShowMessage(TMessageKind::Error, e.what());
    return;
  }
  try {
    tvmail::OpenMailLink(MailRunner(), link);
  } catch (const tvmail::EMailError& e) {
    LogMessage(std::string("Mail link: ") + e.what());
    FShell.ShowMessage(TMessageKind::Error,
                       "No mail program could be started to write to " + Trim(address) + ".");
  }
}

}  // namespace tvdata
