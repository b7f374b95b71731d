#pragma once
// A mail message handed to the user's mail client, and the two ways of handing it over:
//  - ComposeMail: the client's compose window through `xdg-email`, with the attachments;
//  - OpenMailLink: a mailto link (RFC 6068) opened by `xdg-open`; a link carries no attachment.
// Both start their program through a TProgramRunner with an argument vector, never a shell.
//
// Texts (addresses, subject, body) are Windows-1252, as the data layer holds them; they leave as
// UTF-8. Attachment paths are file-system paths and leave unchanged.
//
// Addresses are checked before anything starts, because a program reads its argument vector: an
// address beginning with "-" would be read as an option, and a blank, a control character or one
// of , ; < > " ( ) [ ] : \ could smuggle in a second recipient or another header. An address also
// needs one "@" with text on both sides. Errors are EMailError with a message naming what was
// refused; a program that exits non-zero is an EMailError too.

#include <string>
#include <vector>

#include "platform/mail/program_runner.h"

namespace tvmail {

struct TMailMessage {
  std::vector<std::string> Recipients;   // To
  std::vector<std::string> CopyTo;       // Cc
  std::vector<std::string> BlindCopyTo;  // Bcc
  std::string Subject;
  std::string Body;
  std::vector<std::string> AttachedFiles;  // full paths
  // The attachments' display names: each path's file name, without its folder.
  std::vector<std::string> DisplayFileName() const;
};

// The file name part of a path ("/srv/x/Report.pdf" gives "Report.pdf").
std::string AttachmentDisplayName(const std::string& path);

// REQUIRES nothing; raises EMailError naming the address when it is refused (see above).
void CheckAddress(const std::string& address);
// Every address checked, and every attachment an existing regular file.
void CheckMessage(const TMailMessage& message);

// The argument vector of xdg-email for the message, after CheckMessage: "--utf8", then "--cc"
// and "--bcc" with each such address, "--subject" and "--body" when not empty, "--attach" with
// each attachment (made absolute), then the To addresses.
std::vector<std::string> ComposeArguments(const TMailMessage& message);
void ComposeMail(TProgramRunner& runner, const TMailMessage& message);

// The text percent-encoded as UTF-8: every byte but the unreserved letters, digits and "-._~"
// (and "@" when keepAt) as "%XX" in upper case; line breaks become "%0D%0A".
std::string PercentEncode(const std::string& text, bool keepAt = false);
// "mailto:" + the To addresses joined by ",", then "subject", "body", "cc" and "bcc" as
// "?name=value&name=value" for those not empty. The addresses are checked; attachments are left out.
std::string MailToLink(const TMailMessage& message);
// Opens the link with xdg-open.
void OpenMailLink(TProgramRunner& runner, const std::string& link);

}  // namespace tvmail
