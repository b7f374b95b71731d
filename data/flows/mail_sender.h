#pragma once
// TMailSender: e-mail to the user's mail client, to an address, the tenants of
// the current screen, or with a report's file attached.
//
// Mail goes to the user's mail client: its compose window (xdg-email, with
// attachments) or a mailto link (xdg-open). Texts are 1252; every address is
// checked before a program starts. The e-mail actions (ActionTenantEmail,
// ActionTenantEmail_Property, ActionContactEmail) are wired when the sender is
// made. The context and the shell outlive it. GUI thread only; not copyable.

#include <string>
#include <vector>

#include "data/services/service_context.h"
#include "data/shell_services.h"

namespace tvmail {
class TProgramRunner;
struct TMailMessage;
}  // namespace tvmail

namespace tvdata {

class TMailSender {
 public:
  TMailSender(TServiceContext& context, TShellServices& shell);
  TMailSender(const TMailSender&) = delete;
  TMailSender& operator=(const TMailSender&) = delete;

  // The tenants of the current screen, by its selection filter: on the scratch
  // query (Email, Head: whether the tenant pays rent) for a filter of the
  // screens' own form ("TenantId in (1,2)", "TenantId=5", the same with
  // "PropertyId": then only live, active tenants); none otherwise, and none
  // without a screen. Valid until the next scratch query.
  dezivadb::TDEZIVAQuery* TenantEmailQuery();
  // The address (when not empty) and, with includeTenants, the screen's tenants
  // (To when paying rent, Cc otherwise) to the compose window; when that route
  // fails, to a mailto link without the attachments (the user is told which
  // were left out). When both fail, or the message is refused (an address, a
  // missing attachment), the user is told why and the answer is false.
  bool SendMail(const std::string& address, const std::string& subject, const std::string& body,
                const std::vector<std::string>& attachments, bool includeTenants);
  // The first route alone: the compose window. False (with the reason in
  // `error`) on failure.
  bool SendMailMapi(const std::string& address, const std::string& subject, const std::string& body,
                    const std::vector<std::string>& attachments, bool includeTenants, std::string& error);
  // A mailto link with the subject and body each between double quotes (the
  // body only when given). The address may list several joined by ";". A
  // failure is told to the user.
  void MailTo(const std::string& address, const std::string& subject, const std::string& body);
  // What starts the mail programs; none: the system's. The runner must outlive
  // its use.
  void SetMailRunner(tvmail::TProgramRunner* runner) { FMailRunner = runner; }

 private:
  tvmail::TProgramRunner& MailRunner();
  // The message to the address and, with includeTenants, the screen's tenants.
  tvmail::TMailMessage MailMessage(const std::string& address, const std::string& subject,
                                   const std::string& body, const std::vector<std::string>& attachments,
                                   bool includeTenants);

  TServiceContext& FContext;
  TShellServices& FShell;
  tvmail::TProgramRunner* FMailRunner = nullptr;
};

}  // namespace tvdata
